// Fuzzes ParseXLSX. The first byte chooses how the rest is used: as the bytes of a file
// (zip damage: offsets, sizes, overlapping entries, bombs), or as the parts of a workbook
// separated by 0x00 that are stored in a fresh zip (XML content reaches the sheet reader
// instead of failing the zip checks). The file lives in the working folder, named by
// process, and is removed at exit.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "global/Xlsx.h"
#include "global/ZipWriter.h"

namespace {

const std::string& FilePath() {
  static const std::string path = "parse-xlsx-fuzz-" + std::to_string(::getpid()) + ".xlsx";
  return path;
}

// One file, kept open and rewritten in place: truncating and closing a file for every
// input makes the file system flush it each time, and the replay does thousands.
void WriteFile(const std::string& bytes) {
  static const struct File {
    int fd = ::open(FilePath().c_str(), O_RDWR | O_CREAT, 0600);
    ~File() {
      if (fd >= 0) ::close(fd);
      std::remove(FilePath().c_str());
    }
  } file;
  if (file.fd < 0) return;
  if (::pwrite(file.fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return;
  (void)::ftruncate(file.fd, static_cast<off_t>(bytes.size()));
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
