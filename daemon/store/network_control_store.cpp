/*
 * Keeps the network control settings and the access keys in memory and in one JSON file. load
 * fills the memory once at the start; each later change builds the new state, writes the whole
 * file and only then takes the state over, all under m_mutex. A key's text is handed out once by
 * create_key and kept only as a hash, which verify compares with the hash of what a client
 * presents. Times of last use are the exception to writing first: they change in memory and reach
 * the file later.
 */
#include "store/network_control_store.hpp"

#include "model/json_fields.hpp"
#include "model/validation.hpp"
#include "store/atomic_file.hpp"
#include "store/identity.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace isoquad::daemon {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto USE_WRITE_INTERVAL = std::chrono::minutes(1);
constexpr std::size_t KEY_BYTES = 32;

// The 32 random bytes are 256 bits: 42 characters take 252 of them, and the last 4 bits are padded
// with two zeros into a 43rd, all after the prefix.
Result<std::string> random_key() {
  std::array<unsigned char, KEY_BYTES> bytes{};
  if (Status filled = fill_random(bytes); !filled.ok())
    return Error{"cannot make an access key: " + filled.error().message};
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string key(ACCESS_KEY_PREFIX);
  // Base64url without padding: 6 bits a character.
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const unsigned char byte : bytes) {
    // Old bits drop off the top of the 32-bit buffer, but at most 12 are unread at a time, so none
    // is lost before use.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      key += ALPHABET[(buffer >> bits) & 0x3f];
    }
  }
  if (bits > 0)
    key += ALPHABET[(buffer << (6 - bits)) & 0x3f];
  return key;
}

// Counts UTF-8 characters rather than bytes by skipping continuation bytes, which have the form
// 10xxxxxx: "é" takes two bytes and counts as one.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

// Two lower-case digits per byte make 64 characters for SHA-256. Equal texts give equal strings,
// which is what lets verify recognise a key from its hash.
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr std::string_view HEX = "0123456789abcdef";
  std::string hex;
  for (unsigned int index = 0; index < length; ++index) {
    hex += HEX[digest[index] >> 4];
    hex += HEX[digest[index] & 0x0f];
  }
  return hex;
}

NetworkControlStore::NetworkControlStore(std::filesystem::path file) : m_file(std::move(file)) {}

// Writes the times of last use that verify has so far kept only in memory; a destructor has no way
// to report a failure.
NetworkControlStore::~NetworkControlStore() {
  std::lock_guard lock(m_mutex);
  if (m_use_unwritten)
    (void)write_locked(m_settings, m_keys);
}

// Answers a warning for the operator, or nothing when all went well. It appends to m_keys, so it
// must run only once.
std::optional<std::string> NetworkControlStore::load() {
  std::lock_guard lock(m_mutex);
  // Earlier versions wrote the file readable by every user; what lets control surfaces in is this
  // user's alone.
  std::error_code ec;
  using std::filesystem::perms;
  if (const auto status = std::filesystem::status(m_file, ec);
      !ec && (status.permissions() & (perms::group_all | perms::others_all)) != perms::none) {
    std::filesystem::permissions(m_file, perms::owner_read | perms::owner_write, ec);
    if (ec)
      return "cannot make " + m_file.string() + " readable by its user only: " + ec.message() +
             "; network control stays off";
  }
  auto read = read_json_file(m_file);
  if (!read)
    return read.error().message + "; network control stays off";
  // With no file yet, the default settings and an empty key list stand, and that is no cause for a
  // warning.
  if (!*read)
    return std::nullopt;
  const Json &json = **read;
  if (!json.is_object())
    return m_file.string() + " does not hold an object; network control stays off";
  // The settings are parsed before the keys, so a file with bad settings brings in no key either.
  if (const Json *settings = fields::given(json, "settings"); settings != nullptr) {
    auto parsed = network_settings_from_json(*settings, "settings");
    if (!parsed)
      return m_file.string() + ": " + parsed.error().message + "; network control stays off";
    m_settings = *parsed;
  }
  if (const Json *keys = fields::given(json, "accessKeys"); keys != nullptr && keys->is_array()) {
    for (const Json &key : *keys) {
      // An entry without a text id and hash is passed over, since it could be neither verified nor
      // revoked; the other keys still load.
      if (!key.is_object() || !key.contains("id") || !key.contains("hash") || !key["id"].is_string() ||
          !key["hash"].is_string())
        continue;
      StoredKey stored;
      stored.info.id = key["id"];
      stored.info.name = key.value("name", "");
      stored.info.created_at = key.value("createdAt", "");
      if (key.contains("lastUsedAt") && key["lastUsedAt"].is_string())
        stored.info.last_used_at = key["lastUsedAt"].get<std::string>();
      stored.hash = key["hash"];
      // Counts the load as the last write, so the first use is written at once only if it comes a
      // minute or more later.
      stored.written_use = Clock::now();
      m_keys.push_back(std::move(stored));
    }
  }
  return std::nullopt;
}

NetworkSettings NetworkControlStore::settings() const {
  std::lock_guard lock(m_mutex);
  return m_settings;
}

Status NetworkControlStore::set_settings(const NetworkSettings &settings) {
  std::lock_guard lock(m_mutex);
  // Writing comes first, so after a failure the settings in memory stay as they were.
  if (Status failure = write_locked(settings, m_keys); !failure.ok())
    return failure;
  m_settings = settings;
  // The file just written holds the latest uses of all keys too, so nothing is left for the
  // destructor.
  m_use_unwritten = false;
  return Status::success();
}

Result<NewAccessKey> NetworkControlStore::create_key(const std::string &name) {
  const std::string trimmed = trim(name);
  if (trimmed.empty())
    return Error{"name must not be empty"};
  if (characters(trimmed) > MAX_ACCESS_KEY_NAME_CHARACTERS)
    return Error{"name must be at most " + std::to_string(MAX_ACCESS_KEY_NAME_CHARACTERS) + " characters"};
  auto key = random_key();
  if (!key)
    return key.error();
  // The lock is held from the limit check until the new list is in place, so two callers cannot
  // both take the last free slot.
  std::lock_guard lock(m_mutex);
  if (m_keys.size() >= MAX_ACCESS_KEYS)
    return Error{"there are " + std::to_string(MAX_ACCESS_KEYS) + " access keys already; revoke one first"};
  StoredKey stored;
  stored.info.id = new_uuid_v4();
  stored.info.name = trimmed;
  stored.info.created_at = now_iso8601();
  stored.hash = sha256_hex(*key);
  stored.written_use = Clock::now();
  // The key is added to a copy, so a failed write leaves m_keys without a key whose text the
  // caller never received.
  std::vector<StoredKey> keys = m_keys;
  keys.push_back(stored);
  if (Status failure = write_locked(m_settings, keys); !failure.ok())
    return failure.error();
  m_keys = std::move(keys);
  m_use_unwritten = false;
  return NewAccessKey{stored.info, *key};
}

std::vector<AccessKeyInfo> NetworkControlStore::keys() const {
  std::lock_guard lock(m_mutex);
  std::vector<AccessKeyInfo> infos;
  for (const StoredKey &key : m_keys)
    infos.push_back(key.info);
  return infos;
}

Result<bool> NetworkControlStore::revoke_key(const std::string &id) {
  std::lock_guard lock(m_mutex);
  std::vector<StoredKey> keys = m_keys;
  const auto removed = std::erase_if(keys, [&id](const StoredKey &key) { return key.info.id == id; });
  // An unknown id answers false and leaves the file untouched.
  if (removed == 0)
    return false;
  if (Status failure = write_locked(m_settings, keys); !failure.ok())
    return failure.error();
  m_keys = std::move(keys);
  m_use_unwritten = false;
  return true;
}

std::optional<std::string> NetworkControlStore::verify(std::string_view presented) {
  const std::string hash = sha256_hex(presented);
  std::lock_guard lock(m_mutex);
  // Every stored hash is compared, whichever matches: the time taken says nothing about which.
  StoredKey *match = nullptr;
  for (StoredKey &key : m_keys) {
    // The lengths are compared first because CRYPTO_memcmp reads hash.size() bytes from both
    // sides.
    const bool same =
        key.hash.size() == hash.size() && CRYPTO_memcmp(key.hash.data(), hash.data(), hash.size()) == 0;
    if (same)
      match = &key;
  }
  if (match == nullptr)
    return std::nullopt;
  match->info.last_used_at = now_iso8601();
  const Clock::time_point now = Clock::now();
  m_use_unwritten = true;
  // Limits how often use alone writes the file, to once a minute for each key. A key loaded at 0 s
  // and used at 20 s changes only in memory; a use at 65 s writes the file.
  if (now - match->written_use >= USE_WRITE_INTERVAL) {
    match->written_use = now;
    // A failed write loses only when the key was last used; the next use tries again.
    if (write_locked(m_settings, m_keys).ok())
      m_use_unwritten = false;
    else
      match->written_use = now - USE_WRITE_INTERVAL;
  }
  return match->info.id;
}

// Takes no lock itself: the caller must hold m_mutex. The state comes in as arguments so that
// callers can write a new version before adopting it.
Status NetworkControlStore::write_locked(const NetworkSettings &settings,
                                         const std::vector<StoredKey> &keys) const {
  Json stored_keys = Json::array();
  for (const StoredKey &key : keys) {
    Json item = Json::object();
    item["id"] = key.info.id;
    item["name"] = key.info.name;
    item["createdAt"] = key.info.created_at;
    // A key not yet used gets null, which load reads back as no time at all.
    item["lastUsedAt"] = key.info.last_used_at ? Json(*key.info.last_used_at) : Json(nullptr);
    item["hash"] = key.hash;
    stored_keys.push_back(std::move(item));
  }
  Json json = Json::object();
  json["settings"] = to_json(settings);
  json["accessKeys"] = std::move(stored_keys);
  return write_file_atomically(m_file, json.dump(2) + "\n", FileAccess::OwnerOnly);
}

} // namespace isoquad::daemon
