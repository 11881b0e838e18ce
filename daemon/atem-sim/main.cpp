// isoquad-atem-sim: a switcher on UDP that speaks the ATEM protocol, for trying Isoquad and
// testing it without hardware. Network faults can be added with --drop and --delay.

#include "simulator.hpp"

#include <asio.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

using asio::ip::udp;
using isoquad::atem_sim::AtemSimulator;
using isoquad::atem_sim::ClientKey;

// Starts up in stages that each end the program on failure: options, dump, optional generation
// change, simulator, socket. After that a single thread runs everything from one io_context, so no
// state needs a lock. Server hands the simulator each datagram and a regular tick, both with the
// current time, and then sends whatever the simulator has queued. Drops and delays are applied
// around the simulator, which is not told of them. The exit status is 2 for unusable arguments and
// 1 when the dump, the simulator or the socket fails.
constexpr const char *USAGE =
    "usage: isoquad-atem-sim [--port N] [--bind ADDRESS] [--dump FILE] [--generation 8.0|9.6]\n"
    "                        [--drop PERCENT] [--delay MS] [--max-clients N] [--seed N]\n"
    "  --port N         UDP port (default 9910; 0 picks a free one)\n"
    "  --bind ADDRESS   address to listen on (default 127.0.0.1)\n"
    "  --dump FILE      the state dump to serve (default: an ATEM Television Studio HD8 on firmware 9.0)\n"
    "  --generation G   serve the dump's SuperSources with the borders of firmware 8.0 (one per\n"
    "                   SuperSource, protocol 2.30) or 9.6 (one per box, protocol 2.32); the dump\n"
    "                   must be from protocol 2.30 on (default: the borders the dump has)\n"
    "  --drop PERCENT   drop this share of the datagrams in each direction (default 0)\n"
    "  --delay MS       delay every datagram sent by this many milliseconds (default 0)\n"
    "  --max-clients N  refuse connections beyond N (default 5)\n"
    "  --seed N         seed of the drop decisions (default 1)\n";

// The usage text repeats these defaults by hand, so a change here needs one there. An empty
// generation keeps the borders the dump has.
struct Options {
  unsigned short port = isoquad::atem::DEFAULT_PORT;
  std::string bind = "127.0.0.1";
  std::string dump = ISOQUAD_ATEM_SIM_DEFAULT_DUMP;
  std::optional<isoquad::atem_sim::Generation> generation;
  double drop_percent = 0;
  int delay_ms = 0;
  std::size_t max_clients = 5;
  unsigned seed = 1;
};

// Accepts text only if all of it is a number within the inclusive range, and leaves out untouched
// otherwise. Fractions are accepted, and the callers' casts to whole numbers cut them: 12.7 for
// --delay becomes 12.
bool parse_number(std::string_view text, double min, double max, double &out) {
  char *end = nullptr;
  // strtod needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), &end);
  // Empty text needs its own test, because there the end pointer equals the end of the text as
  // well. For "5x" the pointer stops at the x and the value is refused.
  if (copy.empty() || end != copy.c_str() + copy.size() || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

// Reads flags and values in pairs; a repeated flag overrides the earlier one. The reason for a
// failure is printed before returning, so the caller only has to exit.
bool parse_options(int argc, char **argv, Options &options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << USAGE;
      std::exit(0);
    }
    // Tested after --help, the one flag that takes no value.
    if (i + 1 >= argc) {
      std::cerr << "isoquad-atem-sim: " << flag << " needs a value\n" << USAGE;
      return false;
    }
    const std::string_view value = argv[++i];
    double number = 0;
    bool ok = true;
    if (flag == "--port") {
      // When parsing fails, number is still 0 and that is stored, but the shared check after the
      // chain then returns false and the options go unused.
      ok = parse_number(value, 0, 65535, number);
      options.port = static_cast<unsigned short>(number);
    } else if (flag == "--bind") {
      options.bind = value;
    } else if (flag == "--dump") {
      options.dump = value;
    } else if (flag == "--generation") {
      options.generation = isoquad::atem_sim::parse_generation(value);
      if (!options.generation) {
        std::cerr << "isoquad-atem-sim: --generation takes 8.0 or 9.6\n";
        return false;
      }
    } else if (flag == "--drop") {
      ok = parse_number(value, 0, 100, number);
      options.drop_percent = number;
    } else if (flag == "--delay") {
      ok = parse_number(value, 0, 10000, number);
      options.delay_ms = static_cast<int>(number);
    } else if (flag == "--max-clients") {
      ok = parse_number(value, 1, 1000, number);
      options.max_clients = static_cast<std::size_t>(number);
    } else if (flag == "--seed") {
      // The limit is 2^32 - 1, the largest 32-bit unsigned value, which a double holds exactly.
      ok = parse_number(value, 0, 4294967295.0, number);
      options.seed = static_cast<unsigned>(number);
    } else {
      std::cerr << "isoquad-atem-sim: unknown option " << flag << "\n" << USAGE;
      return false;
    }
    if (!ok) {
      std::cerr << "isoquad-atem-sim: " << value << " is not a valid value for " << flag << "\n";
      return false;
    }
  }
  return true;
}

// The handlers capture this, so the object must stay at the same address and outlive the run of
// the io_context, which it holds by reference.
class Server {
public:
  Server(asio::io_context &io, udp::socket socket, AtemSimulator simulator, const Options &options)
      : m_io(io), m_socket(std::move(socket)), m_simulator(std::move(simulator)), m_ticker(io),
        m_drop(options.drop_percent / 100.0), m_delay(options.delay_ms), m_random(options.seed) {}

  // Begins two chains that keep themselves going: each handler starts its own successor.
  void start() {
    receive();
    tick();
  }

private:
  using Clock = std::chrono::steady_clock;

  // Milliseconds since construction, on a steady clock so that setting the system time cannot make
  // it jump.
  isoquad::atem::Millis now() const {
    return std::chrono::duration_cast<isoquad::atem::Millis>(Clock::now() - m_started);
  }

  // Without a drop share no random number is drawn. The draw is below 1, so 100 percent drops
  // every datagram, and 25 percent drops those that draw below 0.25.
  bool dropped() { return m_drop > 0 && m_chance(m_random) < m_drop; }

  // Only one receive is pending at a time, because the buffer and the sender's address are shared
  // members. Both are used up before the next receive may overwrite them.
  void receive() {
    m_socket.async_receive_from(
        asio::buffer(m_buffer), m_from, [this](const asio::error_code &error, std::size_t size) {
          // Cancellation ends the chain; after other errors the datagram is skipped and listening
          // goes on.
          if (error == asio::error::operation_aborted) {
            return;
          }
          if (!error && m_from.address().is_v4() && !dropped()) {
            const ClientKey key = (ClientKey{m_from.address().to_v4().to_uint()} << 16) | m_from.port();
            // Stored before the simulator runs, since flush looks up the address for the reply
            // here.
            m_endpoints[key] = m_from;
            m_simulator.receive(key, std::span(m_buffer.data(), size), now());
            flush();
          }
          receive();
        });
  }

  void tick() {
    m_simulator.tick(now());
    flush();
    // Set after the work is done, so ticks are 5 ms apart plus the time the work takes.
    m_ticker.expires_after(std::chrono::milliseconds(5));
    m_ticker.async_wait([this](const asio::error_code &error) {
      if (!error) {
        tick();
      }
    });
  }

  void flush() {
    for (auto &datagram : m_simulator.take_outgoing()) {
      // A datagram for an unknown client is skipped before a drop decision is drawn for it.
      const auto endpoint = m_endpoints.find(datagram.to);
      if (endpoint == m_endpoints.end() || dropped()) {
        continue;
      }
      if (m_delay.count() == 0) {
        // The error_code overload keeps a failed send from throwing; to the client it looks like a
        // lost datagram.
        asio::error_code ignored;
        m_socket.send_to(asio::buffer(datagram.bytes), endpoint->second, 0, ignored);
        continue;
      }
      // Each delayed datagram has its own timer. The handler holds the timer and the bytes, which
      // keeps them alive until it fires; a timer destroyed earlier would cancel the send. The
      // endpoint is copied for the same reason.
      auto timer = std::make_shared<asio::steady_timer>(m_io, m_delay);
      auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(datagram.bytes));
      timer->async_wait([this, timer, bytes, to = endpoint->second](const asio::error_code &error) {
        if (!error) {
          asio::error_code ignored;
          m_socket.send_to(asio::buffer(*bytes), to, 0, ignored);
        }
      });
    }
  }

  asio::io_context &m_io;
  udp::socket m_socket;
  AtemSimulator m_simulator;
  asio::steady_timer m_ticker;
  double m_drop;
  std::chrono::milliseconds m_delay;
  std::mt19937 m_random;
  std::uniform_real_distribution<double> m_chance{0.0, 1.0};
  Clock::time_point m_started = Clock::now();
  std::array<std::uint8_t, 2048> m_buffer{};
  udp::endpoint m_from;
  std::unordered_map<ClientKey, udp::endpoint> m_endpoints;
};

} // namespace

int main(int argc, char **argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    return 2;
  }
  std::ifstream file(options.dump);
  if (!file) {
    std::cerr << "isoquad-atem-sim: cannot read the dump " << options.dump << "\n";
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  auto dump = isoquad::atem_sim::parse_dump(text.str());
  if (!dump) {
    std::cerr << "isoquad-atem-sim: " << options.dump << ": " << dump.error().message << "\n";
    return 1;
  }
  if (options.generation) {
    dump = isoquad::atem_sim::in_generation(*dump, *options.generation);
    if (!dump) {
      std::cerr << "isoquad-atem-sim: " << options.dump << ": " << dump.error().message << "\n";
      return 1;
    }
  }
  isoquad::atem_sim::SimulatorOptions simulator_options;
  simulator_options.max_clients = options.max_clients;
  auto simulator = AtemSimulator::from_dump(std::move(*dump), simulator_options);
  if (!simulator) {
    std::cerr << "isoquad-atem-sim: " << options.dump << ": " << simulator.error().message << "\n";
    return 1;
  }
  const auto &state = simulator->state();
  // Copied into strings now, because state refers into the simulator, which is moved into the
  // server below.
  const std::string product = state.product ? state.product->name : "unknown switcher";
  const std::string version = state.version->text();

  asio::io_context io;
  asio::error_code error;
  const auto address = asio::ip::make_address_v4(options.bind, error);
  if (error) {
    std::cerr << "isoquad-atem-sim: " << options.bind << " is not an IPv4 address\n";
    return 2;
  }
  udp::socket socket(io);
  socket.open(udp::v4(), error);
  // Binding is tried only if opening succeeded, so the one check below reports whichever step
  // failed.
  if (!error) {
    socket.bind(udp::endpoint(address, options.port), error);
  }
  if (error) {
    std::cerr << "isoquad-atem-sim: cannot listen on " << options.bind << ":" << options.port << ": "
              << error.message() << "\n";
    return 1;
  }
  // Read back from the socket because the requested port may be 0, and before the socket is moved
  // away.
  const auto port = socket.local_endpoint().port();
  Server server(io, std::move(socket), std::move(*simulator), options);
  server.start();
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Stopping the io_context makes run return, so an interrupt ends the program with status 0.
  signals.async_wait([&io](const asio::error_code &, int) { io.stop(); });
  // Tests read the port from this line.
  std::cout << "isoquad-atem-sim listening on " << options.bind << ":" << port << " (" << product
            << ", protocol " << version << ")" << std::endl;
  io.run();
  return 0;
}
