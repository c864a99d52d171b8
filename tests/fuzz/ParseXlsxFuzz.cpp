// Fuzzes ParseXLSX. The first byte chooses how the rest is used: as the bytes of a file
// (zip damage), or as the parts of a workbook separated by 0x00 that are stored in a
// fresh zip (XML content reaches the sheet reader instead of failing the zip checks).
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "global/Xlsx.h"

namespace {

// One work file for the whole run, removed when the program ends.
class WorkFile {
 public:
  WorkFile() {
    path_ = (std::filesystem::temp_directory_path() / "vorelink-fuzz-XXXXXX").string();
    int fd = ::mkstemp(path_.data());
    if (fd >= 0) ::close(fd);
  }
  ~WorkFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const std::string& TempPath() {
  static const WorkFile file;
  return file.Path();
}

void WriteRaw(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(TempPath().c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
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
  int error = 0;
  zip_t* z = zip_open(TempPath().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) return;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    zip_source_t* src = zip_source_buffer(z, parts[i].data(), parts[i].size(), 0);
    zip_int64_t index = zip_file_add(z, kNames[i], src, ZIP_FL_OVERWRITE);
    if (index >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  zip_close(z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    WriteParts(data + 1, size - 1);
  } else {
    WriteRaw(data + 1, size - 1);
  }
  auto rows = vorelink::global::ParseXLSX(TempPath());
  (void)rows;
  return 0;
}
