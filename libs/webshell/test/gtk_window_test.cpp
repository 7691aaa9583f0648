// Functional tests of the GTK backend: a real window and web view (run under
// Xvfb), the test page of test/page, and the page's calls into the shell.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "webshell/app.h"
#include "product_csp.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;
using test::product_csp;
using nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const fs::path page_dir = fs::path(VESKET_SOURCE_DIR) / "libs/webshell/test/page";

// Serves the files of test/page.
class PageAssets final : public AssetProvider {
 public:
  std::expected<Asset, Error> get(std::string_view path) const override {
    const auto file = page_dir / std::string(path.substr(1));
    if (path.find("..") != std::string_view::npos || !fs::is_regular_file(file)) {
      return std::unexpected(Error{"not_found", "no " + std::string(path)});
    }
    auto text = read_file(file);
    return Asset{std::string(mime_type_for_path(path)), {text.begin(), text.end()}};
  }
};

// A small HTTP server on 127.0.0.1 serving frame.js for paths ending in ".js"
// and frame.html for any other: the foreign origin of the tests.
class ForeignServer {
 public:
  ForeignServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) {
      const std::string page = read_file(page_dir / "frame.html");
      const std::string script = read_file(page_dir / "frame.js");
      while (!stop.stop_requested()) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        const auto received = ::recv(client, buffer, sizeof buffer, 0);
        // "GET /path?query HTTP/1.1": the path is the second word, up to a '?'.
        const std::string request(buffer, received > 0 ? static_cast<std::size_t>(received) : 0);
        const auto start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find_first_of(" ?", start) - start);
        const bool is_script = path.ends_with(".js");
        ++requests_;
        const std::string& body = is_script ? script : page;
        const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                                  (is_script ? "text/javascript" : "text/html; charset=utf-8") +
                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~ForeignServer() {
    thread_.request_stop();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int requests() const { return requests_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::jthread thread_;
};

// The text of a menu item: its label, or the first label inside it.
std::string item_text(GtkWidget* item) {
  if (GTK_IS_MENU_ITEM(item)) {
    if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item)); label && *label) return label;
  }
  if (GTK_IS_LABEL(item)) return gtk_label_get_text(GTK_LABEL(item));
  std::string found;
  if (GTK_IS_CONTAINER(item)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(item));
    for (GList* c = children; c && found.empty(); c = c->next) found = item_text(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return found;
}

// The menus the program shows now, each as its items' texts ("-" for a
// separator); they are closed afterwards (main thread).
// What the X server says of the window with this title (defined below).
std::map<std::string, int> x_window(const std::string& title);

json shown_menus() {
  json menus = json::array();
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    json items = json::array();
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* c = children; c; c = c->next) {
      auto* item = GTK_WIDGET(c->data);
      if (!gtk_widget_get_visible(item)) continue;
      std::string text = GTK_IS_SEPARATOR_MENU_ITEM(item) ? std::string("-") : item_text(item);
      std::erase(text, '_');  // the access-key marks
      items.push_back(text);
    }
    g_list_free(children);
    menus.push_back(items);
    gtk_menu_popdown(GTK_MENU(child));
  }
  g_list_free(windows);
  return menus;
}

// A private home for each test: app data, the webview profile and a
// "system browser" that records the URLs it is asked to open.
class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("webshell-gtk-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "data/applications");
    fs::create_directories(home_ / "config");
    fs::create_directories(home_ / "cache");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    browser_log_ = home_ / "browser.log";
    const auto recorder = home_ / "browser.sh";
    std::ofstream(recorder) << "#!/bin/sh\necho \"$1\" >> '" << browser_log_.string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(home_ / "data/applications/recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(home_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n";
  }
  void TearDown() override { fs::remove_all(home_); }

  static Config config(std::string url) {
    Config c;
    c.product_name = "Webshell Test";
    c.version = "0.1.0";
    c.identifier = "org.example.webshell-gtk-test";
    WindowConfig w;
    w.label = "main";
    w.title = "webshell-test-" + std::to_string(::getpid());
    w.url = std::move(url);
    w.width = 1100;
    w.height = 760;
    w.min_width = 400;
    w.min_height = 560;
    w.center = true;
    w.background_color = Rgba{250, 249, 254, 255};
    c.windows.push_back(w);
    c.csp = product_csp();
    c.permissions = {{"plugin:event|listen", "main", true}, {"plugin:event|unlisten", "main", true}};
    c.assets = std::make_shared<PageAssets>();
    return c;
  }

  // Runs the app until the page calls "done" (or the time is up) and answers
  // what the page reported. `extra` handles the scenario's own commands.
  json run_page(Config cfg, std::function<bool(InvokeCall&)> extra = {}, Builder builder = Builder()) {
    json result;
    const std::string title = cfg.windows.empty() ? "" : cfg.windows[0].title;
    builder.invoke_handler([&, this, extra, title](InvokeCall& call) {
      {
        std::lock_guard lock(mutex_);
        commands_.push_back(call.command);
      }
      if (call.command == "done") {
        result = call.args.value("result", json(call.args));
        call.responder.resolve(nullptr);
        call.app.exit(0);
        return true;
      }
      if (call.command == "echo") {
        call.responder.resolve(call.args);
        return true;
      }
      if (call.command == "click") {
        // A real click (a user gesture) in the middle of the window. Other
        // tests' windows may share the display: bring ours up first, and
        // click again only while the page has not seen a click (a second
        // click the page saw is a second user action, which may send one
        // more address to the browser); then wait for the browser when the
        // page expects an address there.
        const std::string expect = call.args.value("expect", "");
        call.app.runtime().spawn([this, title, expect, r = call.responder] {
          const std::string search = "xdotool search --sync --name '" + title + "' ";
          const int before = clicks_seen_.load();
          // A page slowed by a loaded machine can take many seconds to report a click it had: each
          // try waits up to 45 s for that report before it clicks again.
          for (int attempt = 0; attempt < 10 && clicks_seen_.load() == before; ++attempt) {
            (void)std::system((search + "windowactivate --sync %1 >/dev/null 2>&1").c_str());
            (void)std::system((search + "windowraise %1 mousemove --window %1 300 300 click 1 >/dev/null 2>&1").c_str());
            for (int i = 0; i < 900 && clicks_seen_.load() == before; ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          if (!expect.empty()) (void)wait_for_browser(expect);
          r.resolve(nullptr);
        });
        return true;
      }
      if (call.command == "seen") {
        ++clicks_seen_;
        call.responder.resolve(nullptr);
        return true;
      }
      if (call.command == "rightclick") {
        // A real right click at (x, y) in the window. Other tests' windows share
        // the display and ours may not be mapped yet: click again until the page
        // has seen it (it asks for the menus from its contextmenu handler).
        const int x = call.args.value("x", 0), y = call.args.value("y", 0);
        call.app.runtime().spawn([this, title, x, y, r = call.responder] {
          const int before = menus_asked_.load();
          const std::string search = "xdotool search --sync --name '" + title + "' ";
          for (int attempt = 0; attempt < 10 && menus_asked_.load() == before; ++attempt) {
            for (int i = 0; i < 600 && x_window(title)["Map State"] == 0; ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)std::system((search + "windowactivate --sync %1 >/dev/null 2>&1").c_str());
            (void)std::system((search + "windowraise %1 mousemove --window %1 " + std::to_string(x) + " " +
                               std::to_string(y) + " click 3 >/dev/null 2>&1")
                                  .c_str());
            for (int i = 0; i < 300 && menus_asked_.load() == before; ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          r.resolve(nullptr);
        });
        return true;
      }
      if (call.command == "menus") {
        call.responder.resolve(shown_menus());
        ++menus_asked_;
        return true;
      }
      if (call.command == "worker") {
        call.app.runtime().spawn([r = call.responder, v = call.args["value"]] {
          std::this_thread::sleep_for(std::chrono::milliseconds(v.get<int>() % 7));
          r.resolve(v);
          r.resolve("a second answer is ignored");
        });
        return true;
      }
      return extra && extra(call);
    });
    auto app = builder.build(std::move(cfg));
    EXPECT_TRUE(app) << (app ? "" : app.error().message);
    if (!app) return result;
    AppHandle handle = app->handle();
    std::jthread watchdog([handle](std::stop_token stop) {
      for (int i = 0; i < 3600 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!stop.stop_requested()) handle.exit(99);
    });
    auto status = app->run();
    watchdog.request_stop();
    EXPECT_TRUE(status);
    if (status) {
      EXPECT_EQ(*status, 0) << "the page did not finish in time";
    }
    return result;
  }

  // Waits (off the main thread) until the browser was asked for an address
  // containing `text`; answers whether it was.
  bool wait_for_browser(const std::string& text) {
    for (int i = 0; i < 1200; ++i) {
      if (fs::exists(browser_log_) && read_file(browser_log_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::vector<std::string> browser_urls() {
    std::vector<std::string> urls;
    for (int i = 0; i < 40; ++i) {
      if (fs::exists(browser_log_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::istringstream lines(read_file(browser_log_));
    for (std::string line; std::getline(lines, line);) urls.push_back(line);
    return urls;
  }

  fs::path home_;
  fs::path browser_log_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::atomic<int> menus_asked_{0};
  std::atomic<int> clicks_seen_{0};  // clicks the page's click handlers reported ("seen")
};

TEST_F(GtkWindowTest, PageCallsAreAnsweredOnceWithValuesOrExactRejections) {
  const json r = run_page(config("index.html?case=invoke"), [](InvokeCall& call) {
    if (call.command == "fail") {
      call.responder.reject(nlohmann::ordered_json{{"code", "link_expired"}, {"message", "the link expired"}});
      return true;
    }
    if (call.command == "bytes") {
      std::vector<int> data;
      if (call.args.is_binary()) data.assign(call.args.get_binary().begin(), call.args.get_binary().end());
      call.responder.resolve(json{{"bytes", call.bytes_payload}, {"data", data}});
      return true;
    }
    return false;
  });
  EXPECT_EQ(r["marker"], true);
  EXPECT_EQ(r["echo"]["ok"], true);
  EXPECT_EQ(r["echoExact"], true) << r["echo"].dump();
  EXPECT_EQ(r["pwned"], false);
  EXPECT_EQ(r["worker"], (json{{"ok", true}, {"value", 42}}));
  EXPECT_EQ(r["fail"], (json{{"ok", false}, {"value", {{"code", "link_expired"}, {"message", "the link expired"}}}}));
  EXPECT_EQ(r["missing"], (json{{"ok", false}, {"value", "Command nope not found"}}));
  EXPECT_EQ(r["bytes"]["value"], (json{{"bytes", true}, {"data", {1, 2, 255}}}));
  EXPECT_EQ(r["badEvent"]["ok"], false);
  EXPECT_EQ(r["many"], true);
}

TEST_F(GtkWindowTest, EventsReachListenersInOrderUntilUnlistened) {
  const json r = run_page(config("index.html?case=events"), [](InvokeCall& call) {
    if (call.command != "emit-now") return false;
    const AppHandle& app = call.app;
    EXPECT_TRUE(app.emit_to("main", "test:ping", "</script>\"'\u2028 سلام"));
    EXPECT_TRUE(app.emit_to("main", "test:ping", json{{"n", 2}}));
    // From a worker thread, too.
    std::thread([app] { EXPECT_TRUE(app.emit_to("main", "test:ping", 3)); }).join();
    EXPECT_TRUE(app.emit_to("main", "test:other", "o"));
    EXPECT_EQ(app.emit_to("nowhere", "test:ping", 1).error().message, "no window labelled nowhere");
    call.responder.resolve(nullptr);
    return true;
  });
  const json first = json::array({"</script>\"'\u2028 سلام", {{"n", 2}}, 3});
  EXPECT_EQ(r["before"], first);
  EXPECT_EQ(r["after"], first) << "no ping after unlisten";
  EXPECT_EQ(r["other"], json::array({"o", "o"}));
  EXPECT_TRUE(r["id"].is_number_unsigned());
}

TEST_F(GtkWindowTest, ProductPolicyRefusesEvalAndWasmAndInlineScriptButNotStyles) {
  const json r = run_page(config("index.html?case=csp"));
  EXPECT_EQ(r["eval"], "EvalError");
  EXPECT_EQ(r["fn"], "EvalError");
  EXPECT_EQ(r["wasm"], "refused");
  EXPECT_EQ(r["inline"], false);
  EXPECT_EQ(r["style"], "rgb(1, 2, 3)");
  EXPECT_EQ(r["href"], "webshell://localhost/index.html?case=csp");
}

TEST_F(GtkWindowTest, AssetsAreServedAtTheAppOriginWithTypesAndThePolicy) {
  const json r = run_page(config("index.html?case=serve"));
  const std::string csp =
      "base-uri 'none'; connect-src 'self' ipc: http://ipc.localhost https: wss:; default-src 'self'; "
      "font-src 'self' data:; form-action 'none'; img-src 'self' data: blob: https:; "
      "media-src 'self' blob: https:; object-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(r["root"], (json{{"status", 200}, {"type", "text/html; charset=utf-8"}, {"csp", csp}, {"page", true}}));
  EXPECT_EQ(r["route"], r["root"]) << "a path without an extension is the page";
  EXPECT_EQ(r["script"]["type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(r["missing"]["status"], 404);
  EXPECT_EQ(r["escape"]["status"], 404);
}

TEST_F(GtkWindowTest, CrossOriginFrameFindsNoWayIntoTheShell) {
  const json r = run_page(config("index.html?case=frame"));
  ASSERT_EQ(r["messages"].size(), 1u) << r.dump();
  const json& found = r["messages"][0];
  EXPECT_EQ(found["marker"], "undefined");
  EXPECT_EQ(found["handlers"], "undefined");
  EXPECT_EQ(found["parentDocument"], "SecurityError");
  EXPECT_EQ(r["stillWorks"], true);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::ranges::count(commands_, "evil"), 0);
}

// The engine's fake devices stand in for a microphone and a camera, so that its requests reach the
// shell on a machine without any. The engine remembers a document's answers, so each run asks first
// where the answer is new: the call's grant must not outlive the call's route, and a refusal is
// checked in a page of its own.
TEST_F(GtkWindowTest, MicrophoneAndCameraAreThePagesOnlyOnACallsRoute) {
  ::setenv("WEBSHELL_MOCK_CAPTURE_DEVICES", "1", 1);
  const auto ask = [this](std::string paths) {
    Config cfg = config("index.html?case=capture&ask=" + paths);
    cfg.capture_paths = {"/call/"};
    return run_page(std::move(cfg));
  };
  const json call = ask("/call/chat-1,/settings");
  const json chat = ask("/chat/chat-1");
  ::unsetenv("WEBSHELL_MOCK_CAPTURE_DEVICES");
  if (call.value("supported", false) == false) GTEST_SKIP() << "this engine has no capture streams: " << call.dump();
  EXPECT_EQ(call["asked"], json::parse(R"(["granted:audio,video", "NotAllowedError"])")) << call.dump();
  EXPECT_EQ(chat["asked"], json::parse(R"(["NotAllowedError"])")) << chat.dump();
  if (call.contains("screen")) {
    EXPECT_NE(call["screen"], "granted") << call.dump();
  }
}

// A voice note: on a chat's route the page may have the microphone alone, after a real press, never
// without one, never the camera, and not on other routes; leaving the chat ends the recording.
TEST_F(GtkWindowTest, TheMicrophoneAloneIsTheChatsRightAfterAPress) {
  ::setenv("WEBSHELL_MOCK_CAPTURE_DEVICES", "1", 1);
  Config cfg = config("index.html?case=voice");
  cfg.capture_paths = {"/call/"};
  cfg.voice_paths = {"/chat/"};
  const json r = run_page(std::move(cfg));
  ::unsetenv("WEBSHELL_MOCK_CAPTURE_DEVICES");
  if (r.value("supported", false) == false) GTEST_SKIP() << "this engine has no capture streams: " << r.dump();
  EXPECT_EQ(r, json::parse(R"({"supported": true, "unpressed": "NotAllowedError", "pressed": "granted:audio",
                               "camera": "NotAllowedError", "recordingAfterLeaving": "ended",
                               "otherRoute": "NotAllowedError", "unpressedAgain": "NotAllowedError",
                               "pressedAgain": "granted:audio"})"));
}

TEST_F(GtkWindowTest, OutsideAddressesGoToTheBrowserOnlyOnAClickAndOncePerClick) {
  const json r = run_page(config("index.html?case=navigate"), [](InvokeCall& call) {
    if (call.command != "mark") return false;
    call.responder.resolve(nullptr);
    return true;
  });
  EXPECT_EQ(r["href"], "webshell://localhost/index.html?case=navigate");
  EXPECT_EQ(r["stillWorks"], true);
  auto urls = browser_urls();
  // The test may click more than once when another window was in the way.
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"https://example.invalid/clicked", "https://example.invalid/last"}));
}

// A save dialog is shown only for a user's action, as an outside address goes to the browser only for
// one: documents a script opens and downloads it starts on its own (at once or from a timer) ask for
// nothing. Each dialog shown is cancelled, and its file's name recorded.
TEST_F(GtkWindowTest, SaveDialogsAppearOnlyForAUsersAction) {
  struct Dialogs {
    std::mutex mutex;
    std::condition_variable shown;
    std::vector<std::string> names;
  };
  auto dialogs = std::make_shared<Dialogs>();
  Builder builder;
  builder.downloads({[](std::string_view) {
                       // Asked for the title as the dialog is made; answered from the loop once it is up.
                       g_idle_add(
                           [](gpointer) -> gboolean {
                             GList* windows = gtk_window_list_toplevels();
                             for (GList* it = windows; it; it = it->next) {
                               if (GTK_IS_FILE_CHOOSER_DIALOG(it->data))
                                 gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
                             }
                             g_list_free(windows);
                             return G_SOURCE_REMOVE;
                           },
                           nullptr);
                       return std::string("Save file");
                     },
                     [dialogs](AppHandle&, const DownloadOutcome& outcome) {
                       std::lock_guard lock(dialogs->mutex);
                       dialogs->names.push_back(outcome.name);
                       dialogs->shown.notify_all();
                     }});
  run_page(config("index.html?case=downloads"),
           [dialogs](InvokeCall& call) {
             if (call.command != "dialog") return false;
             // Answered once the dialog for the name has been shown (and cancelled).
             call.app.runtime().spawn([dialogs, name = call.args.value("name", ""), r = call.responder] {
               std::unique_lock lock(dialogs->mutex);
               dialogs->shown.wait_for(lock, std::chrono::seconds(120),
                                       [&] { return std::ranges::count(dialogs->names, name) > 0; });
               r.resolve(nullptr);
             });
             return true;
           },
           std::move(builder));
  std::lock_guard lock(dialogs->mutex);
  EXPECT_EQ(dialogs->names, std::vector<std::string>{"clicked.txt"});
}

// The web view's profile and cache, and the data folder that holds the profile, are the user's alone,
// also where an older run left them readable by others.
TEST_F(GtkWindowTest, ProfileFoldersAreTheUsersAlone) {
  const std::string id = "org.example.webshell-gtk-test";
  for (const auto& folder : {home_ / "data" / id, home_ / "cache" / id}) {
    fs::create_directories(folder);
    fs::permissions(folder, static_cast<fs::perms>(0755));
  }
  (void)run_page(config("index.html?case=csp"));
  auto mode = [](const fs::path& path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::mask); };
  for (const auto& folder : {home_ / "data" / id, home_ / "data" / id / "webview", home_ / "cache" / id,
                             home_ / "cache" / id / "webview"}) {
    EXPECT_EQ(mode(folder), 0700) << folder;
  }
}

TEST_F(GtkWindowTest, RightClicksShowOnlyTheEditingActionsOfAField) {
  const json r = run_page(config("index.html?case=contextmenu"));
  EXPECT_EQ(r["page"], json::array()) << r.dump();
  EXPECT_EQ(r["link"], json::array()) << r.dump();
  ASSERT_EQ(r["field"].size(), 1u) << r.dump();
  EXPECT_EQ(r["field"][0], (json{"Cut", "Copy", "Paste", "Delete", "-", "Select All", "Insert Emoji", "-",
                                 "Insert Unicode Control Character"}))
      << r.dump();
}

TEST_F(GtkWindowTest, ForeignTopLevelPageIsNeverShownNorServed) {
  ForeignServer server;
  const json r = run_page(config("index.html?case=navigate&target=local&port=" + std::to_string(server.port())),
                          [](InvokeCall& call) {
                            if (call.command != "mark") return false;
                            call.responder.resolve(nullptr);
                            return true;
                          });
  EXPECT_EQ(r["stillWorks"], true) << r.dump();
  EXPECT_EQ(r["href"], "webshell://localhost/index.html?case=navigate&target=local&port=" +
                           std::to_string(server.port()));
  EXPECT_EQ(server.requests(), 0) << "the foreign page was fetched";
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::ranges::count(commands_, "evil"), 0);
  auto urls = browser_urls();
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"https://example.invalid/clicked", "https://example.invalid/last"}))
      << "a script's own navigation reached the browser";
}

}  // namespace
}  // namespace webshell

namespace webshell {
namespace {

// What the X server says of the window with this title (xwininfo).
std::map<std::string, int> x_window(const std::string& title) {
  std::map<std::string, int> info;
  const std::string command = "xwininfo -name '" + title + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return info;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    auto colon = text.find(':');
    if (colon == std::string::npos) continue;
    std::string key = text.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    if (key == "Map State") {
      info[key] = text.find("IsViewable") != std::string::npos;
      continue;
    }
    try {
      info[key] = std::stoi(text.substr(colon + 1));
    } catch (...) {
    }
  }
  ::pclose(pipe);
  return info;
}

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// Waits (off the main thread) until the window is mapped at the wanted size.
// A loaded machine may take many seconds to map or resize a window: the budget is a minute.
std::map<std::string, int> wait_for_size(const std::string& title, int width, int height, int tries = 1200) {
  std::map<std::string, int> info;
  for (int i = 0; i < tries; ++i) {
    info = x_window(title);
    if (info["Width"] == width && info["Height"] == height && info["Map State"] != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return info;
}

TEST_F(GtkWindowTest, FirstWindowIsCentredAtItsSizeAndItsStateSurvivesARestart) {
  const auto cfg = config("index.html?case=idle");
  const std::string title = cfg.windows[0].title;
  const auto screen = run_command("xwininfo -root | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w\" \"h}'");
  int screen_w = 0, screen_h = 0;
  std::sscanf(screen.c_str(), "%d %d", &screen_w, &screen_h);
  ASSERT_GT(screen_w, 1100) << "the screen must be larger than the window";

  // First run: no saved state. Check, then move and resize, then quit.
  std::map<std::string, int> first, moved;
  std::string hints;
  run_page(cfg, [&](InvokeCall& call) {
    if (call.command != "ready") return false;
    call.responder.resolve(nullptr);
    call.app.runtime().spawn([&, app = call.app] {
      first = wait_for_size(title, 1100, 760);
      // xprop -name walks the window tree too (see below): asked again when the walk failed.
      for (int attempt = 0; attempt < 10 && hints.find("minimum size") == std::string::npos; ++attempt) {
        hints = run_command("xprop -name '" + title + "' WM_NORMAL_HINTS 2>&1");
      }
      // xdotool walks the whole window tree; a short-lived window of another client vanishing
      // during that walk makes it fail with BadWindow, so the request is repeated until it lands.
      for (int attempt = 0; attempt < 5; ++attempt) {
        run_command("xdotool search --name '" + title + "' windowsize --sync %1 700 600 windowmove --sync %1 50 60");
        moved = wait_for_size(title, 700, 600, 200);
        if (moved["Width"] == 700 && moved["Height"] == 600) break;
      }
      // The state is saved (debounced) once the window has taken the new size: that save is the marker.
      const auto file = home_ / "data" / cfg.identifier / ".window-state.json";
      for (int i = 0; i < 1200; ++i) {
        const json saved = json::parse(read_file(file), nullptr, false);
        if (saved.is_object() && saved.contains("main") && saved["main"].value("width", 0) == 700 &&
            saved["main"].value("height", 0) == 600) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      app.exit(0);
    });
    return true;
  }, std::move(Builder().window_state({".window-state.json", 55})));
  EXPECT_EQ(first["Width"], 1100);
  EXPECT_EQ(first["Height"], 760);
  const int centre_x = first["Absolute upper-left X"] + first["Width"] / 2;
  const int centre_y = first["Absolute upper-left Y"] + first["Height"] / 2;
  EXPECT_NEAR(centre_x, screen_w / 2, 40);
  EXPECT_NEAR(centre_y, screen_h / 2, 40);
  EXPECT_NE(hints.find("minimum size: 400 by 560"), std::string::npos) << hints;

  const auto file = home_ / "data" / cfg.identifier / ".window-state.json";
  ASSERT_TRUE(fs::exists(file)) << "the window-state file is written at exit";
  const json saved = json::parse(read_file(file));
  EXPECT_EQ(saved["main"]["width"], 700);
  EXPECT_EQ(saved["main"]["height"], 600);

  // Second run: the saved size and place come back.
  std::map<std::string, int> second;
  run_page(cfg, [&](InvokeCall& call) {
    if (call.command != "ready") return false;
    call.responder.resolve(nullptr);
    call.app.runtime().spawn([&, app = call.app] {
      second = wait_for_size(title, 700, 600);
      app.exit(0);
    });
    return true;
  }, std::move(Builder().window_state({".window-state.json", 55})));
  EXPECT_EQ(second["Width"], 700);
  EXPECT_EQ(second["Height"], 600);
  EXPECT_EQ(second["Absolute upper-left X"], moved["Absolute upper-left X"]) << "restored where it was left";
  EXPECT_EQ(second["Absolute upper-left Y"], moved["Absolute upper-left Y"]);

  // A corrupt file is ignored: the configured size, centred.
  std::ofstream(file, std::ios::trunc) << "{\"main\": {\"width\": 7";
  std::map<std::string, int> third;
  run_page(cfg, [&](InvokeCall& call) {
    if (call.command != "ready") return false;
    call.responder.resolve(nullptr);
    call.app.runtime().spawn([&, app = call.app] {
      third = wait_for_size(title, 1100, 760);
      app.exit(0);
    });
    return true;
  }, std::move(Builder().window_state({".window-state.json", 55})));
  EXPECT_EQ(third["Width"], 1100);
  EXPECT_NEAR(third["Absolute upper-left X"] + third["Width"] / 2, screen_w / 2, 40);
}

}  // namespace
}  // namespace webshell

namespace webshell {
namespace {

// Asks the window with this title to close, as the window manager's close
// button does (main thread).
void request_close(const std::string& title) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (const char* t = gtk_window_get_title(window); t && title == t) gtk_window_close(window);
  }
  g_list_free(windows);
}

TEST_F(GtkWindowTest, SetupSeesTheWindowAndAPreventedCloseKeepsTheLoopRunning) {
  auto cfg = config("index.html?case=idle");
  const std::string title = cfg.windows[0].title;
  std::vector<std::string> events;
  bool setup_saw_window = false;
  Builder builder;
  builder
      .setup([&](AppHandle& app) -> std::expected<void, Error> {
        setup_saw_window = app.window_geometry("main").has_value();
        return app.set_window_title("main", title);
      })
      .on_window_event([&](AppHandle& app, WindowEvent& event) {
        if (event.kind != WindowEventKind::close_requested) return;
        events.push_back(event.label);
        event.prevent_close();
        EXPECT_TRUE(app.hide_window(event.label));
      });
  bool hidden_after_close = false;
  run_page(cfg, [&](InvokeCall& call) {
    if (call.command != "ready") return false;
    call.responder.resolve(nullptr);
    request_close(title);
    call.app.run_on_main([&, app = call.app] {
      auto geometry = app.window_geometry("main");
      hidden_after_close = geometry && !geometry->visible;
      EXPECT_TRUE(app.show_window("main"));
      EXPECT_TRUE(app.unminimize_window("main"));
      EXPECT_TRUE(app.focus_window("main"));
      EXPECT_EQ(app.hide_window("other").error().message, "no window labelled other");
      app.exit(0);
    });
    return true;
  }, std::move(builder));
  EXPECT_TRUE(setup_saw_window);
  EXPECT_EQ(events, std::vector<std::string>{"main"});
  EXPECT_TRUE(hidden_after_close);
}

TEST_F(GtkWindowTest, ClosingTheLastWindowEndsTheLoop) {
  auto cfg = config("index.html?case=idle");
  const std::string title = cfg.windows[0].title;
  Builder builder;
  builder.invoke_handler([&](InvokeCall& call) {
    if (call.command != "ready") return false;
    call.responder.resolve(nullptr);
    request_close(title);
    return true;
  });
  auto app = builder.build(cfg);
  ASSERT_TRUE(app);
  AppHandle handle = app->handle();
  std::jthread watchdog([handle](std::stop_token stop) {
    for (int i = 0; i < 3600 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!stop.stop_requested()) handle.exit(99);
  });
  auto status = app->run();
  watchdog.request_stop();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST_F(GtkWindowTest, AnAnswerToAPageThatReloadedIsDroppedQuietly) {
  std::atomic<bool> slow_answered{false};
  const json r = run_page(config("index.html?case=reload"), [&](InvokeCall& call) {
    if (call.command == "mark") {
      call.responder.resolve(nullptr);
      return true;
    }
    if (call.command != "slow") return false;
    call.app.runtime().spawn([&, r = call.responder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      r.resolve("too late");
      slow_answered = true;
    });
    return true;
  });
  EXPECT_EQ(r["reloaded"], true);
  EXPECT_EQ(r["answer"], (json{{"after", 1}}));
  EXPECT_TRUE(slow_answered);
}

// The environment of this process's web processes, read from /proc.
std::vector<std::string> web_process_environments() {
  std::vector<std::string> out;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(read_file(entry.path() / "environ"));
  }
  return out;
}

// The script engine of the page's process compiles only what runs often (compat.h says why): the
// thresholds reach the web process, and a value the user set stands.
TEST_F(GtkWindowTest, TheWebProcessCompilesOnlyHotScript) {
  ::setenv("JSC_thresholdForOptimizeAfterWarmUp", "1234", 1);
  std::vector<std::string> environments;
  run_page(config("index.html?case=idle"), [&](InvokeCall& call) {
    if (call.command != "ready") return false;
    environments = web_process_environments();
    call.responder.resolve(nullptr);
    call.app.exit(0);
    return true;
  });
  ::unsetenv("JSC_thresholdForOptimizeAfterWarmUp");
  ASSERT_FALSE(environments.empty());
  for (const auto& environ : environments) {
    EXPECT_NE(environ.find(std::string("JSC_thresholdForJITAfterWarmUp=50000") + '\0'), std::string::npos);
    EXPECT_NE(environ.find(std::string("JSC_thresholdForOptimizeAfterLongWarmUp=100000") + '\0'), std::string::npos);
    EXPECT_NE(environ.find(std::string("JSC_thresholdForOptimizeAfterWarmUp=1234") + '\0'), std::string::npos);
  }
}

TEST_F(GtkWindowTest, BuildAndSetupFailuresCarryTheirTexts) {
  auto cfg = config("index.html?case=idle");
  Builder failing;
  failing.setup([](AppHandle&) -> std::expected<void, Error> {
    return std::unexpected(Error{"tray", "the tray image cannot be decoded"});
  });
  auto app = failing.build(cfg);
  ASSERT_TRUE(app);
  auto status = app->run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "Failed to setup app: error encountered during setup hook: the tray image cannot be decoded");

  cfg.assets = nullptr;
  auto no_page = Builder().build(cfg);
  ASSERT_TRUE(no_page);
  auto failed = no_page->run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to setup app: the configuration has no page assets");
}

}  // namespace
}  // namespace webshell

namespace webshell {
namespace {

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// End-to-end tests read the page through WebKit's own remote inspector
// (tools/inspector-eval.mjs); nothing in the shell is switched for them.
TEST_F(GtkWindowTest, TheInspectorClientEvaluatesScriptInTheMainWindow) {
  if (std::system("node --experimental-websocket -e 'process.exit(typeof WebSocket === \"function\" ? 0 : 1)' "
                  ">/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node with WebSocket is not available";
  }
  const std::string address = "127.0.0.1:" + std::to_string(free_port());
  ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), 1);
  const std::string tool = std::string(VESKET_SOURCE_DIR) + "/libs/webshell/tools/inspector-eval.mjs";
  std::string output, plain, failure;
  run_page(config("index.html?case=idle"), [&](InvokeCall& call) {
    if (call.command != "ready") return false;
    call.responder.resolve(nullptr);
    call.app.runtime().spawn([&, app = call.app] {
      output = run_command("node --experimental-websocket " + tool + " " + address +
                           " 'Promise.resolve({href: location.href, marker: typeof window.__WEBSHELL_IPC__, "
                           "text: document.getElementById(\"styled\").textContent})' 2>&1");
      plain = run_command("node --experimental-websocket " + tool + " " + address +
                          " 'document.body.children.length + 1' 2>&1");
      failure = run_command("node --experimental-websocket " + tool + " " + address +
                            " 'null.x' 2>/dev/null; echo status=$?");
      app.exit(0);
    });
    return true;
  });
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  EXPECT_EQ(json::parse(output, nullptr, false),
            (json{{"href", "webshell://localhost/index.html?case=idle"}, {"marker", "object"}, {"text", "test page"}}))
      << output;
  EXPECT_EQ(plain, "2\n");
  EXPECT_NE(failure.find("status=1"), std::string::npos) << failure;
}

}  // namespace
}  // namespace webshell
