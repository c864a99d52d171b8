/*
 * Packs small archives with ZipWriter, overwrites chosen header fields and checks the exact answer
 * of ZipReader. Sample is the intact archive; EndRecord and Central find its headers by the fixed
 * offsets of the zip format, Put32 changes a field in place, and OpenAndReadAll turns the outcome
 * into one string to compare. The offsets hold only while the writer adds no archive comment and
 * no extra fields to the directory entries. Every change is made to a copy, so the cases do not
 * affect each other.
 */
#include "global/ZipReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "global/ZipWriter.h"

namespace vorelink::global {
namespace {

// 1 MiB, far above the 4,811 bytes that Sample unpacks to, so the budget stays out of the way
// unless a declared size is large.
const ZipReader::Budget kBudget{1 << 20, "too large"};

std::string Archive(const std::vector<std::tuple<std::string, std::string, ZipWriter::Method>>& entries) {
  ZipWriter writer;
  // EXPECT and not ASSERT, because the function returns a value.
  for (const auto& [name, data, method] : entries) EXPECT_TRUE(writer.Add(name, data, method).has_value());
  return writer.Finish().value();
}

const std::string kText = [] {
  std::string s;
  // One round is 24 bytes, as each of the two Chinese characters takes 3, so the text has 4,800
  // bytes; the repetition makes it shrink well under deflate.
  for (int i = 0; i < 200; ++i) s += "<row>hello, 你好</row>";
  return s;
}();

// a.xml deflated, then b.txt stored.
std::string Sample() {
  return Archive({{"a.xml", kText, ZipWriter::Method::Deflate}, {"b.txt", "stored text", ZipWriter::Method::Store}});
}

// Writes the low byte first, as zip fields are stored. The string keeps its length, so other
// offsets remain valid.
void Put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t Get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and spoil the
  // bits above it.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
// The end record has 22 bytes when no comment follows it.
std::size_t EndRecord(const std::string& bytes) { return bytes.size() - 22; }
// The directory offset is at byte 16 of the end record. An entry is 46 bytes plus its name, whose
// length is the 16-bit field at 28; the mask drops the field after it. "a.xml" takes 46 + 5 = 51
// bytes, so entry 1 starts 51 bytes after entry 0.
std::size_t Central(const std::string& bytes, int index) {
  std::size_t at = Get32(bytes, EndRecord(bytes) + 16);
  for (int i = 0; i < index; ++i) at += 46 + (Get32(bytes, at + 28) & 0xFFFF);
  return at;
}

// Opens, then reads every entry; "ok" and the texts read, or the first error.
std::string OpenAndReadAll(std::string bytes, ZipReader::Budget budget = kBudget) {
  auto zip = ZipReader::OpenBuffer(std::move(bytes), std::move(budget));
  if (!zip) return zip.error().Error();
  std::string out = "ok";
  for (const auto& e : zip->Entries()) {
    auto data = zip->Read(e);
    if (!data) return data.error().Error();
    // Lists sizes rather than contents: the intact sample gives "ok a.xml=4800 b.txt=11".
    out += " " + e.name + "=" + std::to_string(data->size());
  }
  return out;
}

TEST(ZipReader, ReadsWhatTheWriterWrote) {
  auto zip = ZipReader::OpenBuffer(Sample(), kBudget);
  ASSERT_TRUE(zip.has_value()) << zip.error().Error();
  ASSERT_EQ(zip->Entries().size(), 2u);
  EXPECT_EQ(zip->Find("c.txt"), nullptr);
  const auto* a = zip->Find("a.xml");
  ASSERT_NE(a, nullptr);
  // Method 8 is deflate. The next check wants fewer than 480 bytes for the 4,800, so the data must
  // really be compressed.
  EXPECT_EQ(a->method, 8);
  EXPECT_LT(a->compressedSize, kText.size() / 10);
  EXPECT_EQ(zip->Read(*a).value(), kText);
  EXPECT_EQ(zip->Read(*zip->Find("b.txt")).value(), "stored text");
  // An empty archive and an empty entry are archives too.
  EXPECT_EQ(OpenAndReadAll(Archive({})), "ok");
  EXPECT_EQ(OpenAndReadAll(Archive({{"e", "", ZipWriter::Method::Deflate}, {"f", "", ZipWriter::Method::Store}})), "ok e=0 f=0");
}

TEST(ZipReader, BudgetCountsEveryRead) {
  // The budget is 4,805 bytes. Opening must not count against it, since both entries together need
  // 4,811. The first read leaves 5, so reading the same entry again is refused.
  auto zip = ZipReader::OpenBuffer(Sample(), {kText.size() + 5, "over budget"});
  ASSERT_TRUE(zip.has_value());
  const auto* a = zip->Find("a.xml");
  EXPECT_TRUE(zip->Read(*a).has_value());
  auto again = zip->Read(*a);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Error(), "over budget");
}

TEST(ZipReader, HostileArchivesGiveErrors) {
  const std::string sample = Sample();
  const std::size_t end = EndRecord(sample);
  const std::size_t a = Central(sample, 0), b = Central(sample, 1);
  // 8 MiB of zeros packs into some 8 KiB: the budget refuses it before unpacking a byte.
  const std::string bomb = Archive({{"bomb", std::string(8 << 20, '\0'), ZipWriter::Method::Deflate}});
  struct Case {
    const char* what;
    // A function, so an archive is built only when its case runs.
    std::function<std::string()> bytes;
    std::string want;
    ZipReader::Budget budget = kBudget;
  };
  auto patched = [&](std::function<void(std::string&)> change) {
    // change is copied because it is a parameter that is gone once patched returns; sample
    // outlives the table and is held by reference.
    return [&sample, change] {
      std::string s = sample;
      change(s);
      return s;
    };
  };
  // Offsets in the end record: 4 disk number, 8 and 10 entry counts, 12 directory size, 16 its
  // offset. In a directory entry: 8 flags, 10 method, 16 checksum, 20 compressed size, 24 size, 42
  // local header offset, 46 name. Cutting 40 bytes off the head leaves the directory offset 40 too
  // high. A hundred entries need at least 4,600 bytes, but the directory has 102. The first
  // deflate data lies after a 30-byte header and a 5-byte name, and 0xFF there selects a reserved
  // block type.
  const Case cases[] = {
      {"intact", [&] { return sample; }, "ok a.xml=" + std::to_string(kText.size()) + " b.txt=11"},
      {"empty file", [] { return std::string(); }, "zip: not a valid zip file"},
      {"text", [] { return std::string("just some text, not a zip at all"); }, "zip: not a valid zip file"},
      {"cut in the end record", [&] { return sample.substr(0, sample.size() - 5); }, "zip: not a valid zip file"},
      {"cut in the middle", [&] { return sample.substr(0, sample.size() / 2); }, "zip: not a valid zip file"},
      {"head cut off", [&] { return sample.substr(40); }, "zip: damaged archive: central directory outside the file"},
      {"directory offset past the end", patched([&](std::string& s) { Put32(s, end + 16, 0x7FFFFFFF); }),
       "zip: damaged archive: central directory outside the file"},
      {"directory offset into the data", patched([&](std::string& s) { Put32(s, end + 16, 4); Put32(s, end + 12, 100); }),
       "zip: damaged archive: bad central directory entry"},
      {"more entries than the directory holds", patched([&](std::string& s) { s[end + 8] = s[end + 10] = 100; }),
       "zip: damaged archive: central directory too large for its file"},
      {"split archive", patched([&](std::string& s) { s[end + 4] = 1; }),
       "zip: archives split over several files are not supported"},
      {"local header offset past the directory", patched([&](std::string& s) { Put32(s, b + 42, 0x7FFFFFF0); }),
       "zip: damaged archive: entry b.txt outside the file"},
      {"local header offset at no header", patched([&](std::string& s) { Put32(s, b + 42, 7); }),
       "zip: damaged archive: bad local header of b.txt"},
      {"compressed size past the directory", patched([&](std::string& s) { Put32(s, a + 20, 0x7FFFFFFF); }),
       "zip: damaged archive: entry a.xml outside the file"},
      {"entries overlap", patched([&](std::string& s) { Put32(s, b + 42, 0); }), "zip: damaged archive: entries overlap"},
      {"one name twice", patched([&](std::string& s) { s[b + 46] = 'a'; s[b + 48] = 'x'; s[b + 49] = 'm'; s[b + 50] = 'l'; }),
       "zip: damaged archive: entry a.xml appears twice"},
      {"declared size 4 GiB", patched([&](std::string& s) { Put32(s, a + 24, 0xFFFFFFF0); }), "too large"},
      {"declared size 4 GiB, any budget", patched([&](std::string& s) { Put32(s, a + 24, 0xFFFFFFF0); }),
       "zip: damaged archive: declared size of a.xml does not fit its data", {~0ull, "too large"}},
      {"declared size smaller than the data", patched([&](std::string& s) { Put32(s, a + 24, 100); }),
       "zip: damaged archive: a.xml unzips to more than its declared size"},
      {"declared size larger than the data", patched([&](std::string& s) { Put32(s, a + 24, static_cast<std::uint32_t>(kText.size() + 1)); }),
       "zip: damaged archive: a.xml unzips to less than its declared size"},
      {"stored sizes differ", patched([&](std::string& s) { Put32(s, b + 24, 5); }), "zip: damaged archive: sizes of b.txt differ"},
      {"checksum", patched([&](std::string& s) { Put32(s, b + 16, 12345); }),
       "zip: damaged archive: checksum of b.txt does not match"},
      {"corrupt deflate data", patched([&](std::string& s) { std::memset(s.data() + 30 + 5, 0xFF, 8); }),
       "zip: damaged archive: data of a.xml is corrupt"},
      {"deflate data cut short", patched([&](std::string& s) { Put32(s, a + 20, Get32(s, a + 20) / 2); }),
       "zip: damaged archive: data of a.xml is cut short"},
      {"unknown method", patched([&](std::string& s) { s[a + 10] = 12; }), "zip: a.xml: unsupported compression method 12"},
      {"encrypted", patched([&](std::string& s) { s[a + 8] |= 1; }), "zip: a.xml: encrypted entries are not supported"},
      {"deflate bomb over the budget", [&] { return bomb; }, "too large"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenAndReadAll(c.bytes(), c.budget), c.want) << c.what;
  }
}

// The same archive with its directory named by a ZIP64 end record, as writers of large
// archives do: the end record's fields are all ones and a locator points further back.
TEST(ZipReader, ReadsAZip64EndRecord) {
  std::string sample = Sample();
  const std::size_t end = EndRecord(sample);
  const std::uint32_t directorySize = Get32(sample, end + 12), directoryOffset = Get32(sample, end + 16);
  // Drops the old end record; its directory size and offset were read above because the new
  // records need them.
  std::string bytes = sample.substr(0, end);
  auto put = [&bytes](std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::size_t end64 = bytes.size();
  // The record has 56 bytes, and its size field says 44 because it leaves out the signature and
  // itself, 4 + 8 bytes.
  put(0x06064b50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4);
  put(2, 8), put(2, 8), put(directorySize, 8), put(directoryOffset, 8);
  // The locator holds the position of the ZIP64 record and must stand directly before the end
  // record.
  put(0x07064b50, 4), put(0, 4), put(end64, 8), put(1, 4);
  put(0x06054b50, 4), put(0, 2), put(0, 2), put(0xFFFF, 2), put(0xFFFF, 2), put(0xFFFFFFFF, 4), put(0xFFFFFFFF, 4), put(0, 2);
  EXPECT_EQ(OpenAndReadAll(bytes), "ok a.xml=" + std::to_string(kText.size()) + " b.txt=11");

  std::string lost = bytes;
  // Destroys the signature the locator points at; the reader must report that instead of using the
  // all-ones fields.
  Put32(lost, end64, 0x12345678);
  EXPECT_EQ(OpenAndReadAll(lost), "zip: damaged archive: bad ZIP64 end record");
}

}  // namespace
}  // namespace vorelink::global
