#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer + ASan/UBSan and runs each for a while.
#   tests/fuzz/run.sh [seconds per target, default 120]
# Needs clang (16 preferred). The CMake build links every target with a corpus-replaying
# driver instead (tests/fuzz/CMakeLists.txt). Work files go to build-fuzz/global/.
set -euo pipefail
"$(dirname "$0")/setup"
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-120}"
out="$root/build-fuzz/global"
mkdir -p "$out"

cxx="$(command -v clang++-16 || command -v clang++)"
# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in
# full; clang 16 implements what <expected> needs but still announces the older level.
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -g -O1
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")
libs=(-lfmt -lz -lcrypto)

"$cxx" "${flags[@]}" "$root/tests/fuzz/AesDecryptHexFuzz.cpp" "$root/src/global/Aes.cpp" \
  "$root/src/sErr/SErr.cpp" "${libs[@]}" -o "$out/aes_decrypt_hex_fuzz"
"$cxx" "${flags[@]}" "$root/tests/fuzz/ParseXlsxFuzz.cpp" "$root/src/global/Xlsx.cpp" \
  "$root/src/global/ZipReader.cpp" "$root/src/global/ZipWriter.cpp" "$root/src/global/XmlScanner.cpp" \
  "$root/src/sErr/SErr.cpp" "${libs[@]}" -o "$out/parse_xlsx_fuzz"
"$cxx" "${flags[@]}" "$root/tests/fuzz/HttpHeadFuzz.cpp" "$root/src/proxy_forward/HttpHead.cpp" -o "$out/http_head_fuzz"
"$cxx" "${flags[@]}" "$root/tests/fuzz/TemplateFuzz.cpp" "$root/src/appWeb/view/Template.cpp" \
  "$root/src/sErr/SErr.cpp" "${libs[@]}" -o "$out/template_fuzz"
"$cxx" "${flags[@]}" "$root/tests/fuzz/PageJsonFuzz.cpp" "$root/src/global/BoundedJson.cpp" \
  "$root/src/media_release/JsonReader.cpp" -o "$out/page_json_fuzz"

# Working corpora start from the committed seeds; what the fuzzer adds stays out of git.
mkdir -p "$out/corpus/aes" "$out/corpus/xlsx" "$out/corpus/http_head" "$out/corpus/template" "$out/corpus/page_json"
cp -n "$root"/tests/fuzz/http_head_corpus/* "$out/corpus/http_head/" 2>/dev/null || true
cp -n "$root"/tests/fuzz/template_corpus/* "$out/corpus/template/" 2>/dev/null || true
cp -n "$root"/tests/fuzz/page_json_corpus/* "$out/corpus/page_json/" 2>/dev/null || true
cp -n "$root"/tests/fuzz/corpus/aes/* "$out/corpus/aes/" 2>/dev/null || true
cp -n "$root"/tests/fuzz/corpus/xlsx/* "$out/corpus/xlsx/" 2>/dev/null || true
for f in "$root"/tests/fixtures/xlsx/*.xlsx; do
  { printf '\x00'; cat "$f"; } > "$out/corpus/xlsx/raw-$(basename "$f")"
done

cd "$out"
./aes_decrypt_hex_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 corpus/aes
./parse_xlsx_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -dict="$root/tests/fuzz/xlsx.dict" corpus/xlsx
./http_head_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 corpus/http_head
./template_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 corpus/template
./page_json_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=8192 corpus/page_json
