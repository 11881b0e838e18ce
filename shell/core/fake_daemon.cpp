// A stand-in for isoquad-daemon in the launch tests. It reports what it was started with into
// "$ISOQUAD_SETTINGS_PATH.report" (renamed into place when complete), after writing
// $FAKE_DAEMON_FLOOD_BYTES bytes to each of its standard output and error.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char *variable(const char *name) {
  const char *value = std::getenv(name);
  return value == nullptr ? "<unset>" : value;
}

// "eof" when standard input is already closed by the parent, "open" when nothing arrives within 5 s.
const char *standard_input_state() {
  pollfd descriptor{STDIN_FILENO, POLLIN, 0};
  if (::poll(&descriptor, 1, 5000) <= 0) {
    return "open";
  }
  char byte = 0;
  return ::read(STDIN_FILENO, &byte, 1) == 0 ? "eof" : "data";
}

bool write_all(int fd, const std::vector<char> &chunk, long long total) {
  while (total > 0) {
    const auto size =
        static_cast<std::size_t>(std::min<long long>(total, static_cast<long long>(chunk.size())));
    const ssize_t written = ::write(fd, chunk.data(), size);
    if (written <= 0) {
      return false;
    }
    total -= written;
  }
  return true;
}

} // namespace

int main(int argc, char **) {
  const char *settings = std::getenv("ISOQUAD_SETTINGS_PATH");
  if (settings == nullptr) {
    return 3;
  }
  const std::string report = std::string(settings) + ".report";
  const char *flood = std::getenv("FAKE_DAEMON_FLOOD_BYTES");
  const long long flood_bytes = flood == nullptr ? 0 : std::atoll(flood);
  const std::vector<char> chunk(1 << 16, 'x');
  // Alternating writes to both streams: a parent that drains only one of them would stall us.
  bool flooded = true;
  for (long long done = 0; done < flood_bytes && flooded; done += static_cast<long long>(chunk.size())) {
    const long long part = std::min<long long>(static_cast<long long>(chunk.size()), flood_bytes - done);
    flooded = write_all(STDOUT_FILENO, chunk, part) && write_all(STDERR_FILENO, chunk, part);
  }
  {
    std::ofstream out(report + ".partial", std::ios::trunc);
    out << "argc=" << argc << "\n"
        << "pid=" << ::getpid() << "\n"
        << "ISOQUAD_DATA_DIR=" << variable("ISOQUAD_DATA_DIR") << "\n"
        << "ISOQUAD_SETTINGS_PATH=" << variable("ISOQUAD_SETTINGS_PATH") << "\n"
        << "FAKE_DAEMON_INHERITED=" << variable("FAKE_DAEMON_INHERITED") << "\n"
        << "stdin=" << standard_input_state() << "\n"
        << "flooded=" << (flooded ? "yes" : "no") << "\n";
  }
  std::rename((report + ".partial").c_str(), report.c_str());
  return 0;
}
