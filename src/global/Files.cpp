/*
 * Answers questions about paths and measures streams. The path queries use the error_code
 * overloads of std::filesystem, so a failed query comes back as false or as an error result
 * instead of a filesystem exception.
 */
#include "global/Files.h"

#include <filesystem>

namespace vorelink::global {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

bool IsDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

sErr::Result<std::int64_t> GetFileSize(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec) return sErr::Fail(sErr::NewFmt("stat {}: {}", path, ec.message()));
  if (fs::is_directory(status)) {
    // A folder counts nothing itself: callers add up the files inside it.
    return std::int64_t{0};
  }
  auto size = fs::file_size(path, ec);
  if (ec) return sErr::Fail(sErr::NewFmt("stat {}: {}", path, ec.message()));
  return static_cast<std::int64_t>(size);
}

std::string GetFileSuffix(std::string_view name) {
  // The last dot decides: "name." gives "." and ".profile" comes back whole.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot));
}

sErr::Result<std::int64_t> GetReaderSize(std::istream& reader) {
  auto here = reader.tellg();
  if (here != std::streampos(-1)) {
    reader.seekg(0, std::ios::end);
    auto end = reader.tellg();
    // Puts the caller's position back; the size returned is that of the whole stream, wherever
    // reading stood.
    reader.seekg(here);
    if (end != std::streampos(-1) && reader) return static_cast<std::int64_t>(end);
    // A failed seek leaves error flags that would stop the read loop below at once.
    reader.clear();
  }
  std::int64_t total = 0;
  char buffer[4096];
  // A short last chunk fails the read but still counts: 5000 bytes arrive as 4096, then 904.
  while (reader.read(buffer, sizeof buffer) || reader.gcount() > 0) {
    total += reader.gcount();
    if (reader.eof()) break;
  }
  if (reader.bad()) return sErr::Fail("read error");
  return total;
}

}  // namespace vorelink::global
