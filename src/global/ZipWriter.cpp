/*
 * Builds a zip archive by appending to one in-memory string. Each Add writes a local header and
 * the entry's bytes at once, and remembers the header's offset, sizes and checksum. Finish turns
 * those remembered records into the central directory, adds the end record and hands the string
 * out, so it comes after the last Add.
 */
#include "global/ZipWriter.h"

#include <utility>

#include <zlib.h>

namespace vorelink::global {

namespace {

// Year since 1980, month and day share 16 bits: 0, 1 and 1 give 0x0021.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the format's first day
constexpr std::uint16_t kUtf8Names = 1 << 11;
constexpr std::uint16_t kVersion = 20;  // 2.0: deflate

// Low byte first, as zip requires: through Put32, 0x04034b50 becomes the bytes 50 4b 03 04.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

sErr::Result<std::string> Deflate(std::string_view data) {
  z_stream stream{};
  // Negative window bits give a raw deflate stream; zip entries carry no zlib header or trailer.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return sErr::Fail("zip: out of memory");
  }
  // With room for the worst case, a single deflate call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return sErr::Fail("zip: compression failed");
  return out;
}

}  // namespace

// Every check and the compression come before the first write to out_, so a failed Add leaves the
// archive as it was.
sErr::Status ZipWriter::Add(std::string_view name, std::string_view data, Method method) {
  // Without ZIP64 records every size and offset must fit in 32 bits.
  constexpr std::uint64_t kLimit = 0xFFFFFFFFu;
  if (name.size() > 0xFFFF || data.size() >= kLimit / 2 || out_.size() >= kLimit / 2 || entries_.size() >= 0xFFFF) {
    return sErr::Fail("zip: archive too large");
  }
  Central c;
  c.name = std::string(name);
  c.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  c.size = static_cast<std::uint32_t>(data.size());
  c.offset = static_cast<std::uint32_t>(out_.size());
  std::string packed;
  if (method == Method::Deflate) {
    auto deflated = Deflate(data);
    if (!deflated) return sErr::Fail(deflated.error());
    packed = std::move(*deflated);
  }
  bool stored = method == Method::Store;
  c.method = stored ? 0 : 8;
  c.compressedSize = static_cast<std::uint32_t>(stored ? data.size() : packed.size());
  // 30 is the fixed part of the local header written below, before name and data.
  if (out_.size() + c.compressedSize + name.size() + 30 >= kLimit) return sErr::Fail("zip: archive too large");

  Put32(out_, 0x04034b50);
  Put16(out_, kVersion);
  Put16(out_, kUtf8Names);
  Put16(out_, c.method);
  Put16(out_, 0);  // time 00:00
  Put16(out_, kDosDate);
  Put32(out_, c.crc);
  Put32(out_, c.compressedSize);
  Put32(out_, c.size);
  Put16(out_, static_cast<std::uint32_t>(name.size()));
  Put16(out_, 0);
  out_ += name;
  out_ += stored ? data : std::string_view(packed);
  entries_.push_back(std::move(c));
  return sErr::Ok();
}

// The directory's offset is taken before its first record is appended, and its size is the growth
// of out_ after the loop.
sErr::Result<std::string> ZipWriter::Finish() {
  auto directoryOffset = out_.size();
  for (const auto& c : entries_) {
    Put32(out_, 0x02014b50);
    Put16(out_, kVersion);  // made by: MS-DOS attributes
    Put16(out_, kVersion);
    Put16(out_, kUtf8Names);
    Put16(out_, c.method);
    Put16(out_, 0);
    Put16(out_, kDosDate);
    Put32(out_, c.crc);
    Put32(out_, c.compressedSize);
    Put32(out_, c.size);
    Put16(out_, static_cast<std::uint32_t>(c.name.size()));
    Put16(out_, 0);  // extra
    Put16(out_, 0);  // comment
    Put16(out_, 0);  // disk
    Put16(out_, 0);  // internal attributes
    Put32(out_, 0);  // external attributes
    Put32(out_, c.offset);
    out_ += c.name;
  }
  auto directorySize = out_.size() - directoryOffset;
  if (out_.size() >= 0xFFFFFFFFu) return sErr::Fail("zip: archive too large");
  Put32(out_, 0x06054b50);
  Put16(out_, 0);
  Put16(out_, 0);
  // Add stops at 65535 entries, so the count fits in 16 bits.
  Put16(out_, static_cast<std::uint32_t>(entries_.size()));
  Put16(out_, static_cast<std::uint32_t>(entries_.size()));
  Put32(out_, static_cast<std::uint32_t>(directorySize));
  Put32(out_, static_cast<std::uint32_t>(directoryOffset));
  Put16(out_, 0);
  entries_.clear();
  // Emptying both members lets the next archive's offsets start at 0 again.
  return std::exchange(out_, {});
}

}  // namespace vorelink::global
