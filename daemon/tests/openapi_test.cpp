// Every route that daemon/openapi.yaml documents is served: no 404 or 405 for its method.

#include "daemon_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace isoquad::daemon::testing {
namespace {

struct Route {
  std::string method;
  std::string path;
};

// The document's `paths` section: paths at two spaces of indentation, methods at four.
std::vector<Route> documented_routes(const std::filesystem::path &file) {
  std::ifstream text(file);
  std::vector<Route> routes;
  std::string line;
  bool in_paths = false;
  std::string path;
  const std::regex path_line(R"(^  (/[^:]*):\s*$)");
  const std::regex method_line(R"(^    (get|put|post|delete|options):\s*$)");
  while (std::getline(text, line)) {
    if (line.starts_with("paths:")) {
      in_paths = true;
      continue;
    }
    if (in_paths && !line.empty() && line[0] != ' ' && line[0] != '#')
      in_paths = false;
    std::smatch match;
    if (!in_paths)
      continue;
    if (std::regex_match(line, match, path_line))
      path = match[1];
    else if (std::regex_match(line, match, method_line))
      routes.push_back({match[1], path});
  }
  return routes;
}

TEST(OpenApi, EveryDocumentedRouteAnswers) {
  const auto routes =
      documented_routes(std::filesystem::path(ISOQUAD_SOURCE_DIR) / "daemon" / "openapi.yaml");
  ASSERT_GE(routes.size(), 14u);
  TemporaryDirectory folder;
  DaemonProcess daemon(folder.path() / "presets", folder.path() / "settings.json");
  auto client = daemon.client();
  for (const Route &route : routes) {
    SCOPED_TRACE(route.method + " " + route.path);
    // A stream that never ends by itself; the event stream's own tests open it.
    if (route.path == "/api/v1/events")
      continue;
    httplib::Request request;
    request.method = route.method;
    for (char &c : request.method)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    request.path =
        std::regex_replace(route.path, std::regex(R"(\{id\})"), "0b7f3a52-1c7d-4e55-9a0e-3f1f2d4c5b6a");
    request.path = std::regex_replace(request.path, std::regex(R"(\{name\})"), "Two%20Up");
    if (request.method == "POST" || request.method == "PUT") {
      request.body = "{}";
      request.set_header("Content-Type", "application/json");
    }
    auto answer = client->send(request);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->status, 405);
    // A documented route may answer 404 only for the preset it names, never as "no route".
    if (answer->status == 404) {
      EXPECT_EQ(answer->body.find("no route"), std::string::npos) << answer->body;
    }
  }
}

} // namespace
} // namespace isoquad::daemon::testing
