// Fuzzes ParseXLSX. The first byte chooses how the rest is used: as the bytes of a file
// (zip damage: offsets, sizes, overlapping entries, bombs), or as the parts of a workbook
// separated by 0x00 that are stored in a fresh zip (XML content reaches the sheet reader
// instead of failing the zip checks). The file lives in the working folder, named by
// process, and is removed at exit.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "global/Xlsx.h"
#include "global/ZipWriter.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    std::string name = "parse-xlsx-fuzz-" + std::to_string(::getpid()) + ".xlsx";
    std::atexit([] { std::remove(FilePath().c_str()); });
    return name;
  }();
  return path;
}

void WriteFile(const std::string& bytes) {
  std::FILE* f = std::fopen(FilePath().c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void WriteParts(const std::uint8_t* data, std::size_t size) {
  static const char* kNames[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml",
                                 "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "_rels/.rels"};
  static const std::string kWorkbook =
      R"(<workbook xmlns:r="r"><sheets><sheet r:id="rId1"/></sheets></workbook>)";
  static const std::string kRels =
      R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < std::size(kNames)) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  if (parts.size() < 4) parts.resize(5), parts[3] = kWorkbook, parts[4] = kRels;
  vorelink::global::ZipWriter zip;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Stored, so that the fuzzer's bytes are the part's bytes.
    if (!zip.Add(kNames[i], parts[i], vorelink::global::ZipWriter::Method::Store)) return;
  }
  if (auto bytes = zip.Finish()) WriteFile(*bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    WriteParts(data + 1, size - 1);
  } else {
    WriteFile(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  auto rows = vorelink::global::ParseXLSX(FilePath());
  (void)rows;
  return 0;
}
