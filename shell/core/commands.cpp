/*
 * Answers the page's command calls by name. handle_command declines unknown names, refuses remote
 * pages and hands the rest to dispatch, which works on the objects in the CommandContext or reads
 * the configuration. Failures come back as a CommandReply carrying text, so a known name gets a
 * reply whether it succeeds or not.
 */
#include "shell/core/commands.hpp"

#include <exception>

#include "shell/core/config.hpp"

namespace isoquad::shell {

namespace {

CommandReply success(nlohmann::json value = nullptr) {
  return CommandReply{ReplyKind::Success, std::move(value)};
}

CommandReply error(std::string text) { return CommandReply{ReplyKind::Error, std::move(text)}; }

CommandReply record(const nlohmann::json &args, CommandContext &context) {
  const auto missing = [] {
    return error("invalid arguments for command `record_recent_file`: missing required key `path`");
  };
  if (!args.is_object()) {
    return missing();
  }
  const auto found = args.find("path");
  if (found == args.end()) {
    return missing();
  }
  // A `path` of 3 is answered with "must be a string, not number".
  if (!found->is_string()) {
    return error("invalid arguments for command `record_recent_file`: key `path` must be a string, not " +
                 std::string(found->type_name()));
  }
  // Refers into `args` without a copy, so `args` must stay unchanged until the recording is done.
  const std::string &path = found->get_ref<const std::string &>();
  const std::vector<std::string> listed = context.recent_files.entries();
  // Admission is decided before anything is recorded, so a refused path leaves the list as it was.
  if (const Status admitted = check_recent_file(path, RunGrants{context.picked_paths, listed});
      !admitted.ok()) {
    return error(admitted.error().message);
  }
  const Status status = record_recent_file(context.application, context.recent_files, path);
  if (!status.ok()) {
    return error(status.error().message);
  }
  return success();
}

CommandReply dispatch(std::string_view name, const nlohmann::json &args, CommandContext &context) {
  if (name == COMMAND_GET_MOST_RECENT_FILE) {
    std::optional<std::string> path = get_most_recent_file(context.recent_files);
    return path ? success(std::move(*path)) : success();
  }
  if (name == COMMAND_RECORD_RECENT_FILE) {
    return record(args, context);
  }
  if (name == COMMAND_APPROVE_CLOSE) {
    approve_close(context.close_state);
    return success();
  }
  if (name == COMMAND_APPROVE_QUIT) {
    approve_quit(context.application);
    return success();
  }
  if (name == COMMAND_GET_DAEMON_PORT_NOTICE) {
    return context.daemon_port_notice.empty() ? success() : success(std::string(context.daemon_port_notice));
  }
  // Only `get_app_version` is left here, because handle_command lets through just the names in
  // is_app_command. A name added there needs its own branch above, or it is answered with the
  // version.
  return success(std::string(app_config().version));
}

} // namespace

bool is_app_command(std::string_view name) {
  return name == COMMAND_GET_MOST_RECENT_FILE || name == COMMAND_RECORD_RECENT_FILE ||
         name == COMMAND_APPROVE_CLOSE || name == COMMAND_APPROVE_QUIT || name == COMMAND_GET_APP_VERSION ||
         name == COMMAND_GET_DAEMON_PORT_NOTICE;
}

std::optional<CommandReply> handle_command(std::string_view name, const nlohmann::json &args,
                                           CommandContext &context) {
  // Tested before the origin, so a remote page asking for an unknown name gets no reply object
  // either, rather than a refusal.
  if (!is_app_command(name)) {
    return std::nullopt;
  }
  if (context.origin != PageOrigin::Local) {
    return error("command `" + std::string(name) + "` is not allowed for a remote page");
  }
  try {
    return dispatch(name, args, context);
  } catch (const std::exception &failure) {
    // Only an exhausted allocator can get here; the page gets a text instead of a dead bridge.
    return error(std::string(name) + " failed: " + failure.what());
  }
}

} // namespace isoquad::shell
