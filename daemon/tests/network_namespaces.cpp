/*
 * Builds two network namespaces with the `ip` tool, joins them by a veth pair and keeps a
 * descriptor open on each. The constructor creates, wires and configures them in that order and
 * opens the descriptors last. A thread passes one of these to enter_network_namespace() to switch
 * sides.
 */
#include "network_namespaces.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace isoquad::daemon::testing {
namespace {

// std::system() waits for the command, so each step is complete before the next one builds on it.
void run(const std::string &command) {
  const std::string quiet = command + " 2>&1";
  if (std::system(quiet.c_str()) != 0)
    throw std::runtime_error("cannot make the test's network namespaces (root is needed): \"" + command +
                             "\" failed");
}

int open_namespace(const std::string &name) {
  const std::string path = "/var/run/netns/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

} // namespace

NetworkNamespaces::NetworkNamespaces() {
  // Names of this process's own, so that tests running side by side never meet; an interface
  // name is at most 15 characters.
  const std::string id = std::to_string(::getpid() % 1000000);
  // At most nine characters: process 1234567 gets "iqd234567". The same name serves the namespace
  // and the interface inside it.
  m_daemon_name = "iqd" + id;
  m_surface_name = "iqs" + id;
  run("ip netns add " + m_daemon_name);
  run("ip netns add " + m_surface_name);
  run("ip link add " + m_daemon_name + " type veth peer name " + m_surface_name);
  // Moving an interface to another namespace drops its addresses, so this comes before the setup
  // below.
  run("ip link set " + m_daemon_name + " netns " + m_daemon_name);
  run("ip link set " + m_surface_name + " netns " + m_surface_name);
  // The /24 puts both sides on one subnet, so no route is needed. Loopback starts down in a new
  // namespace.
  const std::vector<std::string> setup = {
      "ip -n " + m_daemon_name + " addr add " + DAEMON_ADDRESS + "/24 dev " + m_daemon_name,
      "ip -n " + m_daemon_name + " link set " + m_daemon_name + " up",
      "ip -n " + m_daemon_name + " link set lo up",
      "ip -n " + m_surface_name + " addr add " + SURFACE_ADDRESS + "/24 dev " + m_surface_name,
      "ip -n " + m_surface_name + " addr add " + OUTSIDER_ADDRESS + "/24 dev " + m_surface_name,
      "ip -n " + m_surface_name + " link set " + m_surface_name + " up",
      "ip -n " + m_surface_name + " link set lo up",
  };
  for (const std::string &command : setup)
    run(command);
  for (int index = 0; index < CROWD_ADDRESSES; ++index)
    run("ip -n " + m_surface_name + " addr add " + crowd_address(index) + "/24 dev " + m_surface_name);
  m_daemon_fd = open_namespace(m_daemon_name);
  m_surface_fd = open_namespace(m_surface_name);
}

// An open descriptor keeps a namespace alive after its name is deleted, so both are closed first.
NetworkNamespaces::~NetworkNamespaces() {
  ::close(m_daemon_fd);
  ::close(m_surface_fd);
  // The veth pair goes with the namespaces.
  for (const std::string &name : {m_daemon_name, m_surface_name}) {
    // Not through run(), which throws: an exception leaving a destructor would end the program.
    const std::string command = "ip netns del " + name + " >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
  }
}

void enter_network_namespace(int side_fd) {
  // CLONE_NEWNET makes the call fail if the descriptor is not a network namespace.
  if (::setns(side_fd, CLONE_NEWNET) != 0)
    throw std::runtime_error(std::string("cannot enter the test's network namespace: ") +
                             std::strerror(errno));
}

} // namespace isoquad::daemon::testing
