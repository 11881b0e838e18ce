#!/usr/bin/env bash
# Runs a command in a network namespace of its own, so that what it listens on reaches no real
# network: loopback, and a veth pair with both ends inside the namespace, one of them holding
# 10.213.9.1/24. That address is this computer's only address beyond 127.0.0.1, for the network
# control test to choose and listen on. Needs root (CI runs as root), as tools/screenshots.sh does.
# Usage: e2e/browser/in-netns.sh COMMAND [ARGUMENT...]
set -euo pipefail

if [ -z "${ISOQUAD_TEST_NETNS:-}" ]; then
  exec unshare -n env ISOQUAD_TEST_NETNS=1 "$0" "$@"
fi

ip link set lo up
ip link add isoquad-net type veth peer name isoquad-peer
ip addr add 10.213.9.1/24 dev isoquad-net
ip link set isoquad-net up
ip link set isoquad-peer up
exec "$@"
