#pragma once

// Test helper: runs atem_connection_peer.mjs, atem-connection's side of the protocol tests (node
// resolves the page package's devDependencies from the repository's root), and answers the JSON
// lines it printed; atem-connection logs other lines of its own, which are left out.

#include <cstdio>
#include <string>
#include <vector>

namespace isoquad::atem_sim {

inline std::vector<std::string> run_atem_connection_peer(const std::string &arguments) {
  const std::string command = "node " + std::string(ISOQUAD_SOURCE_DIR) +
                              "/daemon/atem-sim/atem_connection_peer.mjs " + arguments + " 2>&1";
  std::FILE *pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  if (pipe == nullptr) {
    return lines;
  }
  char buffer[4096];
  std::string line;
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (line.starts_with('{') || line.starts_with('[')) {
        lines.push_back(line);
      }
      line.clear();
    }
  }
  pclose(pipe);
  return lines;
}

} // namespace isoquad::atem_sim
