/*
 * Checks daemon_environment as a plain list transformation, then starts a real child process
 * through launch_daemon and judges it from outside. What the child saw comes back in a report file
 * beside the settings path, which wait_for_report polls for and parse_report turns into a map. The
 * fixture sets process-wide environment variables before a launch and removes them afterwards.
 * Reaping and closed pipes are checked through /proc, so the tests rely on Linux.
 */
#include "shell/core/daemon_launch.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/test_support.hpp"

namespace isoquad::shell {
namespace {

using ::testing::ElementsAre;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A directory, not a file: launch_daemon looks for isoquad-daemon inside the folder it is given.
const std::filesystem::path FAKE_DAEMON_DIR = ISOQUAD_FAKE_DAEMON_DIR;

// An entry is dropped only if the text before its '=' is exactly one of the two names. A longer
// name at either end stays, and so does a bare ISOQUAD_DATA_DIR without '='. Survivors keep their
// order and the new values come last, which ElementsAre checks by position.
TEST(DaemonEnvironment, AddsTheTwoPathsAndReplacesVariablesOfTheSameName) {
  const std::vector<std::string> current{"PATH=/usr/bin",
                                         "ISOQUAD_DATA_DIR=/stale",
                                         "ISOQUAD_DATA_DIR_X=keep",
                                         "ISOQUAD_SETTINGS_PATH=/stale.json",
                                         "X_ISOQUAD_DATA_DIR=keep",
                                         "ISOQUAD_DATA_DIR",
                                         "EMPTY="};
  EXPECT_THAT(daemon_environment(current, "/data dir/presets", "/data dir/settings.json"),
              ElementsAre("PATH=/usr/bin", "ISOQUAD_DATA_DIR_X=keep", "X_ISOQUAD_DATA_DIR=keep",
                          "ISOQUAD_DATA_DIR", "EMPTY=", "ISOQUAD_DATA_DIR=/data dir/presets",
                          "ISOQUAD_SETTINGS_PATH=/data dir/settings.json"));
}

std::map<std::string, std::string> parse_report(const std::string &text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    // Splits at the first '=', so a value may contain more of them. A line without one maps to
    // itself, because npos + 1 wraps to 0. A repeated key keeps its last value.
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Waits for the fake daemon's report, which it renames into place once complete.
std::map<std::string, std::string> wait_for_report(const std::filesystem::path &report,
                                                   std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(report)) {
      return parse_report(read_file(report));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An empty map means the time ran out; callers assert on that before they use at(), which would
  // throw.
  return {};
}

// A zombie keeps its /proc entry until its parent reaps it, so this turns true only after the
// reaping, not at the mere exit.
bool process_is_gone(const std::string &pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!std::filesystem::exists("/proc/" + pid)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The iterator's own descriptor on /proc/self/fd is counted too. It adds the same amount to each
// call, so two counts can be compared, but one count alone is not exact.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

class DaemonLaunchTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Same-named variables of the application are replaced, others are inherited.
    ::setenv("ISOQUAD_DATA_DIR", "/stale/presets", 1);
    ::setenv("ISOQUAD_SETTINGS_PATH", "/stale/settings.json", 1);
    ::setenv("FAKE_DAEMON_INHERITED", "from the application", 1);
    std::filesystem::create_directories(m_data_dir);
  }
  void TearDown() override {
    for (const char *name :
         {"ISOQUAD_DATA_DIR", "ISOQUAD_SETTINGS_PATH", "FAKE_DAEMON_INHERITED", "FAKE_DAEMON_FLOOD_BYTES"}) {
      ::unsetenv(name);
    }
  }

  // Declared first because the paths below are built from it, and members are initialised in
  // declaration order.
  TempDir m_temp;
  // The space and the UTF-8 bytes of "été" show that paths reach the daemon without splitting or
  // re-encoding.
  std::filesystem::path m_data_dir = m_temp / "Data Dir \xC3\xA9t\xC3\xA9/com.isoquad.desktop";
  std::filesystem::path m_presets = m_data_dir / "presets";
  std::filesystem::path m_settings = m_data_dir / "settings.json";
};

TEST_F(DaemonLaunchTest, StartsTheDaemonBesideTheExecutableWithItsEnvironmentAndNoArguments) {
  // Counted before the launch, as the baseline for the leak check at the end.
  const std::size_t descriptors_before = open_descriptors();
  const Status status = launch_daemon(FAKE_DAEMON_DIR, m_presets, m_settings);
  ASSERT_TRUE(status.ok()) << status.error().message;

  const auto report = wait_for_report(m_settings.string() + ".report", std::chrono::seconds(30));
  ASSERT_FALSE(report.empty()) << "the fake daemon did not report";
  // A count of 1 is the program name alone.
  EXPECT_EQ(report.at("argc"), "1");
  EXPECT_EQ(report.at("ISOQUAD_DATA_DIR"), m_presets.string());
  EXPECT_EQ(report.at("ISOQUAD_SETTINGS_PATH"), m_settings.string());
  EXPECT_EQ(report.at("FAKE_DAEMON_INHERITED"), "from the application");
  EXPECT_EQ(report.at("stdin"), "eof");
  // The shell creates neither the presets folder nor the settings file.
  EXPECT_FALSE(std::filesystem::exists(m_presets));
  EXPECT_FALSE(std::filesystem::exists(m_settings));

  // Reaped without a handle: no zombie is left and every pipe end is closed again.
  EXPECT_TRUE(process_is_gone(report.at("pid"), std::chrono::seconds(30)));
  // The descriptors may close slightly after the process has gone, so the count gets up to ten
  // seconds to settle before the final comparison.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open_descriptors() != descriptors_before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(open_descriptors(), descriptors_before);
}

// The flood is 50 * 1024 * 1024 = 52,428,800 bytes, far beyond what a pipe buffers. If the output
// were piped and nobody drained it, the daemon would block in a write and never finish its report,
// and the wait would time out.
TEST_F(DaemonLaunchTest, ADaemonWritingAGreatDealNeverBlocks) {
  ::setenv("FAKE_DAEMON_FLOOD_BYTES", std::to_string(50 * 1024 * 1024).c_str(), 1);
  const Status status = launch_daemon(FAKE_DAEMON_DIR, m_presets, m_settings);
  ASSERT_TRUE(status.ok()) << status.error().message;
  const auto report = wait_for_report(m_settings.string() + ".report", std::chrono::seconds(120));
  ASSERT_FALSE(report.empty()) << "the fake daemon stalled on its output";
  EXPECT_EQ(report.at("flooded"), "yes");
}

TEST_F(DaemonLaunchTest, AMissingOrUnusableExecutableFailsWithTheSystemsText) {
  TempDir empty;
  const Status missing = launch_daemon(empty.path(), m_presets, m_settings);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "cannot start " + (empty / "isoquad-daemon").string() + ": No such file or directory");

  // Without any execute bit even root may not run it.
  TempDir not_executable;
  // The script itself is valid, so the missing execute permission is the one reason for the
  // failure.
  write_file(not_executable / "isoquad-daemon", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(not_executable / "isoquad-daemon",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const Status denied = launch_daemon(not_executable.path(), m_presets, m_settings);
  ASSERT_FALSE(denied.ok());
  EXPECT_THAT(denied.error().message, ::testing::EndsWith(": Permission denied"));

  // A directory of the right name cannot be executed either; just the failure is checked here, not
  // its text.
  TempDir folder;
  std::filesystem::create_directory(folder / "isoquad-daemon");
  EXPECT_FALSE(launch_daemon(folder.path(), m_presets, m_settings).ok());

  // No search path: a daemon elsewhere on PATH is not used.
  const char *path = std::getenv("PATH");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = path == nullptr ? "" : path;
  ::setenv("PATH", FAKE_DAEMON_DIR.c_str(), 1);
  EXPECT_FALSE(launch_daemon(empty.path(), m_presets, m_settings).ok());
  ::setenv("PATH", saved.c_str(), 1);
}

} // namespace
} // namespace isoquad::shell
