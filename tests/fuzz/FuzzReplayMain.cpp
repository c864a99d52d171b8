// Stands in for libFuzzer's driver where the compiler has none (g++): feeds every file
// named on the command line, or found in a named folder, to LLVMFuzzerTestOneInput, and
// then a few cheap variants of each (every prefix, and each byte replaced by one of the
// bytes that parsers split on; a long seed only at every few bytes). It is a smoke run
// over the corpus, not a search: the long runs are libFuzzer's (run.sh, cdp_fuzz.sh,
// cloud_fuzz.sh).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Feed(std::string_view input) {
  // A copy of exactly the input's length, so that reading past it is caught by ASan.
  std::vector<std::uint8_t> copy(input.begin(), input.end());
  LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

std::size_t Replay(const std::string& seed) {
  static constexpr char kSplitters[] = {'\r', '\n', '\0', ' ', ':', '{', '}', '%', '"', '\xff'};
  // Replaying every variant feeds the target bytes in proportion to the square of the
  // seed's length; a seed longer than a few hundred bytes (one nested past a parser's
  // depth bound, say) is cut and varied only at every stride-th byte, so that no seed
  // feeds much more than a megabyte (a few seconds in the ASan tree).
  constexpr std::size_t kBytesPerSeed = std::size_t{1} << 20;
  const std::size_t stride = seed.size() * seed.size() * (std::size(kSplitters) + 1) / kBytesPerSeed + 1;
  std::size_t runs = 0;
  for (std::size_t n = 0; n <= seed.size(); n += stride, ++runs) Feed(std::string_view(seed).substr(0, n));
  if (seed.size() % stride != 0) {
    Feed(seed);
    ++runs;
  }
  for (std::size_t i = 0; i < seed.size(); i += stride) {
    for (char c : kSplitters) {
      if (seed[i] == c) continue;
      std::string variant = seed;
      variant[i] = c;
      Feed(variant);
      ++runs;
    }
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    fs::path arg(argv[i]);
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s <corpus file or folder>...\n", argv[0]);
    return 2;
  }
  std::size_t runs = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    runs += Replay(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::printf("%zu seeds, %zu runs\n", files.size(), runs);
  return 0;
}
