// isoquad-daemon: presets, settings, the switcher connection and animated recalls, served over
// HTTP on the loopback address for the Isoquad editor and for control surfaces.

#include "core/log_text.hpp"
#include "http/server.hpp"
#include "live/event_hub.hpp"
#include "model/network.hpp"
#include "model/validation.hpp"
#include "recall/animator.hpp"
#include "store/network_control_store.hpp"
#include "store/preset_store.hpp"
#include "store/settings_store.hpp"
#include "store/window_secret.hpp"
#include "switcher/switcher_selector.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

#ifndef ISOQUAD_VERSION
#error "ISOQUAD_VERSION must be defined by the build"
#endif

namespace {

using namespace isoquad::daemon;

constexpr int DEFAULT_PORT = 8090;
constexpr std::chrono::seconds HEAP_TRIM_PERIOD{60};
constexpr const char *APP_DIRECTORY = "com.isoquad.desktop";

// The daemon runs for the length of a show and beyond. Its live heap stays level (the presets,
// the switcher's state), but freed memory comes back to the system only when it sits at the top
// of the heap; left alone the resident size creeps up by a few kilobytes a minute for hours.
// Handing the free pages back once a minute keeps it level at the cost of one walk over the heap.
class HeapTrimmer {
public:
  HeapTrimmer()
      : m_thread([this] {
          (void)pthread_setname_np(pthread_self(), "heap-trim");
          std::unique_lock lock(m_mutex);
          while (!m_stopping.wait_for(lock, HEAP_TRIM_PERIOD, [this] { return m_stop; }))
            malloc_trim(0);
        }) {}
  ~HeapTrimmer() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_stopping.notify_one();
    m_thread.join();
  }
  HeapTrimmer(const HeapTrimmer &) = delete;
  HeapTrimmer &operator=(const HeapTrimmer &) = delete;

private:
  std::mutex m_mutex;
  std::condition_variable m_stopping;
  bool m_stop = false;
  std::thread m_thread;
};

constexpr std::string_view USAGE = R"(Usage: isoquad-daemon [--port PORT] [--dev-origins]
                      [--network ADDRESS:PORT [--allow CIDR]... [--osc PORT]]

Serves the Isoquad presets, settings, switcher state and recalls over HTTP on
127.0.0.1 (port 8090 unless told otherwise). Runs until it is sent SIGINT or SIGTERM.

The switcher is the one the last connect named (POST /api/v1/connection, kept as
atemHost in the settings and connected to again on start): "mock" for the built-in
simulated switcher, otherwise an ATEM at HOST or HOST:PORT (UDP port 9910 unless given).
An ATEM that refuses, does not answer or is lost, and a remembered host name that does
not resolve yet, is tried again every few seconds until another switcher is named.

Browsers are served only from the app's page (origin isoquad://localhost); requests
without an Origin (curl, control surfaces) are served too. Network control and the
access keys answer only the window of the user who runs the daemon, which proves
itself with the secret in the file window-secret beside the settings (readable by
that user only).

Control surfaces on other computers (off unless the window or these options turn
it on) reach a second listener, which answers only the control routes (status,
presets, recalls, the event stream) and only requests that carry an access key
(Authorization: Bearer KEY). Keys are made in the window (Network Control...).

Options:
  --port PORT     listen on PORT instead (0 picks a free port, printed on start)
  --dev-origins   also serve the page from the development server
                  (http://localhost:5173 and http://127.0.0.1:5173); for development
                  only: any page served there could drive the switcher. Prints the
                  address to open it at, which hands it the window's secret
  --network ADDRESS:PORT
                  for this run, listen for control surfaces on ADDRESS (an address of
                  this computer, 0.0.0.0 for all, [IPv6] in brackets) and PORT (8091 is
                  the usual one, 0 picks a free port, printed on start), whatever the
                  window's settings say
  --allow CIDR    with --network: accept control surfaces only from this address or
                  network (10.0.0.7, 10.0.0.0/24); may be given several times
  --osc PORT      with --network and --allow: also take OSC commands on PORT from the
                  allowed addresses (/isoquad/recall/name ,s[i], /isoquad/recall/id
                  ,s[i], /isoquad/recall/next ,i[i], /isoquad/recall/previous ,i[i]):
                  over TCP (SLIP-framed, as OSC 1.1) as they are, over UDP only with
                  an access key as the first argument (/isoquad/recall/name ,ss KEY NAME)
  --help          show this text and exit
  --version       show the version and exit

Environment:
  ISOQUAD_DAEMON_PORT     port, when --port is not given
  ISOQUAD_DATA_DIR        presets directory, created on the first write
                          (default: $XDG_DATA_HOME/com.isoquad.desktop/presets)
  ISOQUAD_SETTINGS_PATH   settings file
                          (default: $XDG_DATA_HOME/com.isoquad.desktop/settings.json)
  ISOQUAD_DAEMON_FRAME_LOG
                          append the timing of every frame of every live recall to this
                          file (for measuring the animation; off when unset)
  ISOQUAD_MOCK_BORDERS    the borders of the simulated switcher's SuperSources:
                          "super-source" (one each, the default), "box" (one per box)
                          or "none"
)";

std::optional<std::string> environment(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::string(value);
}

std::filesystem::path data_home() {
  if (auto xdg = environment("XDG_DATA_HOME"))
    return *xdg;
  if (auto home = environment("HOME"))
    return std::filesystem::path(*home) / ".local" / "share";
  return std::filesystem::current_path();
}

std::optional<int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5)
    return std::nullopt;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535)
    return std::nullopt;
  return port;
}

// One entry of the log on standard error, escaped: much of what is logged came from a peer.
void log_error(const std::string &message) { std::cerr << isoquad::core::log_line(message) << std::flush; }

int fail(const std::string &message) {
  log_error(message);
  return 1;
}

// "ADDRESS:PORT" or "[IPv6]:PORT".
std::optional<std::pair<std::string, int>> parse_listen_address(std::string_view text) {
  std::string_view address;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos)
      return std::nullopt;
    address = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    address = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  const auto port = parse_port(port_text);
  if (address.empty() || !port)
    return std::nullopt;
  return std::pair{std::string(address), *port};
}

} // namespace

int main(int argc, char **argv) {
  std::optional<int> port;
  AdmittedOrigins origins = AdmittedOrigins::App;
  std::optional<std::pair<std::string, int>> network;
  std::vector<std::string> allow;
  std::optional<int> osc_port;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--help" || argument == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (argument == "--version") {
      std::cout << "isoquad-daemon " << ISOQUAD_VERSION << std::endl;
      return 0;
    }
    if (argument == "--dev-origins") {
      origins = AdmittedOrigins::AppAndDevelopment;
    } else if (argument == "--port" && index + 1 < argc) {
      port = parse_port(argv[++index]);
      if (!port)
        return fail("--port needs a port number from 0 to 65535, not \"" + std::string(argv[index]) + "\"");
    } else if (argument == "--network" && index + 1 < argc) {
      network = parse_listen_address(argv[++index]);
      if (!network)
        return fail("--network needs ADDRESS:PORT (or [IPv6]:PORT), not \"" + std::string(argv[index]) +
                    "\"");
    } else if (argument == "--allow" && index + 1 < argc) {
      allow.emplace_back(argv[++index]);
    } else if (argument == "--osc" && index + 1 < argc) {
      osc_port = parse_port(argv[++index]);
      if (!osc_port)
        return fail("--osc needs a port number from 0 to 65535, not \"" + std::string(argv[index]) + "\"");
    } else if (argument.starts_with("--port=")) {
      port = parse_port(argument.substr(7));
      if (!port)
        return fail("--port needs a port number from 0 to 65535");
    } else {
      std::cerr << isoquad::core::log_line("unknown argument \"" + std::string(argument) + "\"") << "\n"
                << USAGE;
      return 2;
    }
  }
  std::optional<NetworkSettings> network_settings;
  if (network) {
    NetworkSettings settings;
    settings.enabled = true;
    settings.address = network->first;
    settings.port = network->second;
    char probe[16];
    if (::inet_pton(AF_INET, settings.address.c_str(), probe) != 1 &&
        ::inet_pton(AF_INET6, settings.address.c_str(), probe) != 1)
      return fail("--network needs an IP address of this computer (or 0.0.0.0), not \"" + settings.address +
                  "\"");
    for (const std::string &text : allow) {
      auto allowed_network = parse_network(text);
      if (!allowed_network)
        return fail("--allow: " + allowed_network.error().message);
      settings.allow.push_back(*allowed_network);
    }
    if (osc_port) {
      if (settings.allow.empty())
        return fail("--osc needs --allow: OSC carries no key, so the allow-list says who may send");
      settings.osc_enabled = true;
      settings.osc_port = *osc_port;
    }
    network_settings = settings;
  } else if (!allow.empty() || osc_port) {
    return fail("--allow and --osc go with --network ADDRESS:PORT");
  }

  if (!port) {
    if (auto text = environment("ISOQUAD_DAEMON_PORT")) {
      port = parse_port(*text);
      if (!port)
        return fail("ISOQUAD_DAEMON_PORT must be a port number from 0 to 65535, not \"" + *text + "\"");
    }
  }

  // Each open connection holds a descriptor, and the server keeps up to a thousand (a control
  // room's surfaces and their event streams); the usual soft limit of 1024 would be met first.
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

  // Signals are taken by one thread that stops the server; every other thread blocks them. A
  // client that hangs up mid-answer must not end the process either.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::filesystem::path presets_directory =
      environment("ISOQUAD_DATA_DIR").value_or((data_home() / APP_DIRECTORY / "presets").string());
  const std::filesystem::path settings_file =
      environment("ISOQUAD_SETTINGS_PATH").value_or((data_home() / APP_DIRECTORY / "settings.json").string());
  std::optional<std::filesystem::path> frame_log;
  if (auto path = environment("ISOQUAD_DAEMON_FRAME_LOG"))
    frame_log = *path;
  MockBorders mock_borders = MockBorders::PerSuperSource;
  if (auto text = environment("ISOQUAD_MOCK_BORDERS")) {
    const auto parsed = parse_mock_borders(*text);
    if (!parsed)
      return fail("ISOQUAD_MOCK_BORDERS must be \"super-source\", \"box\" or \"none\", not \"" + *text +
                  "\"");
    mock_borders = *parsed;
  }

  PresetStore presets(presets_directory);
  if (auto report = presets.load())
    log_error(*report);
  SettingsStore settings(settings_file);
  if (auto report = settings.load())
    log_error(*report);
  // Beside the settings: whether control surfaces on the network may connect, and their keys.
  NetworkControlStore network_store(settings_file.parent_path() / "network-control.json");
  if (auto report = network_store.load())
    log_error(*report);
  // Beside them too: what proves the window to the routes that change who may reach the daemon.
  // Without it the daemon still serves everything else, and those routes say why they cannot.
  WindowSecret window_secret;
  if (auto secret = load_or_make_window_secret(settings_file.parent_path() / WINDOW_SECRET_FILE)) {
    window_secret.value = *secret;
  } else {
    window_secret.problem = secret.error().message;
    log_error(window_secret.problem);
  }

  // One malloc arena for every thread: the connection threads are few and mostly idle, and an
  // arena each holds freed memory that no other thread can use (0.7 MiB of about 10.5 in a soak).
  mallopt(M_ARENA_MAX, 1);
  HeapTrimmer heap_trimmer;
  SwitcherSelector switcher(mock_borders);
  RecallAnimator animator(switcher, frame_log);
  EventHub hub(switcher, presets, settings, animator, EventHub::Limits{});
  ApiServer server(presets, settings, switcher, animator, hub, network_store, origins, window_secret);
  if (network_settings)
    server.set_network_command_line(*network_settings);
  auto bound = server.bind(port.value_or(DEFAULT_PORT));
  if (!bound)
    return fail(bound.error().message);

  // The shell starts the daemon with standard input closed at once; nothing here reads it.
  if (const auto host = settings.get().atem_host; host && parse_switcher_address(*host)) {
    if (isoquad::Status failure = switcher.connect_remembered(*host); !failure.ok())
      log_error("cannot connect to " + *host + " yet: " + failure.error().message);
  }

  std::thread signal_waiter([&server, stop_signals] {
    (void)pthread_setname_np(pthread_self(), "stop-signals");
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
  });
  if (origins == AdmittedOrigins::AppAndDevelopment)
    log_error("serving pages from the development server (--dev-origins)");
  std::cout << "isoquad-daemon " << ISOQUAD_VERSION << " listening on http://127.0.0.1:" << *bound
            << std::endl;
  // The development server's page has no shell to read the window's secret for it: the address
  // printed hands it over in its fragment, which the browser never sends to any server. Only the
  // developer who started the daemon sees it, on its standard output.
  if (origins == AdmittedOrigins::AppAndDevelopment && !window_secret.value.empty())
    std::cout << "isoquad-daemon development page: http://127.0.0.1:5173/#window-secret="
              << window_secret.value << std::endl;
  server.run();
  // run() also returns when listening fails; wake the signal thread so it can be joined.
  pthread_kill(signal_waiter.native_handle(), SIGTERM);
  signal_waiter.join();
  return 0;
}
