/*
 * Supplies the identifiers, secret bytes and timestamps for stored records. The three functions
 * are independent of one another and share no state.
 */
#include "store/identity.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <sys/random.h>

namespace isoquad::daemon {

std::string new_uuid_v4() {
  // std::random_device reads the kernel's generator here, so ids do not repeat across restarts.
  thread_local std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t index = 0; index < bytes.size(); index += 4) {
    const std::uint32_t word = device();
    // Splits each 32-bit word into four bytes, lowest first, so four draws fill the 16 bytes.
    for (std::size_t shift = 0; shift < 4; ++shift)
      bytes[index + shift] = static_cast<std::uint8_t>(word >> (8 * shift));
  }
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // binary 10: 0xa7 turns into 0x47, and 0xff into 0xbf.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (index == 4 || index == 6 || index == 8 || index == 10)
      text.push_back('-');
    text.push_back(HEX[bytes[index] >> 4]);
    text.push_back(HEX[bytes[index] & 0x0f]);
  }
  return text;
}

Status fill_random(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked, so each round requests only the rest.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return Error{std::string("the system's random source failed: ") + std::strerror(errno)};
    filled += static_cast<std::size_t>(got);
  }
  return Status::success();
}

std::string now_iso8601() {
  // The clock is read once, so the seconds and the milliseconds belong to the same moment.
  const auto now = std::chrono::system_clock::now();
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds));
  return text;
}

} // namespace isoquad::daemon
