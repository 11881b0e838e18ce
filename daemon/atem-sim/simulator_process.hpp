/*
 * Starts the simulator with its standard output on a pipe and learns the port from the first line
 * it prints. The constructor waits for that line, so port() is final once the object exists, and
 * the pipe stays open until kill_now() or the destructor.
 */
#pragma once

// Test helper: one isoquad-atem-sim process on a loopback port, for the tests that talk to it
// over real UDP.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace isoquad::atem_sim {

// One isoquad-atem-sim process; killed when the object goes.
class SimulatorProcess {
public:
  SimulatorProcess(const std::string &binary, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), binary);
    std::vector<char *> argv;
    // The pointers lead into the strings of `arguments`, so they are taken after the insert, which
    // can move the strings.
    for (auto &argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, fgets() returns at end of file if the
    // process exits without printing.
    close(pipe_ends[1]);
    if (spawned != 0) {
      m_pid = -1;
      close(pipe_ends[0]);
      return;
    }
    // "isoquad-atem-sim listening on 127.0.0.1:PORT (...)"
    m_output = fdopen(pipe_ends[0], "r");
    char line[256] = {};
    if (m_output != nullptr && std::fgets(line, sizeof line, m_output) != nullptr) {
      const std::string text(line);
      const auto colon = text.find(':');
      if (text.starts_with("isoquad-atem-sim listening on") && colon != std::string::npos) {
        // stoi() stops at the first character that is no digit, so the text after the port does no
        // harm.
        m_port = static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
      }
    }
  }
  ~SimulatorProcess() { kill_now(); }
  SimulatorProcess(const SimulatorProcess &) = delete;
  SimulatorProcess &operator=(const SimulatorProcess &) = delete;

  void kill_now() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      // Reaps the process so no zombie is left; the -1 makes a second call, as from the
      // destructor, do nothing.
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
    if (m_output != nullptr) {
      std::fclose(m_output);
      m_output = nullptr;
    }
  }

  // 0 when the program did not start listening.
  [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
  pid_t m_pid = -1;
  std::FILE *m_output = nullptr;
  std::uint16_t m_port = 0;
};

} // namespace isoquad::atem_sim
