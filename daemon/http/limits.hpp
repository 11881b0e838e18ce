#pragma once

// How long the daemon's clients may take and how many it serves, for the loopback listener and
// the network listener alike.

#include "http/connection_server.hpp"
#include "http/request_bodies.hpp"

#include <chrono>

namespace isoquad::daemon {

inline constexpr ConnectionLimits SERVICE_LIMITS{
    // An 8 MiB body takes milliseconds over the loopback; only a client that holds back takes long.
    .request_time = std::chrono::seconds(5),
    // Longer than the page's 500 ms status polling, which keeps its connection.
    .idle_time = std::chrono::seconds(5),
    .write_time = std::chrono::seconds(5),
    // The library takes lines of up to 8 KiB; the page's heads are a few hundred bytes.
    .head_bytes = 64 * 1024,
    .body_bytes = MAX_BODY_BYTES,
    // A kept-alive connection costs no thread between requests, so it may make many.
    .keep_alive_requests = 10000,
    // A waiting connection costs a socket; the process's descriptors allow this many and more
    // (main raises its limit). Far more than the page, a few tools and a control room need.
    .max_connections = 1000,
    // The page keeps about six; a control surface that opens a connection per button press and
    // leaves them open replaces its own oldest.
    .max_per_address = 32,
    // Requests answered at once. A request holds a thread only while its route runs: its
    // reading, its writing and an event stream hold none, so these are for routes that wait
    // (a switcher's first answer, a file written).
    .max_threads = 128,
    // One thread serves while another waits for the next request; a third is started when both
    // are busy, and ends after the linger without work.
    .min_threads = 2,
    .thread_linger = std::chrono::seconds(10),
};

} // namespace isoquad::daemon
