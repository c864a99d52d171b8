#!/usr/bin/env bash
# Throughput and latency of the console against nginx in the same run:
#   1. GET /settings/list?API=1 (the JSON envelope of a logged-in data endpoint)
#   2. GET /settings/list       (a page rendered through the templates)
#   3. nginx serving the same JSON body as a static file (the reference)
# wrk with 2 connections per core for DURATION seconds each; prints requests/s, p50/p99
# and the ratio to nginx, and the console's idle resident memory.
# Usage: web_bench.sh <source dir> <binary dir> [duration seconds]
set -euo pipefail
src=$(cd "$1" && pwd); bin=$(cd "$2" && pwd); duration=${3:-10}
cores=$(nproc); conns=$((cores * 2))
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
printf '{"endpoints":{"cloud":"%s"}}' "$cloud" >vorelink.json
VORELINK_NO_BROWSER=1 "$bin/tests/browser_console/browser_console_server" -embedded >console.out 2>&1 &
pids+=($!)
console_pid=$!
base=$(first_line console.out)
sleep 1
idle_kb=$(awk '/VmRSS/ {print $2}' "/proc/$console_pid/status")

curl -s -o /dev/null -X POST -d 'Username=13800000000&Password=secret' "$base/login"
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

run() {  # name url -> "rps p50_ms p99_ms"
  local out
  out=$(wrk -t"$cores" -c"$conns" -d"${duration}s" --latency "$2")
  local rps p50 p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  echo "$rps $(to_ms "$p50") $(to_ms "$p99")"
}
to_ms() {
  python3 -c 'import re,sys; v=sys.argv[1]; n,u=re.match(r"([\d.]+)(\w+)",v).groups(); print(round(float(n)*{"us":0.001,"ms":1,"s":1000,"m":60000}[u],3))' "$1"
}

read -r nginx_rps nginx_p50 nginx_p99 < <(run nginx "http://127.0.0.1:$port/settings.json")
read -r json_rps json_p50 json_p99 < <(run json "$base/settings/list?API=1")
read -r page_rps page_p50 page_p99 < <(run page "$base/settings/list")

printf '%-28s %12s %10s %10s %8s\n' case req/s p50_ms p99_ms ratio
printf '%-28s %12s %10s %10s %8s\n' "nginx static JSON" "$nginx_rps" "$nginx_p50" "$nginx_p99" 1.00
for c in json page; do
  rps_var=${c}_rps; p50_var=${c}_p50; p99_var=${c}_p99
  name=$([ $c = json ] && echo "GET /settings/list?API=1" || echo "GET /settings/list (page)")
  ratio=$(python3 -c "print(f'{float(\"${!rps_var}\")/float(\"$nginx_rps\"):.2f}')")
  printf '%-28s %12s %10s %10s %8s\n' "$name" "${!rps_var}" "${!p50_var}" "${!p99_var}" "$ratio"
done
echo "console idle resident memory: $((idle_kb / 1024)) MB"
echo "goals: JSON >= 0.30 x nginx, JSON p99 < 10 ms, idle memory < 30 MB"
