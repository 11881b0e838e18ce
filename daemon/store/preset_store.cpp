#include "store/preset_store.hpp"

#include "model/records_json.hpp"

#include "store/atomic_file.hpp"
#include "store/identity.hpp"

#include <algorithm>
#include <cstdio>

namespace isoquad::daemon {
namespace {

constexpr const char *LIBRARY_FILE_NAME = "library.json";

std::shared_ptr<const std::string> render_summaries(const std::vector<PresetRecord> &records) {
  Json list = Json::array();
  for (const PresetRecord &record : records)
    list.push_back(summary_json(record));
  return std::make_shared<const std::string>(list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string render_library(const std::vector<PresetRecord> &records) {
  Json presets = Json::array();
  for (const PresetRecord &record : records)
    presets.push_back(to_json(record));
  Json library = Json::object();
  library["schemaVersion"] = PRESET_SCHEMA_VERSION;
  library["presets"] = std::move(presets);
  return library.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace

PresetStore::PresetStore(std::filesystem::path directory)
    : m_file(std::move(directory) / LIBRARY_FILE_NAME), m_summaries(render_summaries({})) {}

std::optional<std::string> PresetStore::load() {
  std::lock_guard lock(m_mutex);
  if (std::filesystem::exists(m_file.parent_path()))
    remove_stale_temporaries(m_file);
  auto content = read_file(m_file);
  if (!content)
    return content.error().message;
  if (content->missing)
    return std::nullopt;

  std::vector<PresetRecord> records;
  std::vector<std::string> problems;
  try {
    const Json library = Json::parse(content->bytes);
    const auto presets = library.find("presets");
    if (!library.is_object() || presets == library.end() || !presets->is_array()) {
      problems.emplace_back("it holds no list of presets");
    } else {
      for (std::size_t index = 0; index < presets->size(); ++index) {
        auto record = preset_record_from_json((*presets)[index], "presets[" + std::to_string(index) + "]");
        const bool repeated =
            record && std::any_of(records.begin(), records.end(),
                                  [&](const PresetRecord &other) { return other.id == record->id; });
        if (!record)
          problems.push_back(record.error().message);
        else if (repeated)
          problems.push_back("presets[" + std::to_string(index) + "] repeats an id");
        else
          records.push_back(std::move(*record));
      }
    }
  } catch (const Json::exception &error) {
    problems.emplace_back(error.what());
  }

  m_records = std::move(records);
  m_summaries = render_summaries(m_records);
  if (problems.empty())
    return std::nullopt;

  // Keep the damaged file for the user; the next write replaces library.json with what was kept.
  const std::filesystem::path aside = m_file.string() + ".unreadable-" + now_iso8601();
  std::error_code ec;
  std::filesystem::rename(m_file, aside, ec);
  std::string report = m_file.string() + " was damaged (" + problems.front() + "); ";
  if (ec)
    return report + "it could not be moved aside (" + ec.message() + "), so it is left as it is";
  report +=
      "it was moved to " + aside.string() + "; " + std::to_string(m_records.size()) + " presets were kept";
  // Store what was kept at once, so that a restart does not start from an empty library.
  if (Status failure = commit(m_records); !failure.ok())
    report += ", but " + failure.error().message;
  return report;
}

std::shared_ptr<const std::string> PresetStore::summaries_text() const {
  std::lock_guard lock(m_mutex);
  return m_summaries;
}

std::vector<PresetRecord> PresetStore::all() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::optional<PresetRecord> PresetStore::find(const std::string &id) const {
  std::lock_guard lock(m_mutex);
  const auto found = std::find_if(m_records.begin(), m_records.end(),
                                  [&](const PresetRecord &record) { return record.id == id; });
  if (found == m_records.end())
    return std::nullopt;
  return *found;
}

Status PresetStore::insert_front(const PresetRecord &record) {
  std::lock_guard lock(m_mutex);
  std::vector<PresetRecord> records;
  records.reserve(m_records.size() + 1);
  records.push_back(record);
  records.insert(records.end(), m_records.begin(), m_records.end());
  return commit(std::move(records));
}

Result<std::optional<PresetRecord>> PresetStore::update(const std::string &id, const Change &change) {
  std::lock_guard lock(m_mutex);
  std::vector<PresetRecord> records = m_records;
  const auto found = std::find_if(records.begin(), records.end(),
                                  [&](const PresetRecord &record) { return record.id == id; });
  if (found == records.end())
    return std::optional<PresetRecord>{};
  change(*found);
  PresetRecord updated = *found;
  if (Status failure = commit(std::move(records)); !failure.ok())
    return failure.error();
  return std::optional<PresetRecord>{std::move(updated)};
}

Result<bool> PresetStore::remove(const std::string &id) {
  std::lock_guard lock(m_mutex);
  std::vector<PresetRecord> records = m_records;
  const auto kept = std::remove_if(records.begin(), records.end(),
                                   [&](const PresetRecord &record) { return record.id == id; });
  if (kept == records.end())
    return false;
  records.erase(kept, records.end());
  if (Status failure = commit(std::move(records)); !failure.ok())
    return failure.error();
  return true;
}

Status PresetStore::replace_all(std::vector<PresetRecord> records) {
  std::lock_guard lock(m_mutex);
  return commit(std::move(records));
}

Status PresetStore::commit(std::vector<PresetRecord> records) {
  if (Status failure = write_file_atomically(m_file, render_library(records)); !failure.ok())
    return failure;
  m_summaries = render_summaries(records);
  m_records = std::move(records);
  ++m_revision;
  m_changed();
  return Status::success();
}

std::uint64_t PresetStore::revision() const {
  std::lock_guard lock(m_mutex);
  return m_revision;
}

} // namespace isoquad::daemon
