#!/usr/bin/env bash
# Throughput and latency of the console against nginx in the same run:
#   1. GET /settings/list?API=1 (the JSON envelope of a logged-in data endpoint)
#   2. GET /settings/list       (a page rendered through the templates)
#   3. nginx serving the same JSON body as a static file (the reference)
# wrk with 2 connections per core, then the JSON route and nginx again with 32
# connections, for DURATION seconds each; prints requests/s, p50/p99 and the ratio to
# nginx, and the console's idle resident memory.
# With a second console program (say, a build of an older revision), its JSON route runs
# in the same run too, in a folder of its own, so that the two compare directly.
# Usage: web_bench.sh <source dir> <binary dir> [duration seconds] [other console program]
set -euo pipefail
src=$(cd "$1" && pwd); bin=$(cd "$2" && pwd); duration=${3:-10}; other=${4:-}
cores=$(nproc); conns=$((cores * 2)); many=32
tmp=$(mktemp -d); chmod 755 "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

first_line() {  # waits for the address line of a started program
  local file=$1
  for _ in $(seq 100); do
    grep -m1 -oE 'http://[^[:space:]]+' "$file" 2>/dev/null && return
    sleep 0.1
  done
  echo "no address in $file" >&2; exit 1
}

cd "$tmp"
"$bin/cloud-emulator" -port 0 -user 13800000000:secret >cloud.out 2>&1 & pids+=($!)
cloud=$(first_line cloud.out)

start_console() {  # program folder -> "base pid idle_kb", logged in
  local program=$1 dir=$2
  mkdir -p "$dir"
  printf '{"endpoints":{"cloud":"%s"}}' "$cloud" >"$dir/vorelink.json"
  (cd "$dir" && VORELINK_NO_BROWSER=1 exec "$program" -embedded >console.out 2>&1) &
  local pid=$!
  pids+=($pid)
  local base
  base=$(first_line "$dir/console.out")
  sleep 1
  local idle
  idle=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  curl -s -o /dev/null -X POST -d 'Username=13800000000&Password=secret' "$base/login"
  echo "$base $pid $idle"
}

read -r base console_pid idle_kb < <(start_console "$bin/tests/browser_console/browser_console_server" "$tmp/console")
pids+=($console_pid)
if [ -n "$other" ]; then
  read -r other_base other_pid other_idle_kb < <(start_console "$(realpath "$other")" "$tmp/other")
  pids+=($other_pid)
fi

curl -sf "$base/settings/list?API=1" >json.txt
mkdir -p www && cp json.txt www/settings.json
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >nginx.conf <<NGINX
worker_processes $cores;
daemon off;
pid $tmp/nginx.pid;
error_log $tmp/nginx.err;
events { worker_connections 256; }
http {
  access_log off;
  default_type application/json;
  server { listen 127.0.0.1:$port; root $tmp/www; }
}
NGINX
nginx -c "$tmp/nginx.conf" -p "$tmp" & pids+=($!)
sleep 0.5

run() {  # connections url -> "rps p50_ms p99_ms"
  local out
  out=$(wrk -t"$cores" -c"$1" -d"${duration}s" --latency "$2")
  local rps p50 p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  echo "$rps $(to_ms "$p50") $(to_ms "$p99")"
}
to_ms() {
  python3 -c 'import re,sys; v=sys.argv[1]; n,u=re.match(r"([\d.]+)(\w+)",v).groups(); print(round(float(n)*{"us":0.001,"ms":1,"s":1000,"m":60000}[u],3))' "$1"
}

rows=()
measure() {  # name reference_rps connections url -> prints the row, sets last_rps
  local name=$1 ref=$2 c=$3 url=$4 rps p50 p99
  read -r rps p50 p99 < <(run "$c" "$url")
  last_rps=$rps
  local ratio
  ratio=$(python3 -c "print(f'{float(\"$rps\")/float(\"${ref:-$rps}\"):.2f}')")
  rows+=("$(printf '%-40s %12s %10s %10s %8s' "$name" "$rps" "$p50" "$p99" "$ratio")")
}

measure "nginx static JSON, $conns conns" "" "$conns" "http://127.0.0.1:$port/settings.json"; nginx_rps=$last_rps
measure "GET /settings/list?API=1, $conns conns" "$nginx_rps" "$conns" "$base/settings/list?API=1"
measure "GET /settings/list (page), $conns conns" "$nginx_rps" "$conns" "$base/settings/list"
measure "nginx static JSON, $many conns" "" "$many" "http://127.0.0.1:$port/settings.json"; nginx_many=$last_rps
measure "GET /settings/list?API=1, $many conns" "$nginx_many" "$many" "$base/settings/list?API=1"
if [ -n "$other" ]; then
  measure "other: GET /settings/list?API=1, $conns" "$nginx_rps" "$conns" "$other_base/settings/list?API=1"
  measure "other: GET /settings/list?API=1, $many" "$nginx_many" "$many" "$other_base/settings/list?API=1"
fi

printf '%-40s %12s %10s %10s %8s\n' case req/s p50_ms p99_ms "x nginx"
printf '%s\n' "${rows[@]}"
echo "console idle resident memory: $((idle_kb / 1024)) MB ($idle_kb kB)"
[ -n "$other" ] && echo "other console idle resident memory: $((other_idle_kb / 1024)) MB ($other_idle_kb kB)"
echo "goals: JSON >= 0.30 x nginx, JSON p99 < 10 ms at $many connections, idle memory < 20 MB"
