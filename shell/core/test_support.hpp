#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/application.hpp"

namespace isoquad::shell::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir();

  const std::filesystem::path &path() const { return m_path; }
  std::filesystem::path operator/(const std::filesystem::path &relative) const { return m_path / relative; }

private:
  std::filesystem::path m_path;
};

void write_file(const std::filesystem::path &path, const std::string &contents);
std::string read_file(const std::filesystem::path &path);

/// Records what the core asks of the application; `fail_install` makes the next menu installations fail.
class FakeApplication : public Application {
public:
  Status install_menu(const MenuBar &menu) override;
  void exit(int status) override { m_exits.push_back(status); }
  void emit(std::string_view event, const nlohmann::json &payload) override {
    m_events.emplace_back(std::string(event), payload);
  }

  std::optional<std::string> fail_install;
  std::vector<MenuBar> m_installed;
  std::vector<int> m_exits;
  std::vector<std::pair<std::string, nlohmann::json>> m_events;
};

/// The labels of the "Open Recent" submenu of `menu`, with "(disabled)" after disabled ones.
std::vector<std::string> open_recent_labels(const MenuBar &menu);

} // namespace isoquad::shell::testing
