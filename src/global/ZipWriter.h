#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sErr/SErr.h"

namespace vorelink::global {

// Builds a zip archive in memory. Names are stored as UTF-8; every entry gets the same
// fixed time stamp, so the same content always gives the same bytes.
class ZipWriter {
 public:
  enum class Method { Store, Deflate };
  sErr::Status Add(std::string_view name, std::string_view data, Method method = Method::Deflate);
  // The archive's bytes; the writer is empty afterwards.
  sErr::Result<std::string> Finish();

 private:
  struct Central {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressedSize, size, offset;
  };
  std::string out_;
  std::vector<Central> entries_;
};

}  // namespace vorelink::global
