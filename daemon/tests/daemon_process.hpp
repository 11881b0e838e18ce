#pragma once

// Starts the real isoquad-daemon on a free loopback port with its own presets directory and
// settings file, and stops it again. Standard input is closed at once, as the shell does.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace isoquad::daemon::testing {

class TemporaryDirectory {
public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory &) = delete;
  TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
  [[nodiscard]] const std::filesystem::path &path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

struct ProcessExit {
  bool exited = false;
  int status = 0;
  std::string output;
  std::string errors;
};

/// Runs the daemon binary with arguments and extra environment to its end (for --help, a taken port).
[[nodiscard]] ProcessExit run_daemon_to_end(const std::vector<std::string> &arguments,
                                            const std::map<std::string, std::string> &environment);

class DaemonProcess {
public:
  /// Starts on the given folders; the presets directory need not exist. Its standard error goes to
  /// the test's own, or to `error_log` when given (for a test that reads the daemon's log).
  DaemonProcess(std::filesystem::path presets_directory, std::filesystem::path settings_file,
                std::map<std::string, std::string> extra_environment = {},
                const std::vector<std::string> &extra_arguments = {},
                const std::optional<std::filesystem::path> &error_log = std::nullopt);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess &) = delete;
  DaemonProcess &operator=(const DaemonProcess &) = delete;

  [[nodiscard]] int port() const { return m_port; }
  [[nodiscard]] pid_t pid() const { return m_pid; }
  /// A client addressing 127.0.0.1:port with no Origin.
  [[nodiscard]] std::unique_ptr<httplib::Client> client() const;
  /// Sends SIGKILL and reaps the process.
  void kill_hard();
  /// Sends SIGTERM and answers the exit status.
  int stop();

private:
  pid_t m_pid = -1;
  int m_port = 0;
};

/// Shortcuts for JSON bodies.
[[nodiscard]] nlohmann::ordered_json body_of(const httplib::Result &result);
[[nodiscard]] std::string box_json(int id, bool enabled, int source, int x, int y, int size);
[[nodiscard]] std::string layout_json(int shift = 0);
[[nodiscard]] std::string file_text(const std::filesystem::path &path);
/// The threads the process `pid` has now.
[[nodiscard]] std::size_t thread_count(pid_t pid);
/// A SuperSource record of the state as a preset keeps it: a border the switcher does not have is
/// left out rather than null.
[[nodiscard]] nlohmann::ordered_json as_stored(nlohmann::ordered_json super_source);
/// A SuperSource record, or a list of them, without the art and borders: the layout of its boxes.
[[nodiscard]] nlohmann::ordered_json without_look(nlohmann::ordered_json super_sources);
/// Asks `done` every 10 ms until it holds or `limit` has passed; whether it held in the end.
[[nodiscard]] bool wait_for(std::chrono::milliseconds limit, const std::function<bool()> &done);

} // namespace isoquad::daemon::testing
