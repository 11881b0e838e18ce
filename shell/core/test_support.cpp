/*
 * Gives the tests real folders and files to work on and a fake application that remembers the
 * menus it is given. A folder or file that cannot be made throws, so a test stops there instead of
 * checking against a half-made state.
 */
#include "shell/core/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace isoquad::shell::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "isoquad-test-XXXXXX").string();
  // The call replaces the X characters in the buffer itself, so pattern holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  m_path = pattern;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
}

void write_file(const std::filesystem::path &path, const std::string &contents) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << contents;
  if (!stream) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

Status FakeApplication::install_menu(const MenuBar &menu) {
  // A refused menu is not recorded, so m_installed lists only the successful installations.
  if (fail_install) {
    return Status::failure(*fail_install);
  }
  m_installed.push_back(menu);
  return Status::success();
}

std::vector<std::string> open_recent_labels(const MenuBar &menu) {
  std::vector<std::string> labels;
  for (const MenuEntry &top : menu.submenus) {
    for (const MenuEntry &entry : top.children) {
      if (entry.kind == MenuEntryKind::Submenu && entry.label == "Open Recent") {
        for (const MenuEntry &item : entry.children) {
          labels.push_back(item.enabled ? item.label : item.label + " (disabled)");
        }
      }
    }
  }
  return labels;
}

} // namespace isoquad::shell::testing
