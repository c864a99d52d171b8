#pragma once
// File and folder tests.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "sErr/SErr.h"

namespace vorelink::global {

// True when the path (file or folder) can be examined; any error counts as absent.
bool FileExists(const std::string& path);
bool IsDir(const std::string& path);
sErr::Result<std::int64_t> GetFileSize(const std::string& path);
// "." and the text after the last "." (a.b.mp4 gives .mp4, letter case kept); empty
// when the name has no ".".
std::string GetFileSuffix(std::string_view name);
// A seekable stream (an open file) is measured without reading; any other stream is read
// to its end in 4096-byte chunks. A read failure gives the error (size 0).
sErr::Result<std::int64_t> GetReaderSize(std::istream& reader);

}  // namespace vorelink::global
