/*
 * Opens a ZIP archive from a file or a memory buffer and unpacks single entries on request. Both
 * open functions wrap the bytes in a Source and run Load, which locates the end record, reads the
 * central directory into entries_ and checks each entry's place in the file; a reader is returned
 * only if that succeeds. Find then looks up an entry, and Read unpacks it, through Inflate where
 * it is deflated, and compares its checksum. Reads on one reader add to a shared total of unpacked
 * bytes, which is held to the budget given at opening.
 */
#include "global/ZipReader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <zlib.h>

namespace vorelink::global {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
// These sizes cover only the fixed part of each record; names, extra fields and comments follow it
// with lengths of their own.
constexpr std::size_t kEndSize = 22;
// The comment length is a 16-bit field, so the end record starts within the last 65557 bytes (22 +
// 65535).
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// A workbook has a few dozen parts; a directory larger than this is not one.
constexpr std::uint64_t kMaxCentralBytes = 16u << 20;
// Deflate cannot pack more than about 1032 bytes into one; a declared size beyond that
// ratio (with a little room) is a lie.
constexpr std::uint64_t kMaxDeflateRatio = 1040;
constexpr std::size_t kChunk = 64 * 1024;

const char* kNotZip = "zip: not a valid zip file";

// Assembles little-endian values byte by byte, so host byte order and alignment do not matter:
// bytes 34 12 give 0x1234. The unsigned casts prevent sign extension.
std::uint16_t U16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
// Widening before the shift keeps the high half from being shifted into the sign bit of an int.
std::uint32_t U32(const char* p) { return U16(p) | static_cast<std::uint32_t>(U16(p + 2)) << 16; }
std::uint64_t U64(const char* p) { return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32; }

sErr::SErr Damaged(std::string_view what) { return sErr::NewFmt("zip: damaged archive: {}", what); }

// Reads the ZIP64 extra field (id 1): each field whose 32-bit value is all ones is there,
// in the order size, compressed size, header offset.
bool ApplyZip64Extra(std::string_view extra, ZipReader::Entry& e, bool sizeFull, bool compressedFull, bool offsetFull) {
  while (extra.size() >= 4) {
    // An extra area is a chain of blocks, each a 2-byte id, a 2-byte length and that many bytes.
    // The length is checked before it is used to step on.
    auto id = U16(extra.data());
    std::size_t len = U16(extra.data() + 2);
    if (len > extra.size() - 4) return false;
    if (id == 1) {
      auto field = extra.substr(4, len);
      // Takes the next eight bytes off the front. Only fields that are all ones occupy a place, so
      // when just the header offset is full, it is the first value in the block.
      auto take = [&field](std::uint64_t& out) {
        if (field.size() < 8) return false;
        out = U64(field.data());
        field.remove_prefix(8);
        return true;
      };
      if (sizeFull && !take(e.size)) return false;
      if (compressedFull && !take(e.compressedSize)) return false;
      if (offsetFull && !take(e.headerOffset)) return false;
      return true;
    }
    extra.remove_prefix(4 + len);
  }
  // Without a ZIP64 block the entry is acceptable only if none of its fields referred to one.
  return !(sizeFull || compressedFull || offsetFull);
}

}  // namespace

// The archive's bytes, either owned in memory or read from an open file, behind one bounds-checked
// ReadAt so that the parsing code need not tell them apart.
class ZipReader::Source {
 public:
  explicit Source(std::string bytes) : memory_(std::move(bytes)), size_(memory_.size()) {}
  Source(std::ifstream file, std::uint64_t size) : file_(std::move(file)), size_(size), isFile_(true) {}

  std::uint64_t Size() const { return size_; }

  bool ReadAt(std::uint64_t offset, std::size_t size, char* out) {
    // Written as a subtraction because offset + size could wrap around for values taken from the
    // archive.
    if (offset > size_ || size > size_ - offset) return false;
    if (!isFile_) {
      std::memcpy(out, memory_.data() + offset, size);
      return true;
    }
    // An earlier short read leaves the stream's fail bit set, and seeking would then do nothing.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(out, static_cast<std::streamsize>(size));
    return file_.gcount() == static_cast<std::streamsize>(size);
  }

 private:
  std::string memory_;
  std::ifstream file_;
  std::uint64_t size_;
  bool isFile_ = false;
};

ZipReader::ZipReader(std::unique_ptr<Source> source, Budget budget)
    : source_(std::move(source)), budget_(std::move(budget)) {}
// Defaulted here, below the definition of Source, because destroying the unique_ptr needs the
// complete type.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

sErr::Result<ZipReader> ZipReader::OpenFile(const std::string& path, Budget budget) {
  // The path is UTF-8 on every system, also where the narrow file API is not.
  std::filesystem::path fsPath(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ec;
  auto size = std::filesystem::file_size(fsPath, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) {
      return sErr::Fail(sErr::NewFmt("open {}: no such file or directory", path));
    }
    return sErr::Fail(sErr::NewFmt("open {}: {}", path, ec.message()));
  }
  std::ifstream file(fsPath, std::ios::binary);
  if (!file) return sErr::Fail(sErr::NewFmt("open {}: cannot read the file", path));
  ZipReader reader(std::make_unique<Source>(std::move(file), size), std::move(budget));
  if (auto loaded = reader.Load(); !loaded) return sErr::Fail(loaded.error());
  return reader;
}

// Takes the bytes by value and moves them into the Source, so the caller need not keep a buffer
// alive.
sErr::Result<ZipReader> ZipReader::OpenBuffer(std::string bytes, Budget budget) {
  ZipReader reader(std::make_unique<Source>(std::move(bytes)), std::move(budget));
  if (auto loaded = reader.Load(); !loaded) return sErr::Fail(loaded.error());
  return reader;
}

sErr::Status ZipReader::ReadAt(std::uint64_t offset, std::size_t size, char* out) const {
  if (!source_->ReadAt(offset, size, out)) return sErr::Fail(Damaged("unexpected end of file"));
  return sErr::Ok();
}

sErr::Status ZipReader::Load() {
  const std::uint64_t fileSize = source_->Size();
  // Also guarantees that the subtractions of kEndSize below cannot wrap.
  if (fileSize < kEndSize) return sErr::Fail(kNotZip);

  // The end record is the last one whose comment reaches no further than the file.
  std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSize + kMaxComment));
  std::uint64_t tailStart = fileSize - tailSize;
  std::string tail(tailSize, '\0');
  if (auto r = ReadAt(tailStart, tailSize, tail.data()); !r) return r;
  std::size_t endPos = std::string::npos;
  // Runs backwards from the last position where an end record fits down to 0; a 22-byte file tests
  // only i = 0. A signature whose comment would run past the end of the file is passed over as
  // chance data.
  for (std::size_t i = tailSize - kEndSize + 1; i-- > 0;) {
    if (U32(tail.data() + i) == kEndSig && i + kEndSize + U16(tail.data() + i + 20) <= tailSize) {
      endPos = i;
      break;
    }
  }
  if (endPos == std::string::npos) return sErr::Fail(kNotZip);
  const char* end = tail.data() + endPos;
  std::uint64_t directoryLimit = tailStart + endPos;  // the directory ends before this
  // Both disk numbers must be zero, and the entry count for this disk must equal the total.
  if (U16(end + 4) != 0 || U16(end + 6) != 0 || U16(end + 8) != U16(end + 10)) {
    return sErr::Fail("zip: archives split over several files are not supported");
  }
  std::uint64_t count = U16(end + 10);
  std::uint64_t directorySize = U32(end + 12);
  std::uint64_t directoryOffset = U32(end + 16);

  if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
    // ZIP64: a locator right before the end record names the larger end record.
    if (directoryLimit >= 20) {
      char locator[20];
      if (auto r = ReadAt(directoryLimit - 20, sizeof locator, locator); !r) return r;
      // Without a locator the 16- and 32-bit values stand as they are, so an archive with exactly
      // 65535 entries can still be read.
      if (U32(locator) == kEnd64LocatorSig) {
        std::uint64_t end64Offset = U64(locator + 8);
        char end64[56];
        // The 56-byte record has to end at or before the locator. The first test keeps the
        // subtraction in the second from wrapping.
        if (end64Offset > directoryLimit - 20 || directoryLimit - 20 - end64Offset < sizeof end64) {
          return sErr::Fail(Damaged("ZIP64 end record outside the file"));
        }
        if (auto r = ReadAt(end64Offset, sizeof end64, end64); !r) return r;
        if (U32(end64) != kEnd64Sig) return sErr::Fail(Damaged("bad ZIP64 end record"));
        count = U64(end64 + 32);
        directorySize = U64(end64 + 40);
        directoryOffset = U64(end64 + 48);
        // The directory must now end before the ZIP64 record, which itself lies ahead of the
        // locator.
        directoryLimit = end64Offset;
      }
    }
  }
  if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset) {
    return sErr::Fail(Damaged("central directory outside the file"));
  }
  // Each entry takes at least 46 bytes, so the directory's size limits the count. This runs before
  // anything is allocated from these numbers: at the 16 MiB limit, reserve is asked for at most
  // 364722 entries.
  if (directorySize > kMaxCentralBytes || count > directorySize / kCentralSize) {
    return sErr::Fail(Damaged("central directory too large for its file"));
  }

  std::string directory(static_cast<std::size_t>(directorySize), '\0');
  if (auto r = ReadAt(directoryOffset, directory.size(), directory.data()); !r) return r;
  std::size_t at = 0;
  entries_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t n = 0; n < count; ++n) {
    if (directory.size() - at < kCentralSize || U32(directory.data() + at) != kCentralSig) {
      return sErr::Fail(Damaged("bad central directory entry"));
    }
    const char* h = directory.data() + at;
    std::size_t nameLen = U16(h + 28), extraLen = U16(h + 30), commentLen = U16(h + 32);
    // Three 16-bit lengths cannot overflow the sum. Passing this test also means `at` never goes
    // beyond the directory, so the subtractions on it do not wrap.
    if (directory.size() - at - kCentralSize < nameLen + extraLen + commentLen) {
      return sErr::Fail(Damaged("bad central directory entry"));
    }
    Entry e;
    e.flags = U16(h + 8);
    e.method = U16(h + 10);
    e.crc = U32(h + 16);
    e.compressedSize = U32(h + 20);
    e.size = U32(h + 24);
    e.headerOffset = U32(h + 42);
    e.name.assign(h + kCentralSize, nameLen);
    std::string_view extra(h + kCentralSize + nameLen, extraLen);
    bool sizeFull = e.size == 0xFFFFFFFF, compressedFull = e.compressedSize == 0xFFFFFFFF;
    // The 32-bit values are stored first, and those that are all ones are then overwritten from
    // the extra field.
    if (!ApplyZip64Extra(extra, e, sizeFull, compressedFull, e.headerOffset == 0xFFFFFFFF)) {
      return sErr::Fail(Damaged(fmt::format("bad ZIP64 sizes of {}", e.name)));
    }
    entries_.push_back(std::move(e));
    at += kCentralSize + nameLen + extraLen + commentLen;
  }

  // Each entry's local header and data lie before the directory, in a range of its own.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  ranges.reserve(entries_.size());
  for (auto& e : entries_) {
    char local[kLocalSize];
    if (e.headerOffset > directoryOffset || directoryOffset - e.headerOffset < kLocalSize) {
      return sErr::Fail(Damaged(fmt::format("entry {} outside the file", e.name)));
    }
    if (auto r = ReadAt(e.headerOffset, kLocalSize, local); !r) return r;
    if (U32(local) != kLocalSig) return sErr::Fail(Damaged(fmt::format("bad local header of {}", e.name)));
    // The name and extra lengths come from the local header because its extra field may differ in
    // length from the one in the directory. Sizes, flags and method are taken from the directory
    // alone.
    e.dataOffset = e.headerOffset + kLocalSize + U16(local + 26) + U16(local + 28);
    if (e.dataOffset > directoryOffset || e.compressedSize > directoryOffset - e.dataOffset) {
      return sErr::Fail(Damaged(fmt::format("entry {} outside the file", e.name)));
    }
    // Ranges are half-open, so an entry ending at byte 100 and another starting at 100 do not
    // collide.
    ranges.emplace_back(e.headerOffset, e.dataOffset + e.compressedSize);
  }
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    // With the ranges sorted by start, any overlap shows up between neighbours, so comparing each
    // with the one before is enough.
    if (ranges[i].first < ranges[i - 1].second) return sErr::Fail(Damaged("entries overlap"));
  }
  // Two entries of one name would let two readers see two different files.
  std::vector<std::string_view> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  if (auto dup = std::adjacent_find(names.begin(), names.end()); dup != names.end()) {
    return sErr::Fail(Damaged(fmt::format("entry {} appears twice", *dup)));
  }
  return sErr::Ok();
}

// Compares names byte for byte, case included, and gives nullptr when there is no match. The
// pointer leads into entries_, so it must not be used after the reader is gone.
const ZipReader::Entry* ZipReader::Find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

sErr::Result<std::string> ZipReader::Read(const Entry& entry) {
  if (entry.flags & 1) return sErr::Fail(sErr::NewFmt("zip: {}: encrypted entries are not supported", entry.name));
  // unzipped_ cannot exceed the budget, since it grows only by sizes that passed this test, so the
  // subtraction does not wrap. With a budget of 100 and 70 used, an entry of 30 passes and one of
  // 31 fails. The test uses the declared size, before any memory is allocated.
  if (entry.size > budget_.bytes - unzipped_) return sErr::Fail(budget_.tooLarge);
  std::string data;
  // Method 0 is stored data, copied as it is; method 8 is deflate.
  if (entry.method == 0) {
    if (entry.compressedSize != entry.size) return sErr::Fail(Damaged(fmt::format("sizes of {} differ", entry.name)));
    data.resize(static_cast<std::size_t>(entry.size));
    if (auto r = ReadAt(entry.dataOffset, data.size(), data.data()); !r) return sErr::Fail(r.error());
  } else if (entry.method == 8) {
    auto inflated = Inflate(entry);
    if (!inflated) return inflated;
    data = std::move(*inflated);
  } else {
    return sErr::Fail(sErr::NewFmt("zip: {}: unsupported compression method {}", entry.name, entry.method));
  }
  auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  if (crc != entry.crc) return sErr::Fail(Damaged(fmt::format("checksum of {} does not match", entry.name)));
  // Counted only after the checksum matches, so a failed read uses up no budget. Reading the same
  // entry twice counts twice.
  unzipped_ += data.size();
  return data;
}

sErr::Result<std::string> ZipReader::Inflate(const Entry& entry) {
  // Rejects an impossible size before the output buffer is allocated from it. Ten compressed bytes
  // allow at most 11439, as 11440 / 1040 is 11. Dividing avoids the overflow that multiplying
  // compressedSize could cause.
  if (entry.size / kMaxDeflateRatio > entry.compressedSize) {
    return sErr::Fail(Damaged(fmt::format("declared size of {} does not fit its data", entry.name)));
  }
  z_stream stream{};
  // Negative window bits select raw deflate, since ZIP entries carry no zlib header or trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return sErr::Fail("zip: out of memory");
  // Releases zlib's state on every return below, errors included.
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};

  // One byte more than declared, so that data running past its size is caught.
  std::string out(static_cast<std::size_t>(entry.size) + 1, '\0');
  std::size_t produced = 0;
  std::uint64_t offset = entry.dataOffset;
  std::uint64_t left = entry.compressedSize;
  char chunk[kChunk];
  for (;;) {
    // Refills only when the previous chunk is used up, because next_in still points into it until
    // then.
    if (stream.avail_in == 0 && left > 0) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof chunk));
      if (auto r = ReadAt(offset, n, chunk); !r) return sErr::Fail(r.error());
      offset += n;
      left -= n;
      stream.next_in = reinterpret_cast<Bytef*>(chunk);
      stream.avail_in = static_cast<uInt>(n);
    }
    // zlib counts output in a uInt, so a large buffer is offered in pieces of up to 1 GiB. The
    // spare byte means there is room on each pass, as filling it ends the loop with an error.
    auto room = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream.avail_out = room;
    int rc = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (produced > entry.size) {
      return sErr::Fail(Damaged(fmt::format("{} unzips to more than its declared size", entry.name)));
    }
    if (rc == Z_STREAM_END) break;
    // No progress with all input consumed means the stream stops before its end marker. In other
    // cases Z_BUF_ERROR is not fatal, and the loop goes on with more input or output room.
    if (rc == Z_BUF_ERROR && stream.avail_in == 0 && left == 0) {
      return sErr::Fail(Damaged(fmt::format("data of {} is cut short", entry.name)));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return sErr::Fail(Damaged(fmt::format("data of {} is corrupt", entry.name)));
  }
  if (produced != entry.size) {
    return sErr::Fail(Damaged(fmt::format("{} unzips to less than its declared size", entry.name)));
  }
  // Drops the spare byte, so that the checksum and the budget in Read see exactly the entry's
  // data.
  out.resize(produced);
  return out;
}

}  // namespace vorelink::global
