#pragma once

// The preset library: every record, in library order, in one file `library.json` inside the
// presets directory. One file keeps the order and the records in a single atomic write, so a
// crash can never leave an order that names a missing preset or a preset outside the order.
// All reads are served from memory; every change is written to disk before it is acknowledged,
// and memory changes only after the write succeeded.

#include "common/change_signal.hpp"
#include "common/result.hpp"
#include "model/records.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace isoquad::daemon {

class PresetStore {
public:
  explicit PresetStore(std::filesystem::path directory);

  /// Reads the library. A missing file is an empty library. An unreadable file, or one with
  /// records that do not parse, is moved aside (kept, never overwritten) and the records that
  /// do parse are kept; the answer says what happened, for the log.
  [[nodiscard]] std::optional<std::string> load();

  /// Summaries of the library, in order, as the JSON text the list answers with.
  [[nodiscard]] std::shared_ptr<const std::string> summaries_text() const;
  [[nodiscard]] std::vector<PresetRecord> all() const;
  [[nodiscard]] std::optional<PresetRecord> find(const std::string &id) const;

  /// Puts a new record at the front of the library.
  [[nodiscard]] Status insert_front(const PresetRecord &record);
  /// Replaces the record with the same id where it stands; absent when there is none.
  using Change = std::function<void(PresetRecord &)>;
  [[nodiscard]] Result<std::optional<PresetRecord>> update(const std::string &id, const Change &change);
  /// Answers whether there was such a record.
  [[nodiscard]] Result<bool> remove(const std::string &id);
  /// The given records, in the given order, become the whole library.
  [[nodiscard]] Status replace_all(std::vector<PresetRecord> records);

  [[nodiscard]] const std::filesystem::path &file() const { return m_file; }

  /// Counts the changes since the library was loaded: a reader that saw one revision knows
  /// whether it has seen the latest.
  [[nodiscard]] std::uint64_t revision() const;
  /// The one listener told of every change, after it is written (see ChangeSignal).
  void listen(std::function<void()> listener) { m_changed.listen(std::move(listener)); }

private:
  [[nodiscard]] Status commit(std::vector<PresetRecord> records);

  std::filesystem::path m_file;
  mutable std::mutex m_mutex;
  std::vector<PresetRecord> m_records;
  std::shared_ptr<const std::string> m_summaries;
  std::uint64_t m_revision = 0;
  ChangeSignal m_changed;
};

} // namespace isoquad::daemon
