#pragma once

// What lets control surfaces on other computers in: the network listener's settings and the
// access keys, in one file beside the settings (`network-control.json`), every write atomic.
// A key is random (256 bits), shown once when it is made and kept only as its SHA-256 hash; a
// presented key is compared with every stored hash in constant time. When a key was last used
// is kept in memory at once and written at most once a minute, so a busy control surface does
// not write the file on every press; a use not yet written goes with the next write, or when the
// store closes with the daemon, so no timer is needed to keep it.

#include "common/result.hpp"
#include "model/network.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::daemon {

struct AccessKeyInfo {
  std::string id;
  std::string name;
  std::string created_at;
  std::optional<std::string> last_used_at;
};

struct NewAccessKey {
  AccessKeyInfo info;
  /// The key itself: shown to the user this once.
  std::string key;
};

inline constexpr std::size_t MAX_ACCESS_KEYS = 100;
inline constexpr std::size_t MAX_ACCESS_KEY_NAME_CHARACTERS = 80;

class NetworkControlStore {
public:
  explicit NetworkControlStore(std::filesystem::path file);
  /// Writes a key's last use that is not written yet.
  ~NetworkControlStore();
  NetworkControlStore(const NetworkControlStore &) = delete;
  NetworkControlStore &operator=(const NetworkControlStore &) = delete;

  /// Reads the file; a missing one means network control is off and there are no keys. A file
  /// that cannot be read leaves both so, and the answer says why, for the log.
  [[nodiscard]] std::optional<std::string> load();

  [[nodiscard]] NetworkSettings settings() const;
  [[nodiscard]] Status set_settings(const NetworkSettings &settings);

  /// A new key named `name` (trimmed, not blank, at most 80 characters).
  [[nodiscard]] Result<NewAccessKey> create_key(const std::string &name);
  [[nodiscard]] std::vector<AccessKeyInfo> keys() const;
  /// Whether there was such a key.
  [[nodiscard]] Result<bool> revoke_key(const std::string &id);
  /// The id of the stored key that `presented` is, when it is one; its use is noted.
  [[nodiscard]] std::optional<std::string> verify(std::string_view presented);

  [[nodiscard]] const std::filesystem::path &file() const { return m_file; }

private:
  struct StoredKey {
    AccessKeyInfo info;
    std::string hash; // SHA-256 of the key, lower-case hexadecimal
    std::chrono::steady_clock::time_point written_use;
  };
  [[nodiscard]] Status write_locked(const NetworkSettings &settings,
                                    const std::vector<StoredKey> &keys) const;

  std::filesystem::path m_file;
  mutable std::mutex m_mutex;
  NetworkSettings m_settings;
  std::vector<StoredKey> m_keys;
  // A key was used since the file was last written.
  bool m_use_unwritten = false;
};

/// SHA-256 of `text`, lower-case hexadecimal.
[[nodiscard]] std::string sha256_hex(std::string_view text);

} // namespace isoquad::daemon
