// ParseXLSX on a 10,000-row x 14-column import sheet, against openpyxl in read-only mode
// (the reference) timed in the same run on the same file. Goal: at most 0.1x the reference.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "global/Xlsx.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace vorelink::global;

constexpr int kRows = 10000;
// Both sides use this count: the C++ loop runs it directly and the Python script gets it as its
// second argument, so each reports the best of three.
constexpr int kRepeats = 3;

// The reference reads every row as header -> cell text, as ParseXLSX does, and prints the
// best of its runs in seconds.
const char* kReference = R"PY(
import sys, time, openpyxl
best = None
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
    rows = wb.worksheets[0].iter_rows(values_only=True)
    header = [str(c) if c is not None else '' for c in next(rows)]
    out = [{header[k]: ('' if v is None else str(v)) for k, v in enumerate(r) if k < len(header)} for r in rows]
    wb.close()
    best = min(best or 1e9, time.perf_counter() - t)
print(best, len(out))
)PY";

// Fills columns A to N with a mix of long text, empty strings, integers and doubles, so the parser
// meets several cell kinds. A failed write ends the process, so a returned path names a sheet that
// was saved.
std::string MakeSheet(const fs::path& dir) {
  std::map<std::string, std::string> titles;
  const char* headers[] = {"标题", "标签", "文件路径", "描述", "封面路径", "图片集合", "关联商品",
                           "分区分类", "定时发布", "图文音乐", "小程序", "位置", "游戏手柄", "原创/转载"};
  // The column letter is 'A' plus the index, so index 13 gives "N"; this form holds only up to 26
  // columns.
  for (int c = 0; c < 14; ++c) titles[std::string(1, static_cast<char>('A' + c))] = headers[c];
  std::vector<XlsxRow> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    XlsxRow row;
    row["A"] = fmt::format("第{}条视频的标题，带一点中文", i);
    row["B"] = "旅行,美食,日常";
    row["C"] = fmt::format("D:\\videos\\{}.mp4", i);
    row["D"] = fmt::format("描述文本 {} 用来占位的较长的一段话，模拟真实表格中的内容", i);
    row["E"] = fmt::format("D:\\videos\\{}.jpg", i);
    row["F"] = i % 3 == 0 ? "1.jpg,2.jpg,3.jpg" : "";
    row["G"] = std::int64_t{100000 + i};
    row["H"] = "生活,记录";
    row["I"] = "2024-05-01 08:30:00";
    row["J"] = "";
    row["K"] = i % 7 == 0 ? "小程序名" : "";
    row["L"] = "上海市";
    row["M"] = 3.5 + i;
    row["N"] = i % 2 ? "原创" : "转载";
    rows.push_back(std::move(row));
  }
  auto path = (dir / "bench.xlsx").string();
  auto book = GenerateXLSX(std::move(titles), std::move(rows));
  if (!book || !book->SaveAs(path)) {
    std::fprintf(stderr, "could not write the sheet\n");
    std::exit(1);
  }
  return path;
}

// Tries each interpreter in turn and returns the first believable time, or -1 when none gives one.
// The script times itself, so interpreter start-up and the openpyxl import are not counted.
double Reference(const std::string& path) {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    auto script = fs::path(path).parent_path() / "reference.py";
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(kReference, f);
    std::fclose(f);
    // With stderr discarded, a missing interpreter or module shows up only as absent output and a
    // non-zero status, which the check below turns into a try of the next one.
    auto command = fmt::format("{} '{}' '{}' {} 2>/dev/null", python, script.string(), path, kRepeats);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) continue;
    double seconds = -1;
    int rows = 0;
    int matched = std::fscanf(pipe, "%lf %d", &seconds, &rows);
    int status = ::pclose(pipe);
    // The script takes the header off before counting, so a full read reports 10000 rows, not
    // 10001.
    if (matched == 2 && status == 0 && rows == kRows) return seconds;
  }
  return -1;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "vorelink-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the directory path can be taken from the
  // pattern only after this call.
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path dir = pattern;
  auto path = MakeSheet(dir);

  double ours = 1e9;
  for (int i = 0; i < kRepeats; ++i) {
    auto start = Clock::now();
    auto rows = ParseXLSX(path);
    // The time is taken before the row check and before the rows are destroyed, so neither counts.
    std::chrono::duration<double> took = Clock::now() - start;
    if (!rows || rows->size() != static_cast<std::size_t>(kRows)) {
      std::fprintf(stderr, "ParseXLSX failed\n");
      return 1;
    }
    ours = std::min(ours, took.count());
  }
  double reference = Reference(path);
  // Must follow the reference run, which reads the sheet and writes its script in this directory.
  fs::remove_all(dir);

  std::printf("ParseXLSX, %d rows x 14 columns: %.3f s (best of %d)\n", kRows, ours, kRepeats);
  if (reference <= 0) {
    std::printf("reference (python3 openpyxl read-only): unavailable\n");
    return 0;
  }
  std::printf("reference (python3 openpyxl read-only): %.3f s (best of %d)\n", reference, kRepeats);
  // For example, 0.05 s against 1.0 s prints 0.050x and "met"; a missed goal is only printed and
  // the exit code stays 0.
  std::printf("ratio: %.3fx (goal <= 0.1x) %s\n", ours / reference, ours / reference <= 0.1 ? "met" : "MISSED");
  return 0;
}
