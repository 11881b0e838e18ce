#include "shell/core/daemon_launch.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace isoquad::shell {

namespace {

std::string system_error_text(int error_number) { return std::system_category().message(error_number); }

bool has_name(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// Owns the descriptors until they are handed to their threads, so every early return closes them.
class Pipe {
public:
  Pipe() = default;
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }

  [[nodiscard]] int open() {
    // Close-on-exec keeps the parent's ends out of the child; the spawn's dup2 clears the flag on the
    // child's copies.
    return ::pipe2(m_fds.data(), O_CLOEXEC) == 0 ? 0 : errno;
  }
  int read_end() const { return m_fds[0]; }
  int write_end() const { return m_fds[1]; }
  int release_read() { return std::exchange(m_fds[0], -1); }
  void close_read() { close_end(m_fds[0]); }
  void close_write() { close_end(m_fds[1]); }

private:
  static void close_end(int &fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }

  std::array<int, 2> m_fds{-1, -1};
};

// Reads until the child closes its end, dropping every byte, so the child never blocks on a full pipe.
void drain_and_close(int fd) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0 || (count < 0 && errno == EINTR)) {
      continue;
    }
    break;
  }
  ::close(fd);
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Status check_executable(const std::filesystem::path &program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) {
    return Status::failure("cannot start " + program.string() + ": " + system_error_text(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return Status::failure("cannot start " + program.string() + ": " + system_error_text(EACCES));
  }
  if (::access(program.c_str(), X_OK) != 0) {
    return Status::failure("cannot start " + program.string() + ": " + system_error_text(errno));
  }
  return Status::success();
}

} // namespace

std::vector<std::string> daemon_environment(std::span<const std::string> current,
                                            const std::filesystem::path &presets_dir,
                                            const std::filesystem::path &settings_path) {
  std::vector<std::string> environment;
  environment.reserve(current.size() + 2);
  for (const std::string &entry : current) {
    if (!has_name(entry, DAEMON_DATA_DIR_VARIABLE) && !has_name(entry, DAEMON_SETTINGS_PATH_VARIABLE)) {
      environment.push_back(entry);
    }
  }
  environment.push_back(std::string(DAEMON_DATA_DIR_VARIABLE) + "=" + presets_dir.native());
  environment.push_back(std::string(DAEMON_SETTINGS_PATH_VARIABLE) + "=" + settings_path.native());
  return environment;
}

Status launch_daemon(const std::filesystem::path &executable_dir, const std::filesystem::path &presets_dir,
                     const std::filesystem::path &settings_path) {
  const std::filesystem::path program = executable_dir / DAEMON_EXECUTABLE_NAME;
  // Checked here because a vfork-based spawn may only learn of a missing file after it has returned.
  if (Status usable = check_executable(program); !usable.ok()) {
    return usable;
  }

  std::vector<std::string> current;
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    current.emplace_back(*entry);
  }
  std::vector<std::string> environment = daemon_environment(current, presets_dir, settings_path);
  std::vector<char *> envp;
  envp.reserve(environment.size() + 1);
  for (std::string &entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string program_text = program.native();
  std::array<char *, 2> argv{program_text.data(), nullptr};

  Pipe input;
  Pipe output;
  Pipe error_output;
  for (Pipe *pipe : {&input, &output, &error_output}) {
    if (const int failure = pipe->open(); failure != 0) {
      return Status::failure("cannot start " + program.string() + ": " + system_error_text(failure));
    }
  }

  // The readers start before the child so that a thread that cannot be created fails the launch
  // before anything runs; they see end-of-file once the child and this function have closed the write ends.
  try {
    const int output_fd = output.read_end();
    const int error_fd = error_output.read_end();
    std::thread(drain_and_close, output_fd).detach();
    output.release_read();
    std::thread(drain_and_close, error_fd).detach();
    error_output.release_read();
  } catch (const std::system_error &failure) {
    return Status::failure("cannot start " + program.string() + ": " + failure.what());
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read_end(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error_output.write_end(), STDERR_FILENO);

  // The daemon starts with default signal handling whatever the application has set for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Closing our ends here (also by the destructors on failure) gives the child end-of-input at once and
  // leaves the readers' pipes to the child alone.
  input.close_write();
  output.close_write();
  error_output.close_write();
  if (spawned != 0) {
    return Status::failure("cannot start " + program.string() + ": " + system_error_text(spawned));
  }
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error &) {
    // Without a reaper the ended daemon stays a zombie until the application exits; it still ran.
  }
  return Status::success();
}

} // namespace isoquad::shell
