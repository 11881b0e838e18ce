#!/usr/bin/env bash
# Daemon benchmarks, each against a reference measured in the same run:
#  1. wrk throughput and p99 latency of GET /api/v1/presets (100 presets) and GET /api/v1/status,
#     against nginx serving the very same bytes as static files on loopback;
#  2. where the time of one status request goes under that load: the daemon sampled by perf while
#     wrk loads GET /api/v1/status, its CPU time per request split into the request's stages
#     (reading, parsing, routing, the route's JSON, writing, waiting and hand-off, allocation);
#  3. recall pacing: a 10-second recall at 50 Hz while wrk loads the daemon and nginx, frame
#     interval median/p99/max and missed frames from the daemon's frame log (ISOQUAD_DAEMON_FRAME_LOG),
#     against the 20 ms period; once as started here and once without real-time priority.
# ISOQUAD_BENCH_RUNS sets the number of runs (default 5); the figures are medians.
# The Release build of the daemon goes to $ISOQUAD_BUILD_ROOT/bench/daemon.
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
RUNS="${ISOQUAD_BENCH_RUNS:-5}"
SECONDS_EACH="${ISOQUAD_BENCH_SECONDS:-5}"
CONNECTIONS=8
BUILD="$ISOQUAD_BUILD_ROOT/bench/daemon"

log "building isoquad-daemon (Release) in $BUILD"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ISOQUAD_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DISOQUAD_BUILD_SHELL=OFF -Wno-dev \
    >/dev/null </dev/null
fi
cmake --build "$BUILD" --target isoquad-daemon </dev/null >/dev/null
DAEMON="$BUILD/daemon/isoquad-daemon"
WORK="$(mktemp -d)"
g++ -O2 -std=c++20 -o "$WORK/pacing_stats" "$ISOQUAD_ROOT/bench/daemon/pacing_stats.cpp"

DAEMON_PID=""
NGINX_PID=""
cleanup() {
  [ -n "${PACING_PID:-}" ] && kill "$PACING_PID" 2>/dev/null && wait "$PACING_PID" 2>/dev/null
  [ -n "$DAEMON_PID" ] && kill "$DAEMON_PID" 2>/dev/null && wait "$DAEMON_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    ss -ltnH "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
}

# --- the daemon, with 100 presets that carry a motion record --------------------------------
ISOQUAD_DATA_DIR="$WORK/presets" ISOQUAD_SETTINGS_PATH="$WORK/settings.json" \
  ISOQUAD_DAEMON_FRAME_LOG="$WORK/frames.log" "$DAEMON" --port 0 >"$WORK/daemon.out" 2>"$WORK/daemon.err" </dev/null &
DAEMON_PID=$!
for _ in $(seq 100); do grep -q listening "$WORK/daemon.out" 2>/dev/null && break; sleep 0.05; done
DAEMON_PORT="$(grep -o '[0-9]*$' "$WORK/daemon.out")"
API="http://127.0.0.1:$DAEMON_PORT/api/v1"

box() { # id enabled source x y size
  printf '{"id":%d,"enabled":%s,"source":%d,"x":%d,"y":%d,"size":%d,"cropTop":0,"cropRight":0,"cropBottom":0,"cropLeft":0}' "$@"
}
layout() {
  printf '{"id":0,"boxes":[%s,%s,%s,%s]}' "$(box 0 true 1 "$1" 450 500)" "$(box 1 true 2 800 450 500)" \
    "$(box 2 true 3 -800 -450 500)" "$(box 3 true 4 800 -450 500)"
}
motion() {
  local entries="" id
  for id in 0 1 2 3; do
    entries+="${entries:+,}{\"entry\":$(box $id true 1 0 0 400),\"live\":$(box $id true 1 0 0 400),\"exit\":$(box $id true 1 0 0 400),\"delayMs\":0,\"durationMs\":$1,\"easing\":\"linear\",\"sourceTransition\":\"cut-midpoint\",\"cutPoint\":0.5,\"entryBehavior\":\"nearest-edge\",\"exitBehavior\":\"nearest-edge\",\"entryScaleFromZero\":false,\"exitScaleToZero\":false,\"cropAspect\":{\"width\":16,\"height\":9,\"linked\":false}}"
  done
  printf '{"masterDurationMs":%d,"boxes":[%s]}' "$1" "$entries"
}
log "creating 100 presets"
for i in $(seq 100); do
  curl -sf -o /dev/null -H 'content-type: application/json' \
    -d "{\"name\":\"Preset $i\",\"superSource\":$(layout $((i * 40 - 2000))),\"motion\":$(motion 1000),\"widescreenGridSubdivisions\":16}" \
    "$API/presets"
done

# --- nginx serving the same bytes ------------------------------------------------------------
mkdir -p "$WORK/nginx/html/api/v1" "$WORK/nginx/logs"
curl -sf "$API/presets" >"$WORK/nginx/html/api/v1/presets"
curl -sf "$API/status" >"$WORK/nginx/html/api/v1/status"
NGINX_PORT="$(free_port)"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  default_type application/json;
  keepalive_requests 10000;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  open_file_cache max=16;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/nginx/html;
  }
}
CONF
mkdir -p "$WORK/nginx/tmp"
# Started as root, nginx serves from unprivileged worker processes, which must be able to read.
chmod 755 "$WORK"
chmod -R a+rX "$WORK/nginx"
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$NGINX_PORT/api/v1/status" && break; sleep 0.05; done
cmp <(curl -sf "$API/presets") <(curl -sf "http://127.0.0.1:$NGINX_PORT/api/v1/presets")

# wrk_run URL -> "requests_per_second p99_ms"
wrk_run() {
  wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_EACH}s" --latency "$1" 2>/dev/null | awk '
    /Requests\/sec:/ { rps = $2 }
    /^ +99%/ { v = $2; unit = v; gsub(/[0-9.]/, "", unit); sub(/[a-z]+$/, "", v);
               ms = (unit == "us") ? v / 1000 : (unit == "s") ? v * 1000 : v; p99 = ms }
    END { printf "%s %s\n", rps, p99 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

log "throughput: $RUNS runs of ${SECONDS_EACH}s per target, $CONNECTIONS connections"
for path in presets status; do
  : >"$WORK/$path.daemon" ; : >"$WORK/$path.nginx"
  for run in $(seq "$RUNS"); do
    wrk_run "$API/$path" >>"$WORK/$path.daemon"
    wrk_run "http://127.0.0.1:$NGINX_PORT/api/v1/$path" >>"$WORK/$path.nginx"
  done
  bytes=$(stat -c %s "$WORK/nginx/html/api/v1/$path")
  d_rps=$(cut -d' ' -f1 "$WORK/$path.daemon" | median); n_rps=$(cut -d' ' -f1 "$WORK/$path.nginx" | median)
  d_p99=$(cut -d' ' -f2 "$WORK/$path.daemon" | median); n_p99=$(cut -d' ' -f2 "$WORK/$path.nginx" | median)
  goal=$([ "$path" = presets ] && echo 1.0 || echo 0.8)
  printf 'GET /api/v1/%-8s (%6d bytes): daemon %9.0f req/s p99 %6.2f ms | nginx %9.0f req/s p99 %6.2f ms | throughput ratio %.2f (goal >= %s), p99 ratio %.2f (goal <= 1)\n' \
    "$path" "$bytes" "$d_rps" "$d_p99" "$n_rps" "$n_p99" "$(echo "$d_rps / $n_rps" | bc -l)" "$goal" "$(echo "$d_p99 / $n_p99" | bc -l)"
done

# --- where the time of a status request goes -------------------------------------------------
if command -v perf >/dev/null && [ "${ISOQUAD_BENCH_PROFILE:-1}" != 0 ]; then
  log "profile: perf samples the daemon while wrk loads GET /api/v1/status for ${SECONDS_EACH}s"
  ticks_before=$(awk '{ print $14 + $15 }' "/proc/$DAEMON_PID/stat")
  perf record -q -F 4999 -p "$DAEMON_PID" -o "$WORK/perf.data" -- sleep "$((SECONDS_EACH + 1))" >/dev/null 2>&1 &
  PERF_PID=$!
  sleep 0.5
  requests=$(wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_EACH}s" "$API/status" 2>/dev/null | awk '/requests in/ { print $1 }')
  wait "$PERF_PID" || true
  ticks_after=$(awk '{ print $14 + $15 }' "/proc/$DAEMON_PID/stat")
  cpu_us=$(echo "($ticks_after - $ticks_before) * 1000000 / $(getconf CLK_TCK)" | bc -l)
  perf report -i "$WORK/perf.data" --stdio --no-children --sort symbol --percent-limit 0 2>/dev/null |
    awk -v cpu_us="$cpu_us" -v requests="$requests" -f "$ISOQUAD_ROOT/bench/daemon/stages.awk"
else
  log "profile skipped (no perf, or ISOQUAD_BENCH_PROFILE=0)"
fi

# --- recall pacing under load ----------------------------------------------------------------
# Two daemons in turn: one as started here (it may raise its animation thread to real-time
# priority when the system grants it) and one without that right, as an ordinary desktop user
# runs it (CAP_SYS_NICE dropped; RLIMIT_RTPRIO is 0).
pacing() { # label, command prefix...
  local label="$1" recall_number=0 run x load1 load2
  shift
  : >"$WORK/frames-$label.log"
  : >"$WORK/pacing-$label"
  ISOQUAD_DATA_DIR="$WORK/presets" ISOQUAD_SETTINGS_PATH="$WORK/settings.json" \
    ISOQUAD_DAEMON_FRAME_LOG="$WORK/frames-$label.log" "$@" "$DAEMON" --port 0 >"$WORK/pacing.out" 2>&1 </dev/null &
  PACING_PID=$!
  for _ in $(seq 100); do grep -q listening "$WORK/pacing.out" 2>/dev/null && break; sleep 0.05; done
  local api="http://127.0.0.1:$(grep -o '[0-9]*$' "$WORK/pacing.out")/api/v1"
  curl -sf -o /dev/null -X PUT -H 'content-type: application/json' -d '{"frameRateHz":50}' "$api/settings"
  curl -sf -o /dev/null -H 'content-type: application/json' -d '{"host":"mock"}' "$api/connection"
  sleep 0.5
  for run in $(seq "$RUNS"); do
    x=$(( run % 2 == 1 ? 1600 : -1600 ))
    wrk -t1 -c4 -d11s "$api/presets" >/dev/null 2>&1 &
    load1=$!
    wrk -t1 -c4 -d11s "http://127.0.0.1:$NGINX_PORT/api/v1/presets" >/dev/null 2>&1 &
    load2=$!
    sleep 0.5
    curl -sf -o /dev/null -H 'content-type: application/json' \
      -d "{\"live\":true,\"superSource\":$(layout $x),\"motion\":$(motion 10000)}" "$api/recalls"
    recall_number=$((recall_number + 1))
    wait "$load1" "$load2"
    # The daemon appends a recall's frames when it ends; wait for its last frame.
    for _ in $(seq 100); do
      grep -q "^$recall_number 500 " "$WORK/frames-$label.log" 2>/dev/null && break
      sleep 0.1
    done
    "$WORK/pacing_stats" "$WORK/frames-$label.log" "$recall_number" 501 >>"$WORK/pacing-$label"
  done
  kill "$PACING_PID"
  wait "$PACING_PID" || true
  PACING_PID=""
  field() { grep -o "$1=[0-9.-]*" "$WORK/pacing-$label" | cut -d= -f2 | median; }
  printf 'recall pacing at 50 Hz under load, %s (medians of %d runs): interval median %.3f ms (ratio to 20 ms %.4f), p99 %.3f ms (ratio %.4f; goal within 1 ms), max %.3f ms, frames sent late by p99 %.3f ms, missed frames %s (goal 0)\n' \
    "$label" "$RUNS" "$(field interval_median_ms)" "$(echo "$(field interval_median_ms) / 20" | bc -l)" \
    "$(field interval_p99_ms)" "$(echo "$(field interval_p99_ms) / 20" | bc -l)" "$(field interval_max_ms)" \
    "$(field late_p99_ms)" "$(field missed)"
}
log "recall pacing: $RUNS runs of a 10 s recall at 50 Hz while wrk loads the daemon and nginx"
PACING_PID=""
pacing "as started here"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  pacing "without real-time priority" setpriv --bounding-set -sys_nice
fi
