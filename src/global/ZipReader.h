#pragma once
// Reads entries of a zip archive (stored or deflated) from a file or from memory. Every
// offset and size the archive declares is checked against the file before it is used:
// entries must lie before the central directory and must not overlap, a declared size
// must be one the compressed data can hold, and an entry must unzip to exactly its
// declared size and checksum. A budget bounds what all reads together may unzip, so a
// small hostile file never takes more memory or time than the budget.
// The file is read piece by piece as entries are asked for, never whole.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sErr/SErr.h"

namespace vorelink::global {

class ZipReader {
 public:
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t headerOffset = 0;  // its local header
    std::uint64_t dataOffset = 0;
  };

  // What all reads may unzip together, and the error when a read would pass it.
  struct Budget {
    std::uint64_t bytes;
    std::string tooLarge;
  };

  // A missing file answers "open <path>: no such file or directory"; a file that is no
  // zip archive "zip: not a valid zip file".
  static sErr::Result<ZipReader> OpenFile(const std::string& path, Budget budget);
  static sErr::Result<ZipReader> OpenBuffer(std::string bytes, Budget budget);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  const std::vector<Entry>& Entries() const { return entries_; }
  // nullptr when there is no entry of that name.
  const Entry* Find(std::string_view name) const;
  sErr::Result<std::string> Read(const Entry& entry);

  class Source;

 private:
  ZipReader(std::unique_ptr<Source> source, Budget budget);
  sErr::Status Load();
  sErr::Status ReadAt(std::uint64_t offset, std::size_t size, char* out) const;
  sErr::Result<std::string> Inflate(const Entry& entry);

  std::unique_ptr<Source> source_;
  Budget budget_;
  std::uint64_t unzipped_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace vorelink::global
