/*
 * Test helpers that launch the daemon binary as a child process, talk to it and compare its JSON.
 * Both ways of running it go through spawn, which sets up pipes and environment: run_daemon_to_end
 * collects the output until the child exits, while DaemonProcess reads the port from the first
 * output line and then leaves the child running. From then on m_pid is the state that matters:
 * above zero means there is a child still to be signalled and reaped. The remaining functions
 * build request bodies, trim records for comparison, and read or poll the system.
 */
#include "daemon_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace isoquad::daemon::testing {
namespace {

// Names in `extra` are left out of the copy and added afterwards, so an inherited value cannot
// compete with the test's. ISOQUAD_DAEMON_PORT is dropped too, so a port set in the surrounding
// shell reaches the child only through `extra`.
std::vector<std::string> environment_with(const std::map<std::string, std::string> &extra) {
  std::vector<std::string> entries;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!extra.contains(name) && name != "ISOQUAD_DAEMON_PORT")
      entries.push_back(text);
  }
  for (const auto &[name, value] : extra)
    entries.push_back(name + "=" + value);
  return entries;
}

struct Spawned {
  pid_t pid = -1;
  int output = -1;
  int errors = -1;
};

// Inherited has no file action in spawn: descriptor 2 is left as it is, and the child shares the
// test's.
enum class ErrorStream { Captured, Inherited, File };

Spawned spawn(const std::vector<std::string> &arguments, const std::map<std::string, std::string> &extra,
              ErrorStream errors, const std::filesystem::path &error_file = {}) {
  int input_pipe[2];
  int output_pipe[2];
  int error_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
  // lose the flag and survive. A write end leaking into another child would delay the end of file
  // that drain waits for.
  if (::pipe2(input_pipe, O_CLOEXEC) != 0 || ::pipe2(output_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(error_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output_pipe[1], 1);
  // A daemon under the sanitizers reports on its standard error; the test's own log keeps it.
  if (errors == ErrorStream::Captured)
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], 2);
  if (errors == ErrorStream::File)
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> argv_text{ISOQUAD_DAEMON_BINARY};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  // These pointers refer into argv_text, so that vector must be complete before the loop and stay
  // alive until posix_spawn returns. The same holds for envp and env_text.
  std::vector<char *> argv;
  for (std::string &text : argv_text)
    argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment_with(extra);
  std::vector<char *> envp;
  for (std::string &text : env_text)
    envp.push_back(text.data());
  envp.push_back(nullptr);

  Spawned spawned;
  // posix_spawn returns the error number itself, which is why the message below uses `failure` and
  // not errno.
  const int failure =
      posix_spawn(&spawned.pid, ISOQUAD_DAEMON_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input_pipe[0]);
  ::close(output_pipe[1]);
  ::close(error_pipe[1]);
  // The shell closes its end of the daemon's standard input at once; so do we.
  ::close(input_pipe[1]);
  if (failure != 0)
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(failure));
  // The caller owns both read ends from here and must close them, in the File and Inherited modes
  // too, where nothing is written to the error pipe.
  spawned.output = output_pipe[0];
  spawned.errors = error_pipe[0];
  return spawned;
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t count = 0;
  // Ends when read returns 0, once the last write end is closed, or on an error. The descriptor
  // stays open for the caller to close.
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(count));
  return text;
}

// The first line the daemon prints names its address; the port is its last number.
int read_port(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0)
      throw std::runtime_error("the daemon printed no address");
    pollfd item{fd, POLLIN, 0};
    // A poll that times out or is interrupted returns to the deadline check above, which decides
    // whether to give up.
    if (::poll(&item, 1, static_cast<int>(left)) <= 0)
      continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1)
      throw std::runtime_error("the daemon ended before printing its address: " + line);
    line.push_back(c);
  }
  const auto colon = line.rfind(':');
  return std::stoi(line.substr(colon + 1));
}

} // namespace

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp overwrites the six X's in place, so the string must be writable; afterwards it holds
  // the name of the created directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "isoquad-daemon-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // With an error code remove_all reports a failed removal without throwing a filesystem error,
  // which must not escape a destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

ProcessExit run_daemon_to_end(const std::vector<std::string> &arguments,
                              const std::map<std::string, std::string> &environment) {
  const Spawned spawned = spawn(arguments, environment, ErrorStream::Captured);
  ProcessExit result;
  // Both pipes are drained at the same time. Read one after the other, a child that filled the
  // second pipe would block on writing and never close the first.
  std::thread error_reader([&] { result.errors = drain(spawned.errors); });
  result.output = drain(spawned.output);
  error_reader.join();
  ::close(spawned.output);
  ::close(spawned.errors);
  int status = 0;
  ::waitpid(spawned.pid, &status, 0);
  result.exited = WIFEXITED(status);
  // A child ended by a signal has no exit code: status is then -1 and `exited` is false.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

DaemonProcess::DaemonProcess(std::filesystem::path presets_directory, std::filesystem::path settings_file,
                             std::map<std::string, std::string> extra_environment,
                             const std::vector<std::string> &extra_arguments,
                             const std::optional<std::filesystem::path> &error_log) {
  // These two assignments replace values the caller may have passed under the same names.
  extra_environment["ISOQUAD_DATA_DIR"] = presets_directory.string();
  extra_environment["ISOQUAD_SETTINGS_PATH"] = settings_file.string();
  // Port 0 lets the system choose a free port, so tests can run side by side; read_port learns
  // which one it was.
  std::vector<std::string> arguments{"--port", "0"};
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  const Spawned spawned =
      spawn(arguments, extra_environment, error_log ? ErrorStream::File : ErrorStream::Inherited,
            error_log.value_or(std::filesystem::path()));
  m_pid = spawned.pid;
  ::close(spawned.errors);
  try {
    m_port = read_port(spawned.output);
  } catch (...) {
    ::close(spawned.output);
    // The destructor does not run when a constructor throws, so the child has to be killed and
    // reaped here.
    kill_hard();
    throw;
  }
  // Nothing more is read from standard output; closing it must not trouble the daemon.
  ::close(spawned.output);
}

DaemonProcess::~DaemonProcess() {
  if (m_pid > 0)
    kill_hard();
}

std::unique_ptr<httplib::Client> DaemonProcess::client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
  client->set_read_timeout(20, 0);
  client->set_write_timeout(20, 0);
  return client;
}

// The guard matters because kill treats 0 and negative ids as groups of processes: -1 would signal
// every process the user may signal. Resetting m_pid after the wait makes a second call harmless
// and keeps a reused id from being hit.
void DaemonProcess::kill_hard() {
  if (m_pid <= 0)
    return;
  ::kill(m_pid, SIGKILL);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

// Waits without a time limit for the child to end. The answer is -1 when it was already stopped or
// when a signal ended it.
int DaemonProcess::stop() {
  if (m_pid <= 0)
    return -1;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

nlohmann::ordered_json as_stored(nlohmann::ordered_json super_source) {
  if (super_source.contains("border") && super_source["border"].is_null())
    super_source.erase("border");
  return super_source;
}

// A list is handled by calling itself on each record. Borders are removed at both levels, from the
// record and from its boxes; a value that is neither list nor object comes back unchanged.
nlohmann::ordered_json without_look(nlohmann::ordered_json super_sources) {
  if (super_sources.is_array()) {
    for (auto &record : super_sources)
      record = without_look(record);
    return super_sources;
  }
  if (!super_sources.is_object())
    return super_sources;
  super_sources.erase("art");
  super_sources.erase("border");
  if (super_sources.contains("boxes")) {
    for (auto &box : super_sources["boxes"])
      box.erase("border");
  }
  return super_sources;
}

// The HTTP status is not looked at, so an error answer with a JSON body is returned like any
// other; a body that is not JSON makes parse throw.
nlohmann::ordered_json body_of(const httplib::Result &result) {
  if (!result)
    throw std::runtime_error("no answer: " + httplib::to_string(result.error()));
  return nlohmann::ordered_json::parse(result->body);
}

std::string box_json(int id, bool enabled, int source, int x, int y, int size) {
  std::ostringstream text;
  text << R"({"id":)" << id << R"(,"enabled":)" << (enabled ? "true" : "false") << R"(,"source":)" << source
       << R"(,"x":)" << x << R"(,"y":)" << y << R"(,"size":)" << size
       << R"(,"cropTop":0,"cropRight":0,"cropBottom":0,"cropLeft":0})";
  return text.str();
}

// Different shifts give distinguishable layouts. With 150, box 0 has x -650, box 1 has y 300 and
// box 3 has size 450, as the remainder keeps the size between 301 and 499; box 2 stays put.
std::string layout_json(int shift) {
  return R"({"id":0,"boxes":[)" + box_json(0, true, 1, -800 + shift, 450, 500) + "," +
         box_json(1, true, 2, 800, 450 - shift, 500) + "," + box_json(2, false, 3, -800, -450, 500) + "," +
         box_json(3, true, 4, 800, -450, 400 + shift % 100) + "]}";
}

std::size_t thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The name with its colon is 8 characters long; stoul skips the blanks before the number.
    if (line.starts_with("Threads:"))
      return std::stoul(line.substr(8));
  }
  throw std::runtime_error("no Threads for process " + std::to_string(pid));
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string file_text(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool wait_for(std::chrono::milliseconds limit, const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last question after the limit catches a condition that came true during the final sleep,
  // and means a limit of 0 still asks once.
  return done();
}

} // namespace isoquad::daemon::testing
