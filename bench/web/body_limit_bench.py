#!/usr/bin/env python3
"""Memory of the console under oversized request bodies.

Starts the cloud emulator and the console server (the one of the browser tests) in a
temporary folder, then sends PARALLEL posts of SIZE MiB each at once, twice: as the
console's own page would (over the body limit: 413) and as another site's page would
(refused by the guard before the body is read: 403). Prints every status and the growth
of the server's peak resident memory (VmHWM) over its resident memory before the run,
as a ratio to one body's size.

Usage: body_limit_bench.py <source dir> <binary dir> [parallel] [size MiB]
"""
import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time


def start(cmd, cwd, env=None):
    out = open(os.path.join(cwd, os.path.basename(cmd[0]) + ".out"), "w+")
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, env=env)
    for _ in range(300):
        out.seek(0)
        m = re.search(r"http://[^\s\x1b]+", out.read())
        if m:
            return proc, m.group(0)
        time.sleep(0.1)
    raise SystemExit(f"no address from {cmd[0]}")


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def post(host, port, headers, size, results, i):
    chunk = b"\0" * (1 << 20)
    try:
        conn = http.client.HTTPConnection(host, port, timeout=300)
        conn.putrequest("POST", "/settings/edit")
        for k, v in headers.items():
            conn.putheader(k, v)
        conn.putheader("Content-Type", "application/x-www-form-urlencoded")
        conn.putheader("Content-Length", str(size))
        conn.endheaders()
        sent = 0
        while sent < size:
            conn.send(chunk)
            sent += len(chunk)
        results[i] = conn.getresponse().status
        conn.close()
    except Exception as e:  # noqa: BLE001 - reported as the outcome
        results[i] = f"error: {e}"


def main():
    src, binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    parallel = int(sys.argv[3]) if len(sys.argv) > 3 else 16
    size = (int(sys.argv[4]) if len(sys.argv) > 4 else 64) << 20
    with tempfile.TemporaryDirectory() as tmp:
        cloud, cloud_url = start([os.path.join(binary, "cloud-emulator"), "-port", "0"], tmp)
        with open(os.path.join(tmp, "vorelink.json"), "w") as f:
            json.dump({"endpoints": {"cloud": cloud_url}}, f)
        env = dict(os.environ, VORELINK_NO_BROWSER="1")
        console, base = start([os.path.join(binary, "tests/browser_console/browser_console_server"), "-embedded"],
                              tmp, env)
        try:
            host, port = base.split("//")[1].split(":")
            port = int(port.rstrip("/"))
            time.sleep(1)
            before = status_kb(console.pid, "VmRSS")
            origin = {"Origin": base.rstrip("/")}
            cross = {"Origin": "https://evil.example", "Sec-Fetch-Site": "cross-site"}
            ok = True
            for name, headers, want in (("own origin", origin, 413), ("cross-site", cross, 403)):
                results = [None] * parallel
                threads = [threading.Thread(target=post, args=(host, port, headers, size, results, i))
                           for i in range(parallel)]
                t0 = time.monotonic()
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                took = time.monotonic() - t0
                refused = sum(1 for r in results if r == want)
                ok = ok and refused == parallel
                print(f"{name:10}: {refused}/{parallel} answered {want} in {took:.1f}s; statuses {sorted(set(map(str, results)))}")
            peak = status_kb(console.pid, "VmHWM")
            growth_mib = (peak - before) / 1024
            print(f"resident before {before / 1024:.1f} MiB, peak {peak / 1024:.1f} MiB, "
                  f"growth {growth_mib:.1f} MiB = {growth_mib / (size >> 20):.3f} x one body "
                  f"({parallel * (size >> 20)} MiB sent per round)")
            ok = ok and growth_mib < 32
            print("PASS" if ok else "FAIL")
            return 0 if ok else 1
        finally:
            console.terminate()
            cloud.terminate()
            console.wait()
            cloud.wait()


if __name__ == "__main__":
    sys.exit(main())
