/*
 * Builds and runs one application: Builder collects the facilities and hooks, checks the Config in
 * build(), makes a shared AppCore, attaches its backend and starts the facilities in the order
 * they were asked for. App::run drives the backend loop. The backend calls back into AppCore for
 * the first event (create the windows, then run the setup hook), for window events, for page
 * resets and for page calls. AppCore::dispatch handles the event plugin's listen and unlisten
 * commands itself and passes every other command to the application's invoke handler. listeners_
 * maps a window label to its event names and listener ids, and emit() reads it. live_windows_ is
 * the one member held under a mutex, because AppHandle::emit_to reads it without the main-thread
 * check that the window operations make.
 */
#include "app_core.h"

#include <algorithm>
#include <set>

#include "app_data.h"
#include "page_rules.h"
#include "webshell/input_limits.h"

namespace webshell {
namespace detail {

namespace {

constexpr std::string_view listen_command = "plugin:event|listen";
constexpr std::string_view unlisten_command = "plugin:event|unlisten";
// A burst of move or resize events writes the state file at most once per this delay, because
// save_pending_ stops any new schedule until the delayed save runs.
constexpr auto save_delay = std::chrono::milliseconds(400);

// Example: arg_failure("event", "plugin:event|listen", "invalid type: expected a string") gives
// "invalid args `event` for command `plugin:event|listen`: invalid type: expected a string".
std::string arg_failure(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

}  // namespace

Error no_window(std::string_view label) {
  return Error{"window", "no window labelled " + std::string(label)};
}

// The facilities and the listen handler are not constructor arguments; build() assigns them before
// the backend is attached.
AppCore::AppCore(Config config_in, StateMap states_in, std::optional<WindowStateOptions> window_state,
                 SetupHook setup, WindowEventHandler window_events, InvokeHandler invoke)
    : config(std::move(config_in)),
      states(std::move(states_in)),
      window_state_(std::move(window_state)),
      setup_(std::move(setup)),
      window_events_(std::move(window_events)),
      invoke_(std::move(invoke)) {}

// The lock is needed because emit_to may call this from any thread, while the window events that
// change the set arrive from the backend.
bool AppCore::has_live_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  return live_windows_.contains(label);
}

// Every later method uses backend_ without checking it, so build() calls this before
// start_facilities and returns the error if it fails.
std::expected<void, Error> AppCore::attach_backend() {
  auto backend = make_backend(*this);
  if (!backend) return std::unexpected(backend.error());
  backend_ = std::move(*backend);
  return {};
}

// Only the first failure is kept and later ones are dropped, so run() reports whatever went wrong
// first. Each call still asks the loop to quit with status 1.
void AppCore::fail(Error error) {
  if (!failure_) failure_ = std::move(error);
  backend_->quit(1);
}

// Saved geometry is read once, here, not when the window-state facility starts.
void AppCore::first_event() {
  if (window_state_) {
    // A missing, unreadable or corrupt file leaves the configured values.
    auto saved = load_window_state(app_data_dir(config.identifier) / window_state_->file_name);
    if (saved) saved_windows_ = std::move(*saved);
  }
  for (const auto& window : config.windows) {
    WindowConfig effective = window;
    if (window_state_) {
      if (auto it = saved_windows_.find(window.label); it != saved_windows_.end()) {
        effective = apply_window_state(window, it->second, window_state_->flags);
      }
    }
    // The first window that cannot be created ends the setup: the windows after it are never
    // created and the setup hook never runs.
    if (auto created = backend_->create_window(effective); !created) {
      fail(Error{"window", "Failed to setup app: " + created.error().message});
      return;
    }
    // A backend without windows (headless) creates nothing.
    if (backend_->has_window(window.label)) {
      std::lock_guard lock(windows_mutex_);
      live_windows_.insert(window.label);
    }
  }
  // The hook runs only after every configured window exists, so it can address them by label.
  if (setup_) {
    AppHandle app = handle();
    if (auto result = setup_(app); !result) {
      fail(Error{"setup", "Failed to setup app: error encountered during setup hook: " + result.error().message});
    }
  }
}

// Facilities start in the order the Builder methods were called. When the single-instance claim
// finds another process already running, the loop stops: no facility later in the order starts,
// and run() returns 0 without entering the loop.
std::expected<void, Error> AppCore::start_facilities() {
  for (const auto kind : facilities.order) {
    switch (kind) {
      case Facilities::Kind::single_instance: {
        auto claim = claim_single_instance(*this, facilities.on_second_instance);
        if (!claim) return std::unexpected(claim.error());
        if (claim->role == InstanceRole::second) {
          // The first process shows itself; nothing else starts here.
          facilities.second_instance = true;
          return {};
        }
        facilities.instance = std::move(claim->keeper);
        break;
      }
      case Facilities::Kind::notifications:
        facilities.notifier = make_notifier(*this);
        break;
      case Facilities::Kind::window_state:
        break;  // read when the windows are created
    }
  }
  return {};
}

void AppCore::menu_event(std::string id) {
  if (!facilities.menu_events) return;
  AppHandle app = handle();
  facilities.menu_events(app, MenuEvent{std::move(id)});
}

// Window state is saved after the loop ends normally, which records the last geometry even if a
// delayed save was still pending. After a failure nothing is saved and the first error is returned
// in place of the status.
std::expected<int, Error> AppCore::run() {
  if (facilities.second_instance) return 0;
  const int status = backend_->run_loop();
  if (failure_) return std::unexpected(*failure_);
  save_window_state();
  return status;
}

// The application's handler is called before the switch so it can prevent a close. The answer
// tells the backend whether the close goes ahead.
bool AppCore::window_event(std::string_view label, WindowEventKind kind) {
  WindowEvent event;
  event.label = std::string(label);
  event.kind = kind;
  if (window_events_) {
    AppHandle app = handle();
    window_events_(app, event);
  }
  switch (kind) {
    case WindowEventKind::close_requested:
      if (event.close_prevented()) return false;
      save_window_state();
      return true;
    // The braces limit the lock to the set change; the listeners and the quit are handled without
    // it. The application exits with 0 once the backend reports that no windows remain.
    case WindowEventKind::destroyed: {
      std::lock_guard lock(windows_mutex_);
      live_windows_.erase(event.label);
    }
      listeners_.erase(event.label);
      if (backend_->window_labels().empty()) backend_->quit(0);
      return true;
    case WindowEventKind::moved:
    case WindowEventKind::resized:
      schedule_window_state_save();
      return true;
    default:
      return true;
  }
}

// The delayed task holds only a weak pointer, so a save posted shortly before the core is
// destroyed does nothing.
void AppCore::schedule_window_state_save() {
  if (!window_state_ || save_pending_) return;
  save_pending_ = true;
  std::weak_ptr<AppCore> weak = weak_from_this();
  backend_->post_delayed(save_delay, [weak] {
    if (auto self = weak.lock()) {
      self->save_pending_ = false;
      self->save_window_state();
    }
  });
}

// A window seen for the first time takes all its values. A known window that is maximised or full
// screen keeps its stored position and size. Example: a window stored at 800x600 that is now
// maximised at 1920x1080 stays 800x600 with maximized set. The file is written only when an entry
// was added or changed.
void AppCore::save_window_state() {
  if (!window_state_) return;
  bool changed = false;
  for (const auto& label : backend_->window_labels()) {
    auto geometry = backend_->geometry(label);
    if (!geometry) continue;
    auto [it, inserted] = saved_windows_.try_emplace(label);
    WindowGeometry next = it->second;
    // A maximised or full-screen window keeps the size and place it returns to.
    if (inserted || (!geometry->maximized && !geometry->fullscreen)) {
      next.x = geometry->x;
      next.y = geometry->y;
      next.width = geometry->width;
      next.height = geometry->height;
    }
    next.maximized = geometry->maximized;
    next.fullscreen = geometry->fullscreen;
    next.decorated = geometry->decorated;
    next.visible = geometry->visible;
    // An inserted entry always counts as a change, even if it matches the default-made value.
    if (inserted || next != it->second) {
      it->second = next;
      changed = true;
    }
  }
  if (changed) {
    // Saving is best effort: a read-only folder must not disturb the program.
    (void)store_window_state(app_data_dir(config.identifier) / window_state_->file_name, saved_windows_);
  }
}

// A reloaded page starts with no listeners. Dropping the window's whole map stops events from
// going to listener ids of the old page.
void AppCore::page_reset(std::string_view label) {
  if (auto it = listeners_.find(label); it != listeners_.end()) listeners_.erase(it);
}

// Allowed when any permission names this exact command and its window glob matches the calling
// window's label. With no permissions, every plugin command is refused.
bool AppCore::permitted(std::string_view command, std::string_view label) const {
  return std::ranges::any_of(config.permissions, [&](const PagePermission& p) {
    return p.command == command && glob_match(p.windows, label);
  });
}

// A call with no valid app handle is given this core's handle. The shell's own rejections here are
// plain strings, and text_prefix caps the quoted command at 128 bytes however long the page made
// it.
void AppCore::dispatch(InvokeCall call) {
  if (!call.app.valid()) call.app = handle();
  if (call.command.starts_with("plugin:")) {
    // Unknown plugin commands are reported as not found before any permission check.
    if (call.command != listen_command && call.command != unlisten_command) {
      call.responder.reject("Command " + text_prefix(call.command) + " not found");
      return;
    }
    if (!permitted(call.command, call.window_label)) {
      call.responder.reject(call.command + " not allowed on window " + call.window_label);
      return;
    }
    if (call.command == listen_command) {
      handle_listen(call);
    } else {
      handle_unlisten(call);
    }
    return;
  }
  if (invoke_ && invoke_(call)) return;
  call.responder.reject("Command " + text_prefix(call.command) + " not found");
}

namespace {

// Reads the string member `event`, or answers the argument failure.
std::optional<std::string> read_event(const InvokeCall& call) {
  // The checks run in a fixed order (bytes payload, missing key, wrong type, bad name). The first
  // one that fails rejects the call and returns nullopt, so callers only have to return.
  const std::string command = call.command;
  if (call.bytes_payload) {
    call.responder.reject(arg_failure(
        "event", command, "command " + command + " expected a value for key event but the IPC call used a bytes payload"));
    return std::nullopt;
  }
  if (!call.args.is_object() || !call.args.contains("event")) {
    call.responder.reject(arg_failure("event", command, "command " + command + " missing required key event"));
    return std::nullopt;
  }
  const auto& value = call.args["event"];
  if (!value.is_string()) {
    call.responder.reject(arg_failure("event", command, "invalid type: expected a string"));
    return std::nullopt;
  }
  auto event = value.get<std::string>();
  if (!valid_event_name(event)) {
    call.responder.reject(arg_failure(
        "event", command, "event names use only letters, digits and - / : _"));
    return std::nullopt;
  }
  return event;
}

}  // namespace

// Each listen gets a fresh id from one counter shared by all windows, so two listens for the same
// event in one window hold two ids. The page is answered before the application's listen handler
// is told.
void AppCore::handle_listen(InvokeCall& call) {
  auto event = read_event(call);
  if (!event) return;
  const std::uint64_t id = next_listener_id_++;
  listeners_[call.window_label][*event].push_back(id);
  call.responder.resolve(id);
  if (listen_) {
    AppHandle app = handle();
    listen_(app, call.window_label, *event);
  }
}

void AppCore::handle_unlisten(InvokeCall& call) {
  auto event = read_event(call);
  if (!event) return;
  // read_event has already checked that args is an object, so contains() is safe here.
  if (!call.args.contains("eventId")) {
    call.responder.reject(arg_failure("eventId", call.command,
                                      "command " + call.command + " missing required key eventId"));
    return;
  }
  const auto& value = call.args["eventId"];
  // Accepts an unsigned integer or a non-negative signed one: 5 passes, while -1, 2.5 and "5" are
  // rejected.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    call.responder.reject(arg_failure("eventId", call.command, "invalid type: expected an unsigned integer"));
    return;
  }
  const auto id = value.get<std::uint64_t>();
  // An unknown window, event or id still resolves with null. An event left with no ids is removed
  // so emit() sees it as having no listeners.
  if (auto window = listeners_.find(call.window_label); window != listeners_.end()) {
    if (auto ids = window->second.find(*event); ids != window->second.end()) {
      std::erase(ids->second, id);
      if (ids->second.empty()) window->second.erase(ids);
    }
  }
  call.responder.resolve(nullptr);
}

// Runs on the thread the backend runs posted tasks on, since emit_to posts it there. Nothing is
// sent when the window has no listener for the event. The dump uses error_handler_t::replace so
// that invalid UTF-8 in the payload is replaced instead of throwing.
void AppCore::emit(std::string label, std::string event, nlohmann::json payload) {
  auto window = listeners_.find(label);
  if (window == listeners_.end()) return;
  auto ids = window->second.find(event);
  if (ids == window->second.end() || ids->second.empty()) return;
  backend_->deliver_event(label, event, ids->second,
                          payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace detail

// ---- Builder ----------------------------------------------------------------

struct Builder::Parts {
  // The Builder's collected settings, moved into the AppCore by build(). A null parts_ marks a
  // builder that has already built.
  detail::Facilities facilities;
  std::optional<WindowStateOptions> window_state;
  SetupHook setup;
  WindowEventHandler window_events;
  InvokeHandler invoke;
  ListenHandler listen;
};

Builder::Builder() : parts_(std::make_unique<Parts>()), states_(std::make_unique<StateMap>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// window_state, single_instance and notifications each append to the facility order, so calling
// one twice lists it twice. The remaining setters replace the stored value, and the last call
// wins.
Builder& Builder::window_state(WindowStateOptions options) {
  parts_->window_state = std::move(options);
  parts_->facilities.order.push_back(detail::Facilities::Kind::window_state);
  return *this;
}
Builder& Builder::single_instance(SecondInstanceHandler handler) {
  parts_->facilities.on_second_instance = std::move(handler);
  parts_->facilities.order.push_back(detail::Facilities::Kind::single_instance);
  return *this;
}
Builder& Builder::notifications() {
  parts_->facilities.order.push_back(detail::Facilities::Kind::notifications);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  parts_->facilities.menu_events = std::move(handler);
  return *this;
}
Builder& Builder::downloads(DownloadOptions options) {
  parts_->facilities.downloads = std::move(options);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  parts_->window_events = std::move(handler);
  return *this;
}
Builder& Builder::on_listen(ListenHandler handler) {
  parts_->listen = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->invoke = std::move(handler);
  return *this;
}

// Every check runs before parts_ is moved out, so a builder rejected for its config can be fixed
// and built again. Only a build that got past the checks uses the builder up, even if attaching
// the backend or starting a facility then fails.
std::expected<App, Error> Builder::build(Config config) {
  if (!parts_) return std::unexpected(Error{"config", "the builder was already used"});
  if (!detail::valid_identifier(config.identifier)) {
    return std::unexpected(Error{"config", "the application identifier \"" + config.identifier +
                                               "\" is not usable as a folder name"});
  }
  std::set<std::string, std::less<>> labels;
  for (const auto& window : config.windows) {
    if (window.label.empty()) return std::unexpected(Error{"config", "a window has an empty label"});
    if (!labels.insert(window.label).second) {
      return std::unexpected(Error{"config", "two windows are labelled " + window.label});
    }
    // Rejects a window whose width or height is zero or negative.
    if (!(window.width > 0) || !(window.height > 0)) {
      return std::unexpected(Error{"config", "window " + window.label + " has no size"});
    }
  }
  // The file name is joined to the data folder, so it must be non-empty, contain no '/', and not
  // be "." or "..", so that it names a file directly inside that folder.
  if (parts_->window_state && (parts_->window_state->file_name.empty() ||
                               parts_->window_state->file_name.find('/') != std::string::npos ||
                               parts_->window_state->file_name == "." ||
                               parts_->window_state->file_name == "..")) {
    return std::unexpected(Error{"config", "the window-state file name must be a plain file name"});
  }
  auto parts = std::move(parts_);
  auto states = std::move(states_);
  auto core = std::make_shared<detail::AppCore>(std::move(config), std::move(*states), parts->window_state,
                                                std::move(parts->setup), std::move(parts->window_events),
                                                std::move(parts->invoke));
  core->facilities = std::move(parts->facilities);
  core->set_listen_handler(std::move(parts->listen));
  if (auto attached = core->attach_backend(); !attached) return std::unexpected(attached.error());
  if (auto started = core->start_facilities(); !started) return std::unexpected(started.error());
  return App(std::move(core));
}

// ---- App --------------------------------------------------------------------

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

// A moved-from App has no core and answers an error instead of running.
std::expected<int, Error> App::run() {
  if (!core_) return std::unexpected(Error{"app", "the application was moved from"});
  return core_->run();
}

// ---- AppHandle --------------------------------------------------------------

namespace {
// Function-local statics give a handle with no core something to return by reference from config()
// and states().
const Config& empty_config() {
  static const Config config;
  return config;
}
StateMap& empty_states() {
  static StateMap states;
  return states;
}
Error no_app() { return Error{"app", "the handle refers to no application"}; }
Error off_main_thread() { return Error{"thread", "window operations must run on the main thread"}; }
}  // namespace

const Config& AppHandle::config() const { return core_ ? core_->config : empty_config(); }
StateMap& AppHandle::states() const { return core_ ? core_->states : empty_states(); }

// Whether the window is live is checked at call time, but delivery happens later on the backend's
// posted task. If the window's listeners are gone by then, or the core has been destroyed, nothing
// is delivered and the caller is not told.
std::expected<void, Error> AppHandle::emit_to(std::string_view label, std::string_view event,
                                              nlohmann::json payload) const {
  if (!core_) return std::unexpected(no_app());
  if (!core_->has_live_window(label)) return std::unexpected(detail::no_window(label));
  std::weak_ptr<detail::AppCore> weak = core_;
  core_->backend().post([weak, label = std::string(label), event = std::string(event),
                         payload = std::move(payload)]() mutable {
    if (auto core = weak.lock()) core->emit(std::move(label), std::move(event), std::move(payload));
  });
  return {};
}

void AppHandle::exit(int code) const {
  if (core_) core_->backend().quit(code);
}

void AppHandle::run_on_main(std::function<void()> fn) const {
  if (core_) core_->backend().post(std::move(fn));
}

// Window operations refuse to run off the main thread, unlike emit_to, exit and run_on_main, which
// only post or quit.
std::expected<void, Error> AppHandle::show_window(std::string_view label) const {
  if (!core_) return std::unexpected(no_app());
  if (!core_->backend().on_main_thread()) return std::unexpected(off_main_thread());
  return core_->backend().window_op(label, detail::WindowOp::show);
}
std::expected<void, Error> AppHandle::hide_window(std::string_view label) const {
  if (!core_) return std::unexpected(no_app());
  if (!core_->backend().on_main_thread()) return std::unexpected(off_main_thread());
  return core_->backend().window_op(label, detail::WindowOp::hide);
}
std::expected<void, Error> AppHandle::unminimize_window(std::string_view label) const {
  if (!core_) return std::unexpected(no_app());
  if (!core_->backend().on_main_thread()) return std::unexpected(off_main_thread());
  return core_->backend().window_op(label, detail::WindowOp::unminimize);
}
std::expected<void, Error> AppHandle::focus_window(std::string_view label) const {
  if (!core_) return std::unexpected(no_app());
  if (!core_->backend().on_main_thread()) return std::unexpected(off_main_thread());
  return core_->backend().window_op(label, detail::WindowOp::focus);
}
std::expected<void, Error> AppHandle::set_window_title(std::string_view label, std::string_view title) const {
  if (!core_) return std::unexpected(no_app());
  if (!core_->backend().on_main_thread()) return std::unexpected(off_main_thread());
  return core_->backend().set_title(label, title);
}
std::expected<WindowGeometry, Error> AppHandle::window_geometry(std::string_view label) const {
  if (!core_) return std::unexpected(no_app());
  if (!core_->backend().on_main_thread()) return std::unexpected(off_main_thread());
  return core_->backend().geometry(label);
}

// A handle with no application rejects every command as not found, in the same words as an unknown
// command.
void AppHandle::dispatch(InvokeCall call) const {
  if (!core_) {
    call.responder.reject("Command " + text_prefix(call.command) + " not found");
    return;
  }
  core_->dispatch(std::move(call));
}

}  // namespace webshell
