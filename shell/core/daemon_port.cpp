/*
 * Finds the process behind a listening TCP port by joining two views of /proc: the kernel's socket
 * tables give the inodes for the port, and the descriptor links of the processes show who has one
 * open. The resulting PortHolder feeds the decisions on whether it is the user's own daemon and
 * whether to replace it. Stopping a holder is judged by the port becoming free in the tables, not
 * by the process disappearing. Nothing is cached, so each answer describes a moment that may
 * already have passed.
 */
#include "shell/core/daemon_port.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace isoquad::shell {

namespace {

constexpr std::string_view LISTENING = "0A";
constexpr std::string_view DELETED_SUFFIX = " (deleted)";

/// The inodes of the sockets listening on `port`, from one of the kernel's TCP tables.
void listening_inodes(const char *table, int port, std::vector<std::string> &inodes) {
  std::ifstream input(table);
  std::string line;
  std::getline(input, line); // the column names
  while (std::getline(input, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The first ten columns are read by position because the inode is the tenth; a line with fewer
    // is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode)) {
      continue;
    }
    // The address and port are hexadecimal, as in 0100007F:1F9A, where 1F9A is 8090. The port is
    // what follows the last colon.
    const std::size_t colon = local.rfind(':');
    int local_port = -1;
    if (colon == std::string::npos ||
        std::from_chars(local.data() + colon + 1, local.data() + local.size(), local_port, 16).ec !=
            std::errc{}) {
      continue;
    }
    if (local_port == port && state == LISTENING && inode != "0") {
      // Spelled exactly as a descriptor link in /proc/<pid>/fd reads, so holds_any can compare
      // plain strings.
      inodes.push_back("socket:[" + inode + "]");
    }
  }
}

// A process whose fd folder cannot be opened counts as holding nothing, since the failed iterator
// equals end. A descriptor that closes during the walk fails in link_error alone, which lets the
// search go on.
bool holds_any(const std::filesystem::path &process, const std::vector<std::string> &sockets) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(process / "fd", error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code link_error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry->path(), link_error);
    if (!link_error && std::find(sockets.begin(), sockets.end(), target.string()) != sockets.end()) {
      return true;
    }
  }
  return false;
}

// Needs no access to the holder's descriptors, so it also notices ports held by processes that
// find_port_holder cannot identify.
bool port_is_listened(int port) {
  std::vector<std::string> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  listening_inodes("/proc/net/tcp6", port, inodes);
  return !inodes.empty();
}

/// Waits until nothing listens on the port, or the deadline passes.
bool wait_for_free_port(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The port is checked before the deadline, so a free port succeeds even with a limit of zero.
  while (port_is_listened(port)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

} // namespace

std::optional<PortHolder> find_port_holder(int port) {
  std::vector<std::string> sockets;
  listening_inodes("/proc/net/tcp", port, sockets);
  listening_inodes("/proc/net/tcp6", port, sockets);
  if (sockets.empty()) {
    return std::nullopt;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    pid_t pid = 0;
    // Entries such as "self" or "net" are not numbers and are passed over before their descriptors
    // are looked at.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} || pid <= 0 ||
        !holds_any(entry->path(), sockets)) {
      continue;
    }
    PortHolder holder;
    holder.pid = pid;
    std::error_code link_error;
    // If the link cannot be read, the path stays empty and the holder is still returned;
    // is_own_daemon then refuses it and port_taken_notice falls back to "a program".
    holder.executable = std::filesystem::read_symlink(entry->path() / "exe", link_error);
    struct stat info {};
    // The owner of the /proc entry serves as the user id. A failure here usually means that the
    // process has just ended, so the search continues.
    if (::stat(entry->path().c_str(), &info) != 0) {
      continue;
    }
    holder.uid = info.st_uid;
    return holder;
  }
  return std::nullopt;
}

bool is_own_daemon(const PortHolder &holder, uid_t own_uid) {
  std::string name = holder.executable.filename().string();
  if (name.ends_with(DELETED_SUFFIX)) {
    name.resize(name.size() - DELETED_SUFFIX.size());
  }
  // The whole name must match, so "isoquad-daemon (deleted)" passes once its suffix is cut, while
  // "isoquad-daemon-evil" does not.
  return holder.uid == own_uid && name == "isoquad-daemon";
}

bool should_replace_daemon(const PortHolder &holder, uid_t own_uid,
                           const std::optional<std::string> &holder_version, std::string_view own_version) {
  // An empty optional differs from any version, so a daemon that names none is replaced. Versions
  // are not ordered: with own version 1.0.5, both 1.0.4 and 2.0.0 lead to a replacement.
  return is_own_daemon(holder, own_uid) && holder_version != std::optional<std::string>(own_version);
}

std::optional<std::string> version_from_status_response(std::string_view response) {
  if (!response.starts_with("HTTP/1.1 200 ") && !response.starts_with("HTTP/1.0 200 ")) {
    return std::nullopt;
  }
  const std::size_t body = response.find("\r\n\r\n");
  if (body == std::string_view::npos) {
    return std::nullopt;
  }
  // With exceptions turned off, bad JSON yields a discarded value, which is no object and so ends
  // in the check below.
  const nlohmann::json status = nlohmann::json::parse(response.substr(body + 4), nullptr, false);
  if (!status.is_object()) {
    return std::nullopt;
  }
  const auto version = status.find("version");
  if (version == status.end() || !version->is_string()) {
    return std::nullopt;
  }
  return version->get<std::string>();
}

std::string port_taken_notice(const PortHolder &holder, int port) {
  std::string name = holder.executable.filename().string();
  if (name.empty()) {
    name = "a program";
  }
  return "Another program (" + name + ", process " + std::to_string(holder.pid) +
         ") holds the daemon's port " + std::to_string(port) + ", so Isoquad cannot reach its daemon";
}

Status stop_port_holder(const PortHolder &holder, int port, std::chrono::milliseconds grace) {
  const std::string who = "process " + std::to_string(holder.pid) + " (" + holder.executable.string() + ")";
  // ESRCH means the process is already gone, which is no failure; the port still has to be seen
  // free.
  if (::kill(holder.pid, SIGTERM) != 0 && errno != ESRCH) {
    return Status::failure("cannot stop " + who + ": " + std::generic_category().message(errno));
  }
  if (wait_for_free_port(port, grace)) {
    return Status::success();
  }
  ::kill(holder.pid, SIGKILL);
  // The result of SIGKILL is not consulted: the port decides. The whole call can thus take about
  // `grace` plus two seconds.
  if (wait_for_free_port(port, std::chrono::seconds(2))) {
    return Status::success();
  }
  return Status::failure(who + " still holds port " + std::to_string(port));
}

} // namespace isoquad::shell
