/*
 * Sends raw HTTP requests to a daemon under test and wraps the exchanges the tests repeat.
 * `start_daemon` comes first, because it sets the process and the window headers that
 * `from_window` needs. `prepare`, `make_key` and `on_air` enter the daemon's side themselves and
 * go through `from_window`, while `from_surface` enters the surfaces' side; both paths end in
 * `request`.
 */
#include "network_fixture.hpp"

#include "model/records_json.hpp"

#include <stdexcept>
#include <thread>

namespace isoquad::daemon::testing {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// `headers` is pasted in as it stands, so each header in it must end with its own CRLF, as
// `bearer` does.
std::optional<Answer> request(const std::string &to, int port, const std::string &from,
                              const std::string &method, const std::string &path, const std::string &headers,
                              const std::string &body) {
  RawConnection connection(to, port, from);
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + to + ":" + std::to_string(port) + "\r\n" +
                     headers + "Connection: close\r\n";
  // An empty body sends neither Content-Type nor Content-Length, so the head alone is the whole
  // request.
  if (!body.empty())
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!connection.send_all(text + "\r\n" + body))
    return std::nullopt;
  return connection.read_answer(5s);
}

std::string bearer(const std::string &key) { return "Authorization: Bearer " + key + "\r\n"; }

core::Layout layout_at(int x) {
  core::Layout boxes = super_source_from_json(Json::parse(layout_json()), "layout")->boxes;
  boxes[0].x = x;
  return boxes;
}

void NetworkFixture::start_daemon(const std::vector<std::string> &arguments,
                                  const std::optional<std::filesystem::path> &error_log) {
  m_daemon = inside(m_net.daemon_side(), [&] {
    return std::make_unique<DaemonProcess>(m_folder.path() / "presets", m_folder.path() / "settings.json",
                                           std::map<std::string, std::string>{}, arguments, error_log);
  });
  m_secret = file_text(m_folder.path() / "window-secret");
  // The secret goes into the middle of a header line, where a line feed left at its end would
  // break the request.
  if (m_secret.ends_with('\n'))
    m_secret.pop_back();
  if (m_secret.empty())
    throw std::runtime_error("the daemon made no window-secret beside its settings");
  m_window = "Origin: isoquad://localhost\r\nIsoquad-Window-Secret: " + m_secret + "\r\n";
}

Answer NetworkFixture::from_window(const std::string &method, const std::string &path,
                                   const std::string &body) {
  auto answer = request("127.0.0.1", m_daemon->port(), "127.0.0.1", method, path, m_window, body);
  if (!answer)
    throw std::runtime_error("no answer to " + method + " " + path);
  return *answer;
}

// The ids come back in the order of `presets`. Names are pasted into the JSON unescaped, so they
// must hold no quote or backslash.
std::vector<std::string> NetworkFixture::prepare(const std::vector<std::pair<std::string, int>> &presets) {
  return inside(m_net.daemon_side(), [&] {
    // EXPECT rather than ASSERT, because a fatal assertion returns void and this lambda returns
    // the ids.
    EXPECT_EQ(from_window("POST", "/api/v1/connection", R"({"host":"mock"})").status, 200);
    std::vector<std::string> ids;
    for (const auto &[name, x] : presets) {
      const Answer created = from_window("POST", "/api/v1/presets",
                                         R"({"name":")" + name + R"(","superSource":)" +
                                             super_source_json(0, layout_at(x)).dump() + "}");
      EXPECT_EQ(created.status, 201) << created.body;
      ids.push_back(Json::parse(created.body)["id"]);
    }
    return ids;
  });
}

std::string NetworkFixture::make_key(const std::string &name) {
  return inside(m_net.daemon_side(), [&] {
    const Answer created = from_window("POST", "/api/v1/access-keys", R"({"name":")" + name + R"("})");
    EXPECT_EQ(created.status, 201) << created.body;
    return Json::parse(created.body)["key"].get<std::string>();
  });
}

core::Layout NetworkFixture::on_air() {
  return inside(m_net.daemon_side(), [&] {
    const Answer state = from_window("GET", "/api/v1/state");
    return super_source_from_json(Json::parse(state.body)["superSources"][0], "state")->boxes;
  });
}

// Asks every 50 ms until the layout matches. The sleep is the loop's step, so a match on the first
// look returns without waiting.
bool NetworkFixture::on_air_within(const core::Layout &wanted, std::chrono::milliseconds limit) {
  for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    if (on_air() == wanted)
      return true;
  }
  // One last look after the deadline catches a change made during the final sleep, and gives a
  // limit of 0 ms its single check.
  return on_air() == wanted;
}

std::optional<Answer> NetworkFixture::from_surface(const std::string &method, const std::string &path,
                                                   const std::string &headers, const std::string &from) {
  return inside(m_net.surface_side(),
                [&] { return request(Net::DAEMON_ADDRESS, NETWORK_PORT, from, method, path, headers); });
}

} // namespace isoquad::daemon::testing
