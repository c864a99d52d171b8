#!/usr/bin/env bash
# Builds the cloud response fuzz target with clang's libFuzzer and runs it for a while.
#   tests/fuzz/cloud_fuzz.sh [seconds]      (default 30; 0 only builds and replays the corpus)
# clang 16 with the libstdc++ of g++ 12 hides std::expected behind a newer concepts macro;
# the features it needs are there, so the macro is raised for this build only.
set -euo pipefail
"$(dirname "$0")/setup"
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_OUT:-$root/build-fuzz}"
seconds="${1:-30}"
mkdir -p "$out/cloud_corpus"
cp -n "$root"/tests/fuzz/cloud_corpus/* "$out/cloud_corpus/" 2>/dev/null || true

"${CLANGXX:-clang++-16}" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -g -O1 \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/tests/fuzz/cloud_response_fuzz.cpp" \
  "$root/src/cloudApi/Response.cpp" "$root/src/global/Aes.cpp" \
  "$root/src/sErr/SErr.cpp" "$root/src/config/Config.cpp" \
  -lcrypto -lfmt -o "$out/cloud_response_fuzz"

if [[ "$seconds" == 0 ]]; then
  "$out/cloud_response_fuzz" -runs=0 "$out/cloud_corpus"
else
  "$out/cloud_response_fuzz" -max_total_time="$seconds" -max_len=4096 "$out/cloud_corpus"
fi
