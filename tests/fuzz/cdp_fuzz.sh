#!/usr/bin/env bash
# Builds the DevTools framing/dispatch fuzz target with clang's libFuzzer and runs it.
#   tests/fuzz/cdp_fuzz.sh [seconds]      (default 60; 0 only builds and replays the corpus)
# clang 16 with the libstdc++ of g++ 12 hides std::expected behind a newer concepts macro;
# the features it needs are there, so the macro is raised for this build only.
set -euo pipefail
"$(dirname "$0")/setup"
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_OUT:-$root/build-fuzz}"
seconds="${1:-60}"
mkdir -p "$out/cdp_corpus"
cp -n "$root"/tests/fuzz/cdp_corpus/* "$out/cdp_corpus/" 2>/dev/null || true

"${CLANGXX:-clang++-16}" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -g -O1 \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/tests/fuzz/cdp_connection_fuzz.cpp" \
  "$root/src/browser_driver/Connection.cpp" "$root/src/sErr/SErr.cpp" \
  "$root/src/global/Context.cpp" "$root/src/logs/Logs.cpp" \
  -lfmt -o "$out/cdp_connection_fuzz"

if [[ "$seconds" == 0 ]]; then
  "$out/cdp_connection_fuzz" -runs=0 "$out/cdp_corpus"
else
  "$out/cdp_connection_fuzz" -max_total_time="$seconds" -max_len=4096 "$out/cdp_corpus"
fi
