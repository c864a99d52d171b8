#include "global/Xlsx.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "global/TempDir.h"

namespace vorelink::global {
namespace {

using vorelink::testing::TempDir;
using Record = XlsxRecord;

// Writes a zip with the given entries (name, content).
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

const char* kWorkbook =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="Data" sheetId="1" r:id="rId7"/><sheet name="Other" sheetId="2" r:id="rId8"/></sheets></workbook>)";
// The first sheet lives in "sheet2.xml": the relation, not the file name, decides.
const char* kWorkbookRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.xml"/>)"
    R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";
const char* kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="1"><numFmt numFmtId="170" formatCode="0.00E+00"/></numFmts>)"
    R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="170"/></cellXfs></styleSheet>)";

std::string Sheet(const std::string& rows) {
  return R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)" + rows +
         "</x:sheetData></x:worksheet>";
}

TEST(Xlsx, ReadsASheetWrittenByLibreOffice) {
  auto rows = ParseXLSX(VORELINK_SOURCE_DIR "/tests/fixtures/xlsx/libreoffice.xlsx");
  ASSERT_TRUE(rows.has_value()) << rows.error().Error();
  std::vector<Record> want = {
      {{"标题", "春天的视频"}, {"文件路径", "/videos/1.mp4"}, {"数量", "42"}, {"定时发布", "2024-05-01 08:30:00"}, {"描述", "第一条"}},
      {{"标题", "夏天"}, {"文件路径", "/videos/2.mp4"}, {"数量", "3.5"}},
      {{"标题", ""}, {"文件路径", "/videos/3.mp4"}, {"数量", "7"}, {"定时发布", ""}, {"描述", "中间"}, {"备注", "尾注"}},
  };
  EXPECT_EQ(*rows, want);
}

TEST(Xlsx, GeneratedWorkbookReadsBack) {
  TempDir dir;
  auto book = GenerateXLSX({{"A", "标题"}, {"B", "数量"}, {"C", "比例"}, {"D", "原创"}, {"AA", "远列"}},
                           {{{"A", "第一"}, {"B", std::int64_t{12}}, {"C", 0.25}, {"D", true}, {"AA", "z"}},
                            {{"A", "第二"}, {"C", 1.5}}});
  ASSERT_TRUE(book.has_value()) << book.error().Error();

  auto bytes = book->WriteToBuffer();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Error();
  ASSERT_TRUE(bytes->starts_with("PK"));
  std::ofstream(dir / "buffer.xlsx", std::ios::binary) << *bytes;
  ASSERT_TRUE(book->SaveAs(dir / "saved.xlsx").has_value());

  std::vector<Record> want = {
      {{"标题", "第一"}, {"数量", "12"}, {"比例", "0.25"}, {"原创", "TRUE"}, {"远列", "z"}},
      {{"标题", "第二"}, {"数量", ""}, {"比例", "1.5"}},
  };
  for (const char* name : {"buffer.xlsx", "saved.xlsx"}) {
    auto rows = ParseXLSX(dir / name);
    ASSERT_TRUE(rows.has_value()) << rows.error().Error();
    EXPECT_EQ(*rows, want) << name;
  }

  // Numbers are stored as numbers, not as text that looks like one.
  int error = 0;
  zip_t* z = zip_open((dir / "saved.xlsx").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(z, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(z, "xl/worksheets/sheet1.xml", 0, &st), 0);
  std::string sheet(st.size, '\0');
  zip_file_t* f = zip_fopen(z, "xl/worksheets/sheet1.xml", 0);
  ASSERT_EQ(zip_fread(f, sheet.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(f);
  zip_discard(z);
  auto b2 = sheet.substr(sheet.find("<c r=\"B2\""));
  b2 = b2.substr(0, b2.find("</c>"));
  EXPECT_EQ(b2.find("t=\""), std::string::npos) << b2;
  EXPECT_NE(b2.find("<v>12</v>"), std::string::npos) << b2;

  // Header only, and no rows at all: nothing to read, no error.
  ASSERT_TRUE(GenerateXLSX({{"A", "标题"}}, {})->SaveAs(dir / "header.xlsx").has_value());
  EXPECT_TRUE(ParseXLSX(dir / "header.xlsx").value().empty());
  ASSERT_TRUE(GenerateXLSX({}, {})->SaveAs(dir / "blank.xlsx").has_value());
  EXPECT_TRUE(ParseXLSX(dir / "blank.xlsx").value().empty());

  // Cells beyond the last header are left out.
  ASSERT_TRUE(GenerateXLSX({{"A", "a"}}, {{{"A", "1"}, {"B", "extra"}, {"C", "more"}}})->SaveAs(dir / "long.xlsx"));
  EXPECT_EQ(ParseXLSX(dir / "long.xlsx").value(), (std::vector<Record>{{{"a", "1"}}}));

  EXPECT_FALSE(GenerateXLSX({{"1A", "x"}}, {}).has_value());
  EXPECT_FALSE(GenerateXLSX({{"A", "x"}}, {{{"", "y"}}}).has_value());
  EXPECT_FALSE(book->SaveAs(dir / "no-such-dir/x.xlsx").has_value());
}

TEST(Xlsx, ReadsCellKindsAndGaps) {
  TempDir dir;
  std::string rows =
      // header with a shared-string-free inline header and a gap-free run
      R"(<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>名称</x:t></x:is></x:c>)"
      R"(<x:c r="B1" t="inlineStr"><x:is><x:r><x:t>数</x:t></x:r><x:r><x:t>值</x:t></x:r></x:is></x:c>)"
      R"(<x:c r="C1" t="str"><x:v>日期</x:v></x:c><x:c r="D1" t="str"><x:v>开关</x:v></x:c>)"
      R"(<x:c r="E1" t="str"><x:v>科学</x:v></x:c></x:row>)"
      // C2 missing: a gap by cell reference; the row ends early
      R"(<x:row r="2"><x:c r="A2" t="inlineStr"><x:is><x:t xml:space="preserve"> a </x:t></x:is></x:c>)"
      R"(<x:c r="B2"><x:v>0.30000000000000004</x:v></x:c><x:c r="D2" t="b"><x:v>0</x:v></x:c></x:row>)"
      // row 3 is absent: an empty record; row 4 has cells without references
      R"(<x:row r="4"><x:c t="str"><x:v>x</x:v></x:c><x:c><x:v>-7</x:v></x:c><x:c s="1"><x:v>45413</x:v></x:c>)"
      R"(<x:c s="2"><x:v>1500</x:v></x:c><x:c s="99"><x:v>2</x:v></x:c></x:row>)"
      // an all-empty last row does not count
      R"(<x:row r="5"><x:c r="A5" s="1"/></x:row>)";
  MakeZip(dir / "kinds.xlsx", {{"xl/workbook.xml", kWorkbook},
                               {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                               {"xl/styles.xml", kStyles},
                               {"xl/worksheets/sheet1.xml", Sheet(R"(<x:row r="1"><x:c t="str"><x:v>wrong sheet</x:v></x:c></x:row>)")},
                               {"xl/worksheets/sheet2.xml", Sheet(rows)}});
  auto parsed = ParseXLSX(dir / "kinds.xlsx");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Error();
  std::vector<Record> want = {
      {{"名称", " a "}, {"数值", "0.3"}, {"日期", ""}, {"开关", "FALSE"}},
      {},
      {{"名称", "x"}, {"数值", "-7"}, {"日期", "2024-05-01"}, {"开关", "1500"}, {"科学", "2"}},
  };
  EXPECT_EQ(*parsed, want);
}

TEST(Xlsx, BadFilesGiveErrors) {
  TempDir dir;
  std::ofstream(dir / "text.xlsx") << "just some text, not a zip";
  MakeZip(dir / "nosheet.xlsx", {{"hello.txt", "hi"}});
  MakeZip(dir / "dangling.xlsx", {{"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", kWorkbookRels}});
  MakeZip(dir / "badxml.xlsx", {{"xl/workbook.xml", kWorkbook},
                                {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                {"xl/worksheets/sheet2.xml", "<worksheet><sheetData><row>"}});
  MakeZip(dir / "badref.xlsx", {{"xl/workbook.xml", kWorkbook},
                                {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                {"xl/worksheets/sheet2.xml", Sheet(R"(<x:row r="1"><x:c r="ZZZZ1"><x:v>1</x:v></x:c></x:row>)")}});
  const std::pair<const char*, const char*> cases[] = {
      {"missing.xlsx", "no such file"},
      {"text.xlsx", "not a valid zip"},
      {"nosheet.xlsx", "没有工作簿"},
      {"dangling.xlsx", "没有工作表"},
      {"badxml.xlsx", "sheet2.xml"},
      {"badref.xlsx", "ZZZZ1"},
  };
  for (const auto& [name, message] : cases) {
    auto rows = ParseXLSX(dir / name);
    ASSERT_FALSE(rows.has_value()) << name;
    EXPECT_NE(rows.error().Error().find(message), std::string::npos) << name << ": " << rows.error().Error();
  }
}

// Shared strings "<si>…</si>" in a table part.
std::string SharedStrings(const std::string& items) {
  return R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + items + "</sst>";
}

std::vector<std::pair<std::string, std::string>> Book(std::string sheet, std::string sst = {}) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", kWorkbookRels}, {"xl/worksheets/sheet2.xml", std::move(sheet)}};
  if (!sst.empty()) entries.emplace_back("xl/sharedStrings.xml", std::move(sst));
  return entries;
}

TEST(Xlsx, DeeplyNestedSharedStringIsRead) {
  TempDir dir;
  constexpr int kDepth = 200'000;
  std::string nested;
  for (int i = 0; i < kDepth; ++i) nested += "<r>";
  nested += "<t>标题</t>";
  for (int i = 0; i < kDepth; ++i) nested += "</r>";
  MakeZip(dir / "deep.xlsx",
          Book(Sheet(R"(<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c></x:row>)"
                     R"(<x:row r="2"><x:c r="A2" t="s"><x:v>1</x:v></x:c></x:row>)"),
               SharedStrings("<si>" + nested + "</si><si><r><t>a</t><rPh><t>x</t></rPh></r><t>b</t></si>")));
  auto rows = ParseXLSX(dir / "deep.xlsx");
  ASSERT_TRUE(rows.has_value()) << rows.error().Error();
  EXPECT_EQ(*rows, (std::vector<Record>{{{"标题", "ab"}}}));
}

// Each file is small on disk and asks for far more once read; each is refused with its
// reason while the program goes on.
TEST(Xlsx, RefusesWorkbooksBeyondTheLimits) {
  TempDir dir;
  const std::string header = R"(<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>h</x:t></x:is></x:c></x:row>)";

  // One 20 MiB shared string referenced by 200,000 cells.
  std::string manyRefs = header;
  for (int r = 2; r <= 200'001; ++r) manyRefs += "<x:row><x:c t=\"s\"><x:v>0</x:v></x:c></x:row>";
  MakeZip(dir / "refs.xlsx", Book(Sheet(manyRefs), SharedStrings("<si><t>" + std::string(20 << 20, 'a') + "</t></si>")));

  // A sheet that unzips to more than 64 MiB.
  MakeZip(dir / "bomb.xlsx", Book(Sheet(header + "<!--" + std::string(65 << 20, ' ') + "-->")));

  // More than a million cells, all of them empty.
  std::string manyCells = header;
  for (int r = 0; r < 101; ++r) {
    manyCells += "<x:row>";
    for (int i = 0; i < 10'000; ++i) manyCells += "<x:c/>";
    manyCells += "</x:row>";
  }
  MakeZip(dir / "cells.xlsx", Book(Sheet(manyCells)));

  // Millions of tiny elements, whose parsed tree would be many times the file's size.
  std::string manyTags = header;
  manyTags.reserve(manyTags.size() + 4 * 5'000'001);
  for (int i = 0; i < 5'000'001; ++i) manyTags += "<a/>";
  MakeZip(dir / "tags.xlsx", Book(Sheet(manyTags)));

  const std::pair<const char*, const char*> cases[] = {
      {"refs.xlsx", "xlsx文件过大: 文字内容超过64MB"},
      {"tags.xlsx", "xlsx文件过大: XML元素超过500万个"},
      {"bomb.xlsx", "xlsx文件过大: 解压后的内容超过64MB"},
      {"cells.xlsx", "xlsx文件过大: 单元格超过100万个"},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_LT(std::filesystem::file_size(dir / name), 1u << 20) << name;
    auto rows = ParseXLSX(dir / name);
    ASSERT_FALSE(rows.has_value()) << name;
    EXPECT_EQ(rows.error().Error(), message) << name;
  }
}

}  // namespace
}  // namespace vorelink::global
