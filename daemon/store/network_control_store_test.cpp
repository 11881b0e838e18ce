#include "store/network_control_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace isoquad::daemon {
namespace {

class Folder {
public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "isoquad-keys-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(m_path); }
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  [[nodiscard]] std::filesystem::path file() const { return m_path / "network-control.json"; }

private:
  std::filesystem::path m_path;
};

std::string text_of(const std::filesystem::path &path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(NetworkControlStore, HashesAreSha256) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(NetworkControlStore, KeysAreShownOnceStoredAsHashesAndRevocable) {
  Folder folder;
  NetworkControlStore store(folder.file());
  ASSERT_EQ(store.load(), std::nullopt);
  auto first = store.create_key("  Stream Deck  ");
  ASSERT_TRUE(first) << first.error().message;
  auto second = store.create_key("Cue laptop");
  ASSERT_TRUE(second);
  EXPECT_EQ(first->info.name, "Stream Deck");
  EXPECT_TRUE(first->key.starts_with("iqk_"));
  EXPECT_GE(first->key.size(), 4u + 43u) << "256 random bits";
  EXPECT_NE(first->key, second->key);

  // The file holds hashes, never the keys.
  const std::string stored = text_of(folder.file());
  EXPECT_EQ(stored.find(first->key), std::string::npos);
  EXPECT_EQ(stored.find(first->key.substr(4)), std::string::npos);
  EXPECT_NE(stored.find(sha256_hex(first->key)), std::string::npos);

  EXPECT_EQ(store.verify(first->key), first->info.id);
  EXPECT_EQ(store.verify(second->key), second->info.id);
  for (const std::string &wrong : {std::string(""), first->key + "x",
                                   first->key.substr(0, first->key.size() - 1), sha256_hex(first->key)})
    EXPECT_EQ(store.verify(wrong), std::nullopt) << wrong;
  EXPECT_TRUE(store.keys()[0].last_used_at.has_value()) << "its use was noted";

  // Another run of the daemon knows the keys; a revoked one is gone for good.
  NetworkControlStore again(folder.file());
  ASSERT_EQ(again.load(), std::nullopt);
  ASSERT_EQ(again.keys().size(), 2u);
  EXPECT_EQ(again.verify(second->key), second->info.id);
  ASSERT_TRUE(*again.revoke_key(first->info.id));
  EXPECT_FALSE(*again.revoke_key(first->info.id));
  EXPECT_EQ(again.verify(first->key), std::nullopt);
  NetworkControlStore third(folder.file());
  ASSERT_EQ(third.load(), std::nullopt);
  EXPECT_EQ(third.keys().size(), 1u);

  for (const char *bad : {"", "   "})
    EXPECT_EQ(store.create_key(bad).error().message, "name must not be empty");
  EXPECT_EQ(store.create_key(std::string(81, 'k')).error().message, "name must be at most 80 characters");
}

TEST(NetworkControlStore, ALastUseNotWrittenYetIsWrittenWhenTheStoreCloses) {
  Folder folder;
  std::string id;
  std::optional<std::string> used_at;
  {
    NetworkControlStore store(folder.file());
    auto made = store.create_key("Stream Deck");
    ASSERT_TRUE(made) << made.error().message;
    id = made->info.id;
    // Within a minute of the key's last write: noted in memory only, for now.
    ASSERT_EQ(store.verify(made->key), id);
    used_at = store.keys()[0].last_used_at;
    ASSERT_TRUE(used_at);
    NetworkControlStore meanwhile(folder.file());
    ASSERT_EQ(meanwhile.load(), std::nullopt);
    ASSERT_EQ(meanwhile.keys()[0].last_used_at, std::nullopt);
  }
  NetworkControlStore again(folder.file());
  ASSERT_EQ(again.load(), std::nullopt);
  ASSERT_EQ(again.keys().size(), 1u);
  EXPECT_EQ(again.keys()[0].last_used_at, used_at);
}

TEST(NetworkControlStore, SettingsSurviveARestartAndABrokenFileKeepsControlOff) {
  Folder folder;
  {
    NetworkControlStore store(folder.file());
    NetworkSettings settings;
    settings.enabled = true;
    settings.port = 9100;
    settings.allow.push_back(*parse_network("10.0.0.0/24"));
    ASSERT_TRUE(store.set_settings(settings).ok());
  }
  // What lets control surfaces in is for this user's eyes only.
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(folder.file()).permissions() & perms::all,
            perms::owner_read | perms::owner_write);
  // A file an earlier version left readable by everyone is made this user's alone.
  std::filesystem::permissions(folder.file(), perms::group_read | perms::others_read,
                               std::filesystem::perm_options::add);
  NetworkControlStore again(folder.file());
  ASSERT_EQ(again.load(), std::nullopt);
  EXPECT_TRUE(again.settings().enabled);
  EXPECT_EQ(again.settings().port, 9100);
  EXPECT_EQ(std::filesystem::status(folder.file()).permissions() & perms::all,
            perms::owner_read | perms::owner_write);

  std::ofstream(folder.file()) << "{not json";
  NetworkControlStore broken(folder.file());
  const auto report = broken.load();
  ASSERT_TRUE(report);
  EXPECT_NE(report->find("network control stays off"), std::string::npos) << *report;
  EXPECT_FALSE(broken.settings().enabled);
}

} // namespace
} // namespace isoquad::daemon
