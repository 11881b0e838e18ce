/*
 * Maintains a list of recent paths in memory, in a JSON store and in the application's menu. A
 * loaded list is handed to the state object; a recording then changes the list, rewrites the store
 * from it and installs a menu built from it, in that order and under the state's mutex. Loading
 * accepts more than recording keeps, so a long stored list is trimmed only by the next recording.
 * File errors come back as a Status when writing, but turn into an empty list when reading.
 */
#include "shell/core/recent_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace isoquad::shell {

namespace {

// Bytes from 0x20 up, apart from the quotation mark and the backslash, are copied unchanged. The
// control test uses the unsigned byte because a plain char may be signed: 0xC3, the first byte of
// a two-byte UTF-8 character, would then be negative and be taken for a control character.
void append_json_string(std::string &out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    switch (character) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out.push_back(HEX[byte >> 4]);
        out.push_back(HEX[byte & 0x0f]);
      } else {
        out.push_back(character);
      }
    }
  }
  out.push_back('"');
}

std::string system_error_text(int error_number) { return std::system_category().message(error_number); }

// Truncates and rewrites the store in place: the file keeps its identity, as the store's readers expect.
Status write_store(const std::filesystem::path &store_path, const std::string &contents) {
  const int descriptor = ::open(store_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    return Status::failure(system_error_text(errno));
  }
  std::size_t written = 0;
  // One write may take only part of the bytes, so the loop goes on from where the last one
  // stopped.
  while (written < contents.size()) {
    const ssize_t result = ::write(descriptor, contents.data() + written, contents.size() - written);
    if (result < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Closing may overwrite errno, so the cause of the failed write is kept first.
      const int error_number = errno;
      ::close(descriptor);
      return Status::failure(system_error_text(error_number));
    }
    written += static_cast<std::size_t>(result);
  }
  // An interrupted close counts as success, since Linux has already released the descriptor by
  // then.
  if (::close(descriptor) != 0 && errno != EINTR) {
    return Status::failure(system_error_text(errno));
  }
  return Status::success();
}

} // namespace

RecentFilesState::RecentFilesState(std::filesystem::path store_path, std::vector<std::string> entries)
    : m_store_path(std::move(store_path)), m_entries(std::move(entries)) {}

std::vector<std::string> RecentFilesState::entries() const {
  const std::lock_guard lock(m_mutex);
  return m_entries;
}

std::optional<std::string> RecentFilesState::entry(std::uint64_t index) const {
  const std::lock_guard lock(m_mutex);
  // The full 64-bit index is compared before it is narrowed.
  if (index >= m_entries.size()) {
    return std::nullopt;
  }
  return m_entries[static_cast<std::size_t>(index)];
}

std::vector<std::string> load_recent_files(const std::filesystem::path &store_path) {
  std::string text;
  try {
    std::ifstream stream(store_path, std::ios::binary);
    if (!stream) {
      return {};
    }
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (stream.bad()) {
      return {};
    }
  } catch (const std::exception &) {
    // A read error (a folder in the store's place, an I/O failure) is an unreadable store.
    return {};
  }
  // The parser rejects ill-formed UTF-8 inside strings and elsewhere, which covers "not valid UTF-8".
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  // With exceptions turned off, a syntax error comes back as a discarded value rather than being
  // thrown.
  if (document.is_discarded() || !document.is_array()) {
    return {};
  }
  std::vector<std::string> entries;
  entries.reserve(document.size());
  for (const nlohmann::json &element : document) {
    if (!element.is_string()) {
      return {};
    }
    entries.push_back(element.get<std::string>());
  }
  return entries;
}

std::string serialise_recent_files(std::span<const std::string> entries) {
  if (entries.empty()) {
    return "[]";
  }
  std::string out = "[\n";
  for (std::size_t index = 0; index < entries.size(); ++index) {
    out += "  ";
    append_json_string(out, entries[index]);
    out += index + 1 < entries.size() ? ",\n" : "\n";
  }
  out += "]";
  return out;
}

Status record_recent_file(MenuInstaller &installer, RecentFilesState &state, std::string_view path) {
  const std::lock_guard lock(state.m_mutex);

  // Built aside and swapped in, so a failure cannot leave a half-updated list behind.
  std::vector<std::string> updated;
  updated.reserve(std::min(state.m_entries.size() + 1, RECENT_FILES_LIMIT));
  updated.emplace_back(path);
  for (const std::string &entry : state.m_entries) {
    if (updated.size() == RECENT_FILES_LIMIT) {
      break;
    }
    // Every older copy of the path is dropped, while duplicates of other paths stay and count
    // towards the limit.
    if (entry != path) {
      updated.push_back(entry);
    }
  }
  state.m_entries.swap(updated);

  if (Status written = write_store(state.m_store_path, serialise_recent_files(state.m_entries));
      !written.ok()) {
    return written;
  }
  return installer.install_menu(build_menu(state.m_entries));
}

std::optional<std::string> get_most_recent_file(const RecentFilesState &state) {
  const std::lock_guard lock(state.m_mutex);
  for (const std::string &entry : state.m_entries) {
    std::error_code error;
    // A missing path or a failed lookup sets the error code and yields a type that is not a
    // regular file, so the search moves on without throwing.
    if (std::filesystem::is_regular_file(std::filesystem::status(entry, error))) {
      return entry;
    }
  }
  return std::nullopt;
}

} // namespace isoquad::shell
