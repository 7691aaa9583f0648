// The bridge between the page of window "main" and the shell: the page's
// calls arrive through the relay's isolated script world, are checked and
// dispatched, and are answered once; events go back the same way. Answers and
// payloads travel as JSON text, never as script.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtk_backend.h"
#include "scripts.h"
#include "webshell/call_text.h"

namespace webshell::gtk {
namespace {

// A reference to a GObject-like value that is released on the main thread,
// whichever thread drops the last copy (answers may be given from workers).
template <class T, void (*Unref)(T*)>
class MainThreadRef {
 public:
  explicit MainThreadRef(T* adopted) : ptr_(adopted) {}
  MainThreadRef(const MainThreadRef&) = delete;
  MainThreadRef& operator=(const MainThreadRef&) = delete;
  ~MainThreadRef() {
    if (!ptr_) return;
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          Unref(static_cast<T*>(p));
          return G_SOURCE_REMOVE;
        },
        ptr_);
  }
  [[nodiscard]] T* get() const { return ptr_; }

 private:
  T* ptr_;
};

void unref_object(GObject* object) {
  g_object_unref(object);
}
void unref_reply(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_unref(reply);
}

gboolean on_message(detail::AppCore& core, Window* window, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  auto answer_now = [&](const std::string& text) {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  // The whole text, NUL characters included (as a C string it would end at the first).
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string text(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  auto message = parse_call_text(text);
  if (message.is_discarded()) {
    // Not JSON as a whole: refused to the call its first value names, which the relay could not read
    // either; a text that names none is refused to no one.
    if (const auto id = id_of_unreadable_call(text)) {
      answer_now(nlohmann::ordered_json{{"id", *id}, {"ok", false}, {"value", "malformed call"}}.dump());
    } else {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
    }
    return TRUE;
  }
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
      !message.contains("cmd") || !message["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  const auto id = message["id"].get<std::uint64_t>();
  // Only the top frame of the app origin has the relay; the page's address
  // is checked again here so that a foreign document that got into the
  // window is never served.
  if (!window->bridge || !is_app_uri(webkit_web_view_get_uri(window->view))) {
    nlohmann::ordered_json refusal{
        {"id", id}, {"ok", false}, {"value", "calls are not allowed from this page"}};
    answer_now(refusal.dump());
    return TRUE;
  }
  InvokeCall call;
  call.command = message["cmd"].get<std::string>();
  call.window_label = window->label;
  // A flag of any other type is a malformed call, never a thrown type error inside the event loop.
  if (const auto flag = message.find("bytes"); flag != message.end() && !flag->is_boolean()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  call.bytes_payload = message.contains("bytes") && message["bytes"].get<bool>();
  if (call.bytes_payload) {
    std::vector<std::uint8_t> bytes;
    const auto& list = message["args"];
    const bool well_formed = list.is_array() && std::ranges::all_of(list, [](const nlohmann::json& b) {
                               return b.is_number_unsigned() && b.get<std::uint64_t>() <= 255;
                             });
    if (!well_formed) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    for (const auto& b : list) bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
    call.args = nlohmann::json::binary(std::move(bytes));
  } else {
    call.args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
  }
  g_object_ref(context);
  auto held_context = std::make_shared<MainThreadRef<GObject, unref_object>>(G_OBJECT(context));
  auto held_reply = std::make_shared<MainThreadRef<WebKitScriptMessageReply, unref_reply>>(
      webkit_script_message_reply_ref(reply));
  std::weak_ptr<detail::AppCore> weak_core = core.weak_from_this();
  call.responder =
      Responder([weak_core, held_context, held_reply, id](bool ok, nlohmann::ordered_json value) {
        nlohmann::ordered_json answer{{"id", id}, {"ok", ok}, {"value", std::move(value)}};
        auto text = std::make_shared<std::string>(
            answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        auto deliver = [held_context, held_reply, text] {
          JSCValue* v = jsc_value_new_string(JSC_CONTEXT(held_context->get()), text->c_str());
          webkit_script_message_reply_return_value(held_reply->get(), v);
          g_object_unref(v);
        };
        if (auto core = weak_core.lock()) core->backend().post(std::move(deliver));
      });
  core.dispatch(std::move(call));
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* content, Window* window) {
  WebKitUserScript* bridge =
      webkit_user_script_new(bridge_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* relay = webkit_user_script_new_for_world(relay_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                             relay_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + relay_handler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     return on_message(w->backend_->core(), w, value, reply);
                   }),
                   window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, relay_handler, relay_world);
}

void GtkBackend::deliver_event(std::string_view label, std::string_view event,
                               const std::vector<std::uint64_t>& ids, const std::string& payload_json) {
  Window* w = find(label);
  if (!w || !w->bridge) return;
  // The payload travels as a string argument and is parsed as JSON by the
  // page; nothing of it becomes script source.
  std::string detail = "{\"event\":";
  detail += nlohmann::json(std::string(event)).dump();
  detail += ",\"ids\":";
  detail += nlohmann::json(ids).dump();
  detail += ",\"payload\":";
  detail += payload_json;
  detail += "}";
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "detail", "s", detail.c_str());
  webkit_web_view_call_async_javascript_function(w->view, "window.__webshellEmit(detail);", -1,
                                                 g_variant_dict_end(&args), relay_world, nullptr, nullptr,
                                                 nullptr, nullptr);
}

}  // namespace webshell::gtk
