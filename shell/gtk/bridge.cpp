/*
 * Turns messages posted by the page into dispatcher calls and pushes shell events back as script.
 * An incoming message is parsed and checked, then handed on with a shared PendingReply, which
 * outlives the signal handler for as long as the dispatcher keeps a copy. Events go out only while
 * the listener map holds their name, and a new document empties that map. The signal handlers
 * receive the Bridge as a raw pointer, so it disconnects them before it goes away.
 */
#include "shell/gtk/bridge.hpp"

#include <exception>

namespace isoquad::shell::gtk {

namespace {

/// The name under which the page's own bridge module installs its event dispatcher. The shell injects
/// nothing into the page; when the page has not installed it, the event is dropped.
constexpr std::string_view PAGE_DISPATCHER = "__isoquadShellEvents__";

// The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw, so one
// stray byte in a string does not lose the whole answer.
std::string to_json_text(const nlohmann::json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

// Takes its own references, because the reply may be answered after the signal emission that
// brought it has ended.
PendingReply::PendingReply(WebKitScriptMessageReply *reply, JSCContext *context)
    : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  if (!m_answered) {
    webkit_script_message_reply_return_error_message(m_reply, "the shell dropped the call without an answer");
  }
  webkit_script_message_reply_unref(m_reply);
  g_object_unref(m_context);
}

void PendingReply::succeed(const nlohmann::json &value) {
  if (m_answered) {
    return;
  }
  m_answered = true;
  const std::string text = to_json_text(value);
  JSCValue *result = jsc_value_new_from_json(m_context, text.c_str());
  webkit_script_message_reply_return_value(m_reply, result);
  g_object_unref(result);
}

void PendingReply::fail(std::string_view message) {
  if (m_answered) {
    return;
  }
  m_answered = true;
  const std::string text(message);
  webkit_script_message_reply_return_error_message(m_reply, text.c_str());
}

Bridge::Bridge(WebKitWebView *web_view, WebKitUserContentManager *content_manager,
               CommandDispatcher dispatcher)
    : m_web_view(WEBKIT_WEB_VIEW(g_object_ref(web_view))),
      m_content_manager(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content_manager))),
      m_dispatcher(std::move(dispatcher)) {
  webkit_user_content_manager_register_script_message_handler_with_reply(m_content_manager, HANDLER_NAME,
                                                                         nullptr);
  m_message_signal = g_signal_connect(m_content_manager, "script-message-with-reply-received::isoquad",
                                      G_CALLBACK(on_message), this);
  m_load_signal = g_signal_connect(m_web_view, "load-changed", G_CALLBACK(on_load_changed), this);
}

Bridge::~Bridge() {
  g_signal_handler_disconnect(m_content_manager, m_message_signal);
  g_signal_handler_disconnect(m_web_view, m_load_signal);
  g_object_unref(m_content_manager);
  g_object_unref(m_web_view);
}

gboolean Bridge::on_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply,
                            gpointer self) {
  auto *bridge = static_cast<Bridge *>(self);
  auto handle = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  try {
    gchar *text = jsc_value_to_json(value, 0);
    // With exceptions off, malformed text parses to a discarded value, the same one used when
    // there is no text at all. Neither is an object, so both end in the rejection below.
    const nlohmann::json message = text != nullptr ? nlohmann::json::parse(text, nullptr, false)
                                                   : nlohmann::json(nlohmann::json::value_t::discarded);
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      handle->fail("invalid bridge message: expected an object {cmd: string, args: object}");
      return TRUE;
    }
    nlohmann::json args = message.value("args", nlohmann::json::object());
    // value() falls back only for a missing key, so an explicit null, as in {cmd: "x", args:
    // null}, is turned into an empty object here.
    if (args.is_null()) {
      args = nlohmann::json::object();
    }
    if (!args.is_object()) {
      handle->fail("invalid bridge message: args must be an object");
      return TRUE;
    }
    bridge->m_dispatcher(message["cmd"].get<std::string>(), args, handle);
  } catch (const std::exception &error) {
    // If the dispatcher had already answered before it threw, this does nothing, since the first
    // answer wins.
    handle->fail(std::string("internal error in the shell: ") + error.what());
  }
  return TRUE;
}

void Bridge::on_load_changed(WebKitWebView *, WebKitLoadEvent load_event, gpointer self) {
  // A new document starts without listeners; the old page's registrations die with it.
  if (load_event == WEBKIT_LOAD_COMMITTED) {
    static_cast<Bridge *>(self)->m_listeners.clear();
  }
}

void Bridge::emit(std::string_view event, const nlohmann::json &payload) {
  bool listened = false;
  for (const auto &[id, name] : m_listeners) {
    listened = listened || name == event;
  }
  if (!listened) {
    return;
  }
  // Both arguments are JSON text, so quotes inside them stay escaped in the script: event "tick"
  // with {"n":1} is sent as ("tick", {"n":1}). One script runs per event, however many listeners
  // share the name.
  const std::string script = "window." + std::string(PAGE_DISPATCHER) + "?.(" +
                             to_json_text(nlohmann::json(std::string(event))) + ", " + to_json_text(payload) +
                             ");";
  webkit_web_view_evaluate_javascript(m_web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::uint64_t Bridge::add_listener(std::string event) {
  // Ids start at 1 and the counter keeps going when a new document clears the map, so a late
  // unlisten from the old page cannot hit a listener of the new one.
  const std::uint64_t id = m_next_listener_id++;
  m_listeners.emplace(id, std::move(event));
  return id;
}

void Bridge::remove_listener(std::uint64_t id) { m_listeners.erase(id); }

} // namespace isoquad::shell::gtk
