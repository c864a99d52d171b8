// Scan of a folder of 10,000 video files (with covers and "@"-named texts) into release
// items. Goal: under 1 s. The reference is a bare listing of the same folder with a stat
// per entry, measured in the same run, so the ratio shows what the item rules cost on top
// of the file system.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/TaskFolderScan.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10000;

double Seconds(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double Best(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "vorelink-bench-scan-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path root = pattern;
  for (int i = 0; i < kFiles; ++i) {
    std::string base = "第" + std::to_string(i) + "集@描述" + std::to_string(i) + "@标签a,标签b";
    std::ofstream(root / (base + ".mp4")) << "v";
    if (i % 2 == 0) std::ofstream(root / (base + ".jpg")) << "c";
  }

  std::size_t entries = 0;
  double reference = Best(3, [&] {
    entries = 0;
    for (const auto& e : fs::directory_iterator(root)) entries += e.file_size() > 0 ? 1 : 0;
  });
  std::size_t items = 0;
  double scan = Best(3, [&] {
    auto r = vorelink::services::GetItemsInfoByPathDir(root.string());
    items = r ? r->size() : 0;
  });
  std::error_code ec;
  fs::remove_all(root, ec);

  std::printf("folder of %d videos + %d covers -> %zu items\n", kFiles, kFiles / 2, items);
  std::printf("reference (list + stat %zu entries): %.3f s\n", entries, reference);
  std::printf("GetItemsInfoByPathDir:                %.3f s (goal < 1 s: %s), %.1fx the reference\n", scan,
              scan < 1.0 ? "met" : "MISSED", reference > 0 ? scan / reference : 0.0);
  return items == static_cast<std::size_t>(kFiles) ? 0 : 1;
}
