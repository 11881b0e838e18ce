#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace isoquad::shell::gtk {

/// Reads a whole file as UTF-8 text; fails with the system's text or when the bytes are not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path &path);

/// Replaces `path` with `contents` so that a crash leaves either the old file or the new one: a
/// temporary file beside it is written, flushed to disk and renamed over it.
Status write_text_file_atomically(const std::filesystem::path &path, std::string_view contents);

} // namespace isoquad::shell::gtk
