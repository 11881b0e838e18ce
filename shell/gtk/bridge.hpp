#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace isoquad::shell::gtk {

/// The page's promise for one bridge call. Holds the call's reply until it is answered, so platform
/// commands may answer later from the main loop (dialogs, HTTP). Answered at most once; a call dropped
/// without an answer is rejected so that the page's promise never hangs.
class PendingReply {
public:
  PendingReply(WebKitScriptMessageReply *reply, JSCContext *context);
  PendingReply(const PendingReply &) = delete;
  PendingReply &operator=(const PendingReply &) = delete;
  ~PendingReply();

  void succeed(const nlohmann::json &value);
  void fail(std::string_view message);

private:
  WebKitScriptMessageReply *m_reply;
  JSCContext *m_context;
  bool m_answered = false;
};

using ReplyHandle = std::shared_ptr<PendingReply>;

/// The dispatch behind the bridge: the command's name, its argument object and the reply to answer.
using CommandDispatcher = std::function<void(std::string_view name, const nlohmann::json &args, ReplyHandle)>;

/// The page bridge of one web view: the "isoquad" script message handler with reply, through which the
/// page posts {cmd, args}, and the delivery of events to the dispatcher that the page's own script
/// installs. Knows nothing of what commands mean.
class Bridge {
public:
  static constexpr const char *HANDLER_NAME = "isoquad";

  Bridge(WebKitWebView *web_view, WebKitUserContentManager *content_manager, CommandDispatcher dispatcher);
  Bridge(const Bridge &) = delete;
  Bridge &operator=(const Bridge &) = delete;
  ~Bridge();

  /// Sends an event to the page's listeners of that name without waiting; dropped when there are none.
  void emit(std::string_view event, const nlohmann::json &payload);

  /// Listener registry behind the "event.listen" and "event.unlisten" commands.
  std::uint64_t add_listener(std::string event);
  void remove_listener(std::uint64_t id);

private:
  static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value,
                             WebKitScriptMessageReply *reply, gpointer self);
  static void on_load_changed(WebKitWebView *web_view, WebKitLoadEvent load_event, gpointer self);

  WebKitWebView *m_web_view;
  WebKitUserContentManager *m_content_manager;
  CommandDispatcher m_dispatcher;
  std::map<std::uint64_t, std::string> m_listeners;
  std::uint64_t m_next_listener_id = 1;
  gulong m_message_signal = 0;
  gulong m_load_signal = 0;
};

} // namespace isoquad::shell::gtk
