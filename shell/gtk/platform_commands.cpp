/*
 * Carries out the commands the page sends by name, and answers each through its reply handle. run
 * compares the name along one chain of branches: short commands are answered on the spot, while
 * dialogs, message boxes and HTTP requests keep the handle and answer from a callback. Arguments
 * are checked in two ways: required ones through require_string, which answers with an error
 * itself, and optional ones through helpers that fall back to an empty or false value. A branch
 * that has failed the reply must stop there, so that a call gets one answer.
 */
#include "shell/gtk/platform_commands.hpp"

#include <fstream>
#include <system_error>

#include "shell/core/window_secret.hpp"
#include "shell/gtk/text_files.hpp"

namespace isoquad::shell::gtk {

namespace {

// A missing key and a value of another type both give an empty string, so callers cannot tell
// these from an empty argument.
std::string string_argument(const nlohmann::json &args, const char *key) {
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool bool_argument(const nlohmann::json &args, const char *key) {
  const auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

/// The argument the grant checked: present and a string, or the call is answered with an argument error.
bool require_string(const nlohmann::json &args, const char *key, std::string_view command,
                    PendingReply &reply) {
  // find also returns end() when args is not an object. Callers rely on this check before they use
  // args[key], since reading an absent key of a const JSON value is undefined.
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) {
    reply.fail(std::string(command) + ": missing or invalid argument `" + key + "` (expected a string)");
    return false;
  }
  return true;
}

// Malformed parts are skipped instead of failing the dialog: an entry with the extensions ["png",
// 3] becomes a filter with "png" alone, and an entry that is not an object is dropped.
std::vector<FileFilter> filters_from(const nlohmann::json &args) {
  std::vector<FileFilter> filters;
  const auto found = args.find("filters");
  if (found == args.end() || !found->is_array()) {
    return filters;
  }
  for (const nlohmann::json &entry : *found) {
    if (!entry.is_object()) {
      continue;
    }
    FileFilter filter{string_argument(entry, "name"), {}};
    if (const auto extensions = entry.find("extensions");
        extensions != entry.end() && extensions->is_array()) {
      for (const nlohmann::json &extension : *extensions) {
        if (extension.is_string()) {
          filter.extensions.push_back(extension.get<std::string>());
        }
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

} // namespace

PlatformCommands::PlatformCommands(const AppConfig &config, GtkWindow *window, Bridge &bridge,
                                   std::unique_ptr<DialogAnswerer> dialogs)
    : m_config(config), m_window(window), m_bridge(bridge), m_dialogs(std::move(dialogs)) {}

void PlatformCommands::run(std::string_view name, const nlohmann::json &args, ReplyHandle reply) {
  if (name == "event.listen") {
    if (require_string(args, "event", name, *reply)) {
      reply->succeed(m_bridge.add_listener(args["event"].get<std::string>()));
    }
  } else if (name == "event.unlisten") {
    const auto id = args.find("id");
    // Of the parsed numbers 7, -7 and 7.0 only the first is accepted, because negative and
    // floating-point values have other JSON types.
    if (id == args.end() || !id->is_number_unsigned()) {
      reply->fail("event.unlisten: missing or invalid argument `id` (expected a listener id)");
      return;
    }
    m_bridge.remove_listener(id->get<std::uint64_t>());
    reply->succeed(nullptr);
  } else if (name == "event.emit" || name == "event.emit_to") {
    if (require_string(args, "event", name, *reply)) {
      // Both names emit in the same way, and an absent payload is sent as null.
      m_bridge.emit(args["event"].get<std::string>(), args.value("payload", nlohmann::json()));
      reply->succeed(nullptr);
    }
  } else if (name == "app.get_name") {
    reply->succeed(std::string(m_config.product_name));
  } else if (name == "app.get_version") {
    reply->succeed(std::string(m_config.version));
  } else if (name == "app.get_identifier") {
    reply->succeed(std::string(m_config.identifier));
  } else if (name == "app.get_update_urls") {
    // The page learns the build's update host only from here: exactly the two addresses the grant admits.
    reply->succeed({{"feed", m_config.update_feed_url}, {"downloadPage", m_config.download_page_url}});
  } else if (name == "daemon.get_window_secret") {
    // Read when asked, not kept: the daemon makes the file at its first start, which may come after
    // the window's.
    const Result<std::string> secret = read_window_secret(m_window_secret_file);
    if (secret.ok()) {
      reply->succeed(secret.value());
    } else {
      reply->fail(secret.error().message);
    }
  } else if (name == "window.close") {
    // The close request goes through the window's close handler like a click on the close button.
    gtk_window_close(m_window);
    // Success means that the close was requested; the close handler may still keep the window
    // open.
    reply->succeed(nullptr);
  } else if (name == "window.toggle_maximize") {
    if (gtk_window_is_maximized(m_window)) {
      gtk_window_unmaximize(m_window);
    } else {
      gtk_window_maximize(m_window);
    }
    reply->succeed(nullptr);
  } else if (name == "dialog.open") {
    // The handle moves on because the answer comes only after run has returned.
    ask_dialog(DialogKind::Open, args, std::move(reply));
  } else if (name == "dialog.save") {
    ask_dialog(DialogKind::Save, args, std::move(reply));
  } else if (name == "dialog.message") {
    show_message_box(m_window, string_argument(args, "title"), string_argument(args, "message"),
                     [reply] { reply->succeed(nullptr); });
  } else if (name == "http.fetch") {
    fetch(args, std::move(reply));
  } else if (name == "http.fetch_cancel") {
    const auto id = args.find("rid");
    // An unknown or finished id is no error, since the request may end just before the cancel
    // arrives. The cancelled fetch answers its own reply separately, with a failure.
    if (id != args.end() && id->is_number_unsigned()) {
      m_http.cancel(id->get<unsigned long long>());
    }
    reply->succeed(nullptr);
  } else if (name == "opener.open_url") {
    open_url(args, std::move(reply));
  } else if (name == "fs.read_text_file" || name == "fs.read_file" || name == "fs.read_text_file_lines") {
    // The three reading commands share one read of the whole file and differ only in the form of
    // the answer.
    if (!require_string(args, "path", name, *reply)) {
      return;
    }
    Result<std::string> text = read_text_file(args["path"].get<std::string>());
    if (!text.ok()) {
      reply->fail(text.error().message);
    } else if (name == "fs.read_text_file") {
      reply->succeed(text.value());
    } else if (name == "fs.read_file") {
      // Each byte becomes a number from 0 to 255 in a JSON array. The conversion to unsigned
      // matters where char is signed: the byte 0xC3 must arrive as 195, not -61.
      reply->succeed(std::vector<std::uint8_t>(text.value().begin(), text.value().end()));
    } else {
      nlohmann::json lines = nlohmann::json::array();
      std::string_view rest = text.value();
      // Each round cuts off one line without its newline. "a\n\nb\n" gives "a", "" and "b": the
      // blank line is kept, but the final newline adds no empty line. An empty file gives an empty
      // array, and a carriage return stays part of its line.
      while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(std::string(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
      reply->succeed(lines);
    }
  } else if (name == "fs.write_text_file") {
    // The second check is skipped when the first fails, so two missing arguments still produce a
    // single error reply.
    if (!require_string(args, "path", name, *reply) || !require_string(args, "contents", name, *reply)) {
      return;
    }
    const Status written =
        write_text_file_atomically(args["path"].get<std::string>(), args["contents"].get<std::string>());
    if (written.ok()) {
      reply->succeed(nullptr);
    } else {
      reply->fail(written.error().message);
    }
  } else if (name == "fs.exists") {
    if (require_string(args, "path", name, *reply)) {
      // With an error code the check does not throw: a path that cannot be examined is answered as
      // false.
      std::error_code error;
      reply->succeed(std::filesystem::exists(args["path"].get<std::string>(), error));
    }
  } else if (name == "fs.mkdir") {
    if (require_string(args, "path", name, *reply)) {
      std::error_code error;
      // Parent directories are created too. The return value is false for a directory that already
      // exists, so only the error code tells a failure from that harmless case.
      std::filesystem::create_directories(args["path"].get<std::string>(), error);
      if (error) {
        reply->fail("cannot create " + args["path"].get<std::string>() + ": " + error.message());
      } else {
        reply->succeed(nullptr);
      }
    }
  } else if (name == "fs.read_dir") {
    if (require_string(args, "path", name, *reply)) {
      std::error_code error;
      nlohmann::json entries = nlohmann::json::array();
      // Opening and advancing report through the error code instead of throwing. An error at
      // either point ends the loop, and the names gathered so far are then discarded for a failure
      // reply. The order of entries is whatever the file system gives.
      for (std::filesystem::directory_iterator entry(args["path"].get<std::string>(), error), end;
           !error && entry != end; entry.increment(error)) {
        entries.push_back(
            {{"name", entry->path().filename().string()}, {"isDirectory", entry->is_directory()}});
      }
      if (error) {
        reply->fail("cannot list " + args["path"].get<std::string>() + ": " + error.message());
      } else {
        reply->succeed(entries);
      }
    }
  } else {
    // Granted names without a realisation here (process.spawn has an empty scope, so it never gets
    // this far); answered rather than left hanging.
    reply->fail(std::string(name) + " is not available in this shell");
  }
}

// Translates the page's options into a DialogRequest and the user's answer into JSON. Absent flags
// mean a single file.
void PlatformCommands::ask_dialog(DialogKind kind, const nlohmann::json &args, ReplyHandle reply) {
  DialogRequest request;
  request.kind = kind;
  request.target = bool_argument(args, "directory") ? PickTarget::Folder : PickTarget::File;
  request.count = bool_argument(args, "multiple") ? PickCount::Many : PickCount::One;
  request.title = string_argument(args, "title");
  request.default_path = string_argument(args, "defaultPath");
  request.filters = filters_from(args);
  // Copied out because the request is a local that is gone by the time the dialog answers.
  const PickCount count = request.count;
  // The callback uses this object as well as the reply, so the object must still exist when the
  // dialog is answered.
  m_dialogs->ask(request, [this, reply, count](DialogAnswer answer) {
    // Cancelling and an empty selection look the same to the page: both give null.
    if (!answer || answer->empty()) {
      reply->succeed(nullptr);
      return;
    }
    nlohmann::json picked = nlohmann::json::array();
    for (const std::filesystem::path &path : *answer) {
      // Every path in the answer is recorded here, before the page learns of it.
      m_picked_paths.push_back(path);
      picked.push_back(path.string());
    }
    // The form follows what was asked for, not how many paths came back: with "multiple" a single
    // pick is still an array, ["/a/x"], and without it the page gets the plain string "/a/x".
    reply->succeed(count == PickCount::Many ? picked : picked.front());
  });
}

// Converts between the page's JSON and the HTTP client's types. Optional arguments that are
// missing or of the wrong type leave the request's defaults in place.
void PlatformCommands::fetch(const nlohmann::json &args, ReplyHandle reply) {
  HttpRequest request;
  request.url = string_argument(args, "url");
  // An empty method must not overwrite the default GET.
  if (const std::string method = string_argument(args, "method"); !method.empty()) {
    request.method = method;
  }
  if (const auto headers = args.find("headers"); headers != args.end() && headers->is_object()) {
    for (const auto &[header, value] : headers->items()) {
      if (value.is_string()) {
        request.headers.emplace_back(header, value.get<std::string>());
      }
    }
  }
  request.body = string_argument(args, "body");
  // Without a usable rid the id stays 0, and http.fetch_cancel cannot reach the request.
  if (const auto id = args.find("rid"); id != args.end() && id->is_number_unsigned()) {
    request.request_id = id->get<unsigned long long>();
  }
  m_http.fetch(request, [reply](Result<HttpResponse> answer) {
    // Only a request that got no response fails the reply. Error statuses such as 404 or 500
    // succeed, and the page has to look at "status".
    if (!answer.ok()) {
      reply->fail(answer.error().message);
      return;
    }
    nlohmann::json headers = nlohmann::json::object();
    for (const auto &[header, value] : answer.value().headers) {
      headers[header] = value;
    }
    reply->succeed({{"status", answer.value().status},
                    {"statusText", answer.value().status_text},
                    {"headers", headers},
                    {"body", answer.value().body}});
  });
}

void PlatformCommands::open_url(const nlohmann::json &args, ReplyHandle reply) {
  const std::string url = string_argument(args, "url");
  GError *error = nullptr;
  // Success means the desktop accepted the address for opening, not that the target has loaded.
  if (!gtk_show_uri_on_window(m_window, url.c_str(), GDK_CURRENT_TIME, &error)) {
    // The message is used before the error that owns it is cleared; the other text covers a
    // failure without details.
    reply->fail(error != nullptr ? error->message : "cannot open " + url);
    g_clear_error(&error);
    return;
  }
  reply->succeed(nullptr);
}

} // namespace isoquad::shell::gtk
