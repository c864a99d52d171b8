/*
 * Runs ParseXLSX over fixture files and over hand-written XML packed into zips, and checks what
 * GenerateXLSX writes by reading it back with ParseXLSX, with openpyxl and part by part.
 * Hand-written rows are wrapped by Sheet, joined with the workbook and relationship parts by Book,
 * and put on disk by MakeZip, since ParseXLSX takes a path. A good result is compared as a list of
 * records, one map from header text to cell text for each row below the header. A bad one is
 * compared by its message, so a change of wording in the reader needs the same change in the
 * tables here. The tests share constant strings and helper functions but no changing state, so
 * they can run in any order.
 */
#include "global/Xlsx.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <set>

#include "global/TempDir.h"
#include "global/XmlScanner.h"
#include "global/ZipReader.h"
#include "global/ZipWriter.h"

namespace vorelink::global {
namespace {

using vorelink::testing::TempDir;
using Record = XlsxRecord;

// Writes a zip with the given entries (name, content).
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // A failed ASSERT leaves this helper only, and needs it to return void; the calling test goes
  // on, with no file or with the one an earlier call left at the same path.
  ZipWriter zip;
  for (const auto& [name, content] : entries) ASSERT_TRUE(zip.Add(name, content).has_value()) << name;
  auto bytes = zip.Finish();
  ASSERT_TRUE(bytes.has_value());
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a reader opens it.
  std::ofstream(path, std::ios::binary) << *bytes;
}

// One part of a zip file, or the error.
std::string ReadPart(const std::string& path, const std::string& name) {
  // The budget is 64 MiB (64 << 20 bytes). Failures come back as text starting with "error: "
  // because a function that returns a value cannot use ASSERT; callers look for expected content
  // and print the text when it is absent.
  auto zip = ZipReader::OpenFile(path, {64 << 20, "too large"});
  if (!zip) return "error: " + zip.error().Error();
  const auto* entry = zip->Find(name);
  if (!entry) return "error: no " + name;
  auto data = zip->Read(*entry);
  return data ? *data : "error: " + data.error().Error();
}

// "Data" comes first here but its relation rId7 comes second in kWorkbookRels, so taking the first
// relation, or sheet1.xml by its name, would read the wrong sheet. The target of rId7 also starts
// with a slash, which makes it a path from the package root, while that of rId8 is relative to
// xl/.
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
// The s attribute of a cell is a zero-based index into cellXfs, not a numFmtId: s="1" leads to
// format 14, a built-in date, and s="2" to format 170, the scientific one declared above it.
const char* kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="1"><numFmt numFmtId="170" formatCode="0.00E+00"/></numFmts>)"
    R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="170"/></cellXfs></styleSheet>)";

// The main namespace is bound to the prefix x here, so rows passed in can write x:row and x:c
// without declaring it, and the reader has to recognise elements whatever their prefix.
std::string Sheet(const std::string& rows) {
  return R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)" + rows +
         "</x:sheetData></x:worksheet>";
}

TEST(Xlsx, ReadsASheetWrittenByLibreOffice) {
  auto rows = ParseXLSX(VORELINK_SOURCE_DIR "/tests/fixtures/xlsx/libreoffice.xlsx");
  ASSERT_TRUE(rows.has_value()) << rows.error().Error();
  // A record ends with the last filled cell of its row. The second has no key after 数量, while the
  // third is filled up to 备注 and so holds empty strings for its gaps 标题 and 定时发布.
  std::vector<Record> want = {
      {{"标题", "春天的视频"}, {"文件路径", "/videos/1.mp4"}, {"数量", "42"}, {"定时发布", "2024-05-01 08:30:00"}, {"描述", "第一条"}},
      {{"标题", "夏天"}, {"文件路径", "/videos/2.mp4"}, {"数量", "3.5"}},
      {{"标题", ""}, {"文件路径", "/videos/3.mp4"}, {"数量", "7"}, {"定时发布", ""}, {"描述", "中间"}, {"备注", "尾注"}},
  };
  EXPECT_EQ(*rows, want);
}

TEST(Xlsx, GeneratedWorkbookReadsBack) {
  TempDir dir;
  // AA is the 27th column, so the header row has no titles from E to Z; those columns must add no
  // keys to the records. The second row leaves out B, which is a gap, and stops at C, which is an
  // early end.
  auto book = GenerateXLSX({{"A", "标题"}, {"B", "数量"}, {"C", "比例"}, {"D", "原创"}, {"AA", "远列"}},
                           {{{"A", "第一"}, {"B", std::int64_t{12}}, {"C", 0.25}, {"D", true}, {"AA", "z"}},
                            {{"A", "第二"}, {"C", 1.5}}});
  ASSERT_TRUE(book.has_value()) << book.error().Error();

  // The same book is written twice, first to a buffer and then with SaveAs, so the first call must
  // leave it usable for the second. "PK" is how the first header of a zip starts.
  auto bytes = book->WriteToBuffer();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Error();
  ASSERT_TRUE(bytes->starts_with("PK"));
  std::ofstream(dir / "buffer.xlsx", std::ios::binary) << *bytes;
  ASSERT_TRUE(book->SaveAs(dir / "saved.xlsx").has_value());

  // Everything reads back as text: 0.25 without padding and true as "TRUE". The gap in column B of
  // the second row becomes an empty string, while 原创 and 远列, past its last cell, have no key at
  // all.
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
  std::string sheet = ReadPart(dir / "saved.xlsx", "xl/worksheets/sheet1.xml");
  // ReadPart reports a failure as text, so this check stops the test before substr below is given
  // npos and throws.
  ASSERT_NE(sheet.find("<sheetData>"), std::string::npos) << sheet;
  auto b2 = sheet.substr(sheet.find("<c r=\"B2\""));
  // Cutting at the end of the cell keeps a t attribute of a later cell out of the search. A cell
  // without t is a number by the format's default, so its absence together with <v>12</v> shows
  // that 12 was stored as one.
  b2 = b2.substr(0, b2.find("</c>"));
  EXPECT_EQ(b2.find("t=\""), std::string::npos) << b2;
  EXPECT_NE(b2.find("<v>12</v>"), std::string::npos) << b2;

  // Header only, and no rows at all: nothing to read, no error.
  ASSERT_TRUE(GenerateXLSX({{"A", "标题"}}, {})->SaveAs(dir / "header.xlsx").has_value());
  // value() throws if parsing failed, so an error cannot pass for an empty list here.
  EXPECT_TRUE(ParseXLSX(dir / "header.xlsx").value().empty());
  ASSERT_TRUE(GenerateXLSX({}, {})->SaveAs(dir / "blank.xlsx").has_value());
  EXPECT_TRUE(ParseXLSX(dir / "blank.xlsx").value().empty());

  // Cells beyond the last header are left out.
  ASSERT_TRUE(GenerateXLSX({{"A", "a"}}, {{{"A", "1"}, {"B", "extra"}, {"C", "more"}}})->SaveAs(dir / "long.xlsx"));
  EXPECT_EQ(ParseXLSX(dir / "long.xlsx").value(), (std::vector<Record>{{{"a", "1"}}}));

  // A malformed column name is refused while the workbook is built, whether it stands in the
  // titles ("1A") or in a row (""). A missing directory shows only when SaveAs tries to write.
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
  // The entries are listed by hand rather than through Book because this test needs a styles part
  // for its s attributes. It also packs the second sheet, whose text would turn up in the records
  // if the reader chose the wrong one.
  MakeZip(dir / "kinds.xlsx", {{"xl/workbook.xml", kWorkbook},
                               {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                               {"xl/styles.xml", kStyles},
                               {"xl/worksheets/sheet1.xml", Sheet(R"(<x:row r="1"><x:c t="str"><x:v>wrong sheet</x:v></x:c></x:row>)")},
                               {"xl/worksheets/sheet2.xml", Sheet(rows)}});
  auto parsed = ParseXLSX(dir / "kinds.xlsx");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Error();
  // Row 2 has no C2, so 日期 is empty, and it ends at D2, so 科学 has no key. Row 3 is kept as an
  // empty record because row 4 follows. The cells of row 4 carry no references and fall into A to
  // E in turn: 45413 with s="1" is a date, 121 days after serial 45292 (2024-01-01), hence
  // 2024-05-01. 1500 has a scientific format, whose E must not make it a date, and s="99" lies
  // past the three formats, so 2 stays a plain number.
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
  // The relation of the first sheet names xl/worksheets/sheet2.xml, and no such part is packed.
  MakeZip(dir / "dangling.xlsx", {{"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", kWorkbookRels}});
  MakeZip(dir / "badxml.xlsx", {{"xl/workbook.xml", kWorkbook},
                                {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                {"xl/worksheets/sheet2.xml", "<worksheet><sheetData><row>"}});
  // Columns in this format end at XFD, so a four-letter column cannot exist; the message has to
  // quote the reference.
  MakeZip(dir / "badref.xlsx", {{"xl/workbook.xml", kWorkbook},
                                {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                {"xl/worksheets/sheet2.xml", Sheet(R"(<x:row r="1"><x:c r="ZZZZ1"><x:v>1</x:v></x:c></x:row>)")}});
  // The cases fail at successive stages: opening the file, reading it as a zip, finding the
  // workbook, finding its sheet, parsing the sheet, placing a cell. The messages are fragments
  // searched for with find, so the rest of the wording is left open.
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

// The sheet goes in as sheet2.xml because that is where the first sheet of kWorkbook leads. The
// second sheet has no part, so reading the first must not depend on it. kWorkbookRels declares no
// shared strings, so tests that pass some count on the reader finding them at
// xl/sharedStrings.xml. There is no styles part either, so date formats cannot be tested through
// this helper.
std::vector<std::pair<std::string, std::string>> Book(std::string sheet, std::string sst = {}) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", kWorkbookRels}, {"xl/worksheets/sheet2.xml", std::move(sheet)}};
  if (!sst.empty()) entries.emplace_back("xl/sharedStrings.xml", std::move(sst));
  return entries;
}

TEST(Xlsx, DeeplyNestedSharedStringIsRead) {
  TempDir dir;
  // A reader that called itself once for each level would need 200,000 stack frames for this one
  // string.
  constexpr int kDepth = 200'000;
  std::string nested;
  for (int i = 0; i < kDepth; ++i) nested += "<r>";
  nested += "<t>标题</t>";
  for (int i = 0; i < kDepth; ++i) nested += "</r>";
  // Cell A1 takes string 0, the deeply nested one, as its header, and A2 takes string 1. That one
  // reads "ab": the text inside rPh is a reading aid and is skipped even within a run, and the
  // plain <t> after the run still counts.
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
  // Each of the 200,000 rows is 44 bytes, about 8.8 MB in all, so together with the 20 MiB string
  // the unpacked parts stay below 64 MB. The text limit is what must act: four references already
  // add up to 80 MiB.
  for (int r = 2; r <= 200'001; ++r) manyRefs += "<x:row><x:c t=\"s\"><x:v>0</x:v></x:c></x:row>";
  MakeZip(dir / "refs.xlsx", Book(Sheet(manyRefs), SharedStrings("<si><t>" + std::string(20 << 20, 'a') + "</t></si>")));

  // A sheet that unzips to more than 64 MiB.
  MakeZip(dir / "bomb.xlsx", Book(Sheet(header + "<!--" + std::string(65 << 20, ' ') + "-->")));

  // More than a million cells, all of them empty.
  std::string manyCells = header;
  // 101 rows of 10,000 cells make 1,010,000. The row width stays below the format's 16,384
  // columns, so no row is at fault by itself, and the sheet is only about 6 MB unpacked.
  for (int r = 0; r < 101; ++r) {
    manyCells += "<x:row>";
    for (int i = 0; i < 10'000; ++i) manyCells += "<x:c/>";
    manyCells += "</x:row>";
  }
  MakeZip(dir / "cells.xlsx", Book(Sheet(manyCells)));

  // Millions of tiny elements, whose parsed tree would be many times the file's size.
  std::string manyTags = header;
  // Each "<a/>" takes 4 bytes, so about 20 MB are reserved at once instead of growing the string
  // step by step. That stays below the 64 MB limit on unpacked size, leaving the element limit as
  // the one to be hit.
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
    // 1u << 20 is 1 MiB. The check proves that the files are refused for what they unpack to and
    // not for their size on disk.
    EXPECT_LT(std::filesystem::file_size(dir / name), 1u << 20) << name;
    auto rows = ParseXLSX(dir / name);
    ASSERT_FALSE(rows.has_value()) << name;
    EXPECT_EQ(rows.error().Error(), message) << name;
  }
}

TEST(Xlsx, ReadsASheetWrittenByOpenpyxl) {
  // Inline strings with character references, an escaped "&", a line break, gaps, a column
  // without a header, dates and times by their number formats, and a second sheet.
  auto rows = ParseXLSX(VORELINK_SOURCE_DIR "/tests/fixtures/xlsx/openpyxl.xlsx");
  ASSERT_TRUE(rows.has_value()) << rows.error().Error();
  // The empty map is a row without values, kept because rows follow it. A number with a time-only
  // format gives a clock time without a date, and the 13-digit number must not turn into exponent
  // form. The last record stops at 数量, its last filled cell.
  std::vector<Record> want = {
      {{"标题", "A & B <c> \"q\" 'a'"}, {"文件路径", "/videos/1.mp4"}, {"数量", "42"}, {"定时发布", "2024-05-01 08:30:00"},
       {"描述", "第一行\n第二行"}, {"原创", "TRUE"}},
      {{"标题", ""}, {"文件路径", "/videos/2.mp4"}, {"数量", "0.3"}, {"定时发布", "2024-05-02"}, {"描述", " 前后空格 "},
       {"原创", "FALSE"}},
      {},
      {{"标题", "第四"}, {"文件路径", ""}, {"数量", "-7"}, {"定时发布", "08:30:00"}, {"描述", ""}, {"原创", ""}, {"备注", "尾注"}},
      {{"标题", "大数"}, {"文件路径", ""}, {"数量", "1234567890123"}},
  };
  EXPECT_EQ(*rows, want);
}

// The XML forms a writer may choose for the same text all read the same.
TEST(Xlsx, ReadsEveryFormOfText) {
  TempDir dir;
  // Each case is the cell A2 and the text it must give. References may be decimal (26631 is 标) or
  // hexadecimal with x or X, and one above U+FFFF becomes a single character. References that name
  // nothing known, the code 0 or a surrogate such as D800 stay as written, and inside CDATA none
  // are decoded. Both \r\n and a lone \r become \n; that case is no raw string, where \r would
  // stay a backslash and a letter. A formula gives its stored result, and 12.50 is normalised as a
  // number.
  const std::pair<const char*, const char*> cases[] = {
      {R"(<x:c r="A2" t="inlineStr"><x:is><x:t>&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;</x:t></x:is></x:c>)", "<a> & \"b\" 'c'"},
      {R"(<x:c r="A2" t="inlineStr"><x:is><x:t>&#26631;&#x9898;&#X1F600;</x:t></x:is></x:c>)", "标题😀"},
      {R"(<x:c r="A2" t="inlineStr"><x:is><x:t><![CDATA[<b>&amp;</b>]]>!</x:t></x:is></x:c>)", "<b>&amp;</b>!"},
      {R"(<x:c r="A2" t="inlineStr"><x:is><x:t>a<!-- note -->b</x:t></x:is></x:c>)", "ab"},
      {"<x:c r=\"A2\" t=\"inlineStr\"><x:is><x:t>one\r\ntwo\rthree</x:t></x:is></x:c>", "one\ntwo\nthree"},
      {R"(<x:c r="A2" t="inlineStr"><x:is><x:t>&unknown; &#0; &#xD800; & ;</x:t></x:is></x:c>)", "&unknown; &#0; &#xD800; & ;"},
      {R"(<x:c r="A2" t="inlineStr"><x:is><x:r><x:rPr><x:b/></x:rPr><x:t>粗</x:t></x:r><x:r><x:t>细</x:t></x:r>)"
       R"(<x:rPh sb="0" eb="1"><x:t>ふりがな</x:t></x:rPh></x:is></x:c>)", "粗细"},
      {R"(<x:c r="A2" t="s"><x:v>0</x:v></x:c>)", "共享 & 文字"},
      {R"(<x:c r="A2" t="s"><x:v>1</x:v></x:c>)", "富文本"},
      {R"(<x:c r='A2' t='str'><x:v>single quotes</x:v></x:c>)", "single quotes"},
      {R"(<x:c r="A2" t="str"><x:f>1+1</x:f><x:v>formula result</x:v></x:c>)", "formula result"},
      {R"(<x:c r="A2" t="e"><x:v>#N/A</x:v></x:c>)", "#N/A"},
      {R"(<c xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" r="A2"><v>12.50</v></c>)", "12.5"},
  };
  // Index 0 holds an escaped "&", index 1 two runs that must join to 富文本 with the run properties
  // in between ignored. Every case gets this table, used or not.
  const std::string sst = SharedStrings(R"(<si><t>共享 &amp; 文字</t></si><si><r><t>富</t></r><r><rPr/><t>文本</t></r></si>)");
  for (const auto& [cell, text] : cases) {
    // One path serves every round; opening it for writing truncates the file of the round before.
    auto path = dir / "text.xlsx";
    MakeZip(path, Book(Sheet(R"(<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>h</x:t></x:is></x:c></x:row><x:row r="2">)" +
                             std::string(cell) + "</x:row>"),
                       sst));
    auto rows = ParseXLSX(path);
    ASSERT_TRUE(rows.has_value()) << cell << ": " << rows.error().Error();
    EXPECT_EQ(*rows, (std::vector<Record>{{{"h", text}}})) << cell;
  }
}

// The template the console hands out, as the program builds it.
XlsxWorkbook ImportTemplate() {
  std::map<std::string, std::string> titles;
  const char* headers[] = {"标题", "标签", "文件路径", "描述", "封面路径", "图片集合", "关联商品",
                           "分区分类", "定时发布", "图文音乐", "小程序", "位置", "游戏手柄", "原创/转载"};
  // The 14 titles take the columns A to N. Adding the counter to 'A' gives single letters only, so
  // this loop would work up to 26 titles, and its bound must match the array above.
  for (int c = 0; c < 14; ++c) titles[std::string(1, static_cast<char>('A' + c))] = headers[c];
  // The values are chosen for what is easily lost on the way: XML special characters, spaces at
  // both ends, a trailing line break, backslashes, and numbers beside text. The columns left out,
  // such as E and H, must stay empty cells.
  std::vector<XlsxRow> rows = {
      {{"A", "春 & <夏>"}, {"B", "旅行,美食"}, {"C", "D:\\videos\\1.mp4"}, {"D", " 前后有空格 "}, {"F", "1.jpg,2.jpg"},
       {"I", "2024-05-01 08:30:00"}, {"N", "原创"}},
      {{"A", "\"引号\" 'and' 第二行\n"}, {"C", "D:\\videos\\2.mp4"}, {"G", std::int64_t{100001}}, {"M", 3.5}, {"N", "原创"}},
  };
  // value() throws if the workbook cannot be built, which fails the calling test; ASSERT is not
  // possible in a function that returns a value.
  return GenerateXLSX(std::move(titles), std::move(rows)).value();
}

// What openpyxl, a reader the program did not write, makes of the template: cells, the
// sheet's name and the look of the header and body cells.
TEST(Xlsx, TemplateOpensInOpenpyxl) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;
  std::string path = dir / "template.xlsx";
  ASSERT_TRUE(ImportTemplate().SaveAs(path).has_value());
  // The script prints one JSON object, so numbers, text and empty cells keep their types on the
  // way back. Without openpyxl it prints a marker and still exits with 0, which lets the test tell
  // a missing package from a failed run. As in MakeZip, the stream closes at the end of the
  // statement, before the script is started.
  std::ofstream(dir / "read.py") << R"PY(
import json, sys
try:
    import openpyxl
except ImportError:
    print("no openpyxl"); sys.exit(0)
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
def look(c):
    return {"bold": bool(c.font.b), "size": c.font.sz, "fill": c.fill.fill_type, "colour": c.fill.fgColor.rgb,
            "h": c.alignment.horizontal, "v": c.alignment.vertical, "wrap": bool(c.alignment.wrap_text),
            "border": [c.border.left.style, c.border.right.style, c.border.top.style, c.border.bottom.style]}
print(json.dumps({"title": ws.title, "rows": [list(r) for r in ws.iter_rows(values_only=True)],
                  "head": look(ws["A1"]), "body": look(ws["C2"]), "width": ws.column_dimensions["N"].width,
                  "height": ws.row_dimensions[3].height}, ensure_ascii=False))
)PY";
  // popen hands the line to a shell; the single quotes keep a path with spaces in one piece.
  std::string command = "/usr/bin/python3 '" + std::string(dir / "read.py") + "' '" + path + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The loop has drained the pipe by now. pclose waits for the script and returns its status, so
  // an uncaught Python exception fails here; its traceback goes to stderr and is not part of out.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  // This has to come before the parse, since the marker is not JSON.
  if (out.starts_with("no openpyxl")) GTEST_SKIP() << "python3 has no openpyxl";
  auto got = nlohmann::json::parse(out);

  // null stands for a cell without a value. The escapes in this raw string are decoded by the JSON
  // parser, so "D:\\videos" means one backslash. The width can be compared exactly because
  // 25.7109375 is 25 + 182/256, which a double holds without rounding.
  auto want = nlohmann::json::parse(R"({
    "title": "Sheet1",
    "rows": [["标题", "标签", "文件路径", "描述", "封面路径", "图片集合", "关联商品", "分区分类", "定时发布", "图文音乐", "小程序", "位置", "游戏手柄", "原创/转载"],
             ["春 & <夏>", "旅行,美食", "D:\\videos\\1.mp4", " 前后有空格 ", null, "1.jpg,2.jpg", null, null, "2024-05-01 08:30:00", null, null, null, null, "原创"],
             ["\"引号\" 'and' 第二行\n", null, "D:\\videos\\2.mp4", null, null, null, 100001, null, null, null, null, null, 3.5, "原创"]],
    "head": {"bold": true, "size": 14.0, "fill": "solid", "colour": "FF9FB6CD", "h": "center", "v": "center", "wrap": true,
             "border": ["thin", "thin", "thin", "thin"]},
    "body": {"bold": false, "size": 12.0, "fill": null, "colour": "00000000", "h": "center", "v": "center", "wrap": true,
             "border": ["thin", "thin", "thin", "thin"]},
    "width": 25.7109375,
    "height": 20.0})");
  EXPECT_EQ(got, want) << got.dump(1);

  // And our reader gives back what was written.
  auto rows = ParseXLSX(path);
  ASSERT_TRUE(rows.has_value()) << rows.error().Error();
  // An ASSERT, because the lines below index both rows.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].at("标题"), "春 & <夏>");
  EXPECT_EQ((*rows)[0].at("描述"), " 前后有空格 ");
  EXPECT_EQ((*rows)[1].at("标题"), "\"引号\" 'and' 第二行\n");
  EXPECT_EQ((*rows)[1].at("关联商品"), "100001");
  EXPECT_EQ((*rows)[1].at("游戏手柄"), "3.5");
}

// The template's package against the format: every part that is there is declared with its
// content type, every relationship points at a part that is there, every part is
// well-formed, and the sheet's cells, styles and strings refer to what exists.
TEST(Xlsx, TemplatePartsFollowTheFormat) {
  // The buffer is kept and copied into the reader below, because the test ends by comparing it
  // with the bytes of a second, newly built template.
  auto bytes = ImportTemplate().WriteToBuffer();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Error();
  auto zip = ZipReader::OpenBuffer(*bytes, {64 << 20, "too large"});
  ASSERT_TRUE(zip.has_value()) << zip.error().Error();
  std::map<std::string, std::string> parts;
  for (const auto& e : zip->Entries()) parts[e.name] = zip->Read(e).value();
  std::set<std::string> names;
  for (const auto& [name, _] : parts) names.insert(name);
  // The whole set is compared, so an extra part fails as much as a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                          "xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/sharedStrings.xml"}));

  // Each element as "depth name attr=value ..." for the attributes asked for.
  auto scan = [](const std::string& part, std::string_view xml, std::vector<std::string_view> attrs) {
    // The element name is stored under the empty key, which no attribute can have. An attribute
    // that is absent gets no key, and reading it later through [] yields an empty string.
    std::vector<std::map<std::string, std::string>> out;
    XmlScanner scanner(xml);
    for (;;) {
      auto token = scanner.Next();
      if (token == XmlScanner::Token::End) break;
      if (token == XmlScanner::Token::Error) {
        // ADD_FAILURE records the error and lets the lambda return what it has so far; ASSERT
        // would need it to return void.
        ADD_FAILURE() << part << ": " << scanner.Error();
        break;
      }
      if (token != XmlScanner::Token::Open) continue;
      std::map<std::string, std::string> element{{"", std::string(scanner.Name())}, {"depth", std::to_string(scanner.Depth())}};
      for (auto a : attrs) {
        if (auto v = scanner.Attr(a)) element[std::string(a)] = *v;
      }
      out.push_back(std::move(element));
    }
    return out;
  };
  for (const auto& [name, xml] : parts) {
    EXPECT_TRUE(xml.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)")) << name;
    // The result is dropped: the call is made for the failure it records if the part is not
    // well-formed.
    scan(name, xml, {});
  }

  std::map<std::string, std::string> overrides, defaults;
  for (auto& e : scan("types", parts["[Content_Types].xml"], {"PartName", "ContentType", "Extension"})) {
    if (e[""] == "Override") overrides[e["PartName"]] = e["ContentType"];
    if (e[""] == "Default") defaults[e["Extension"]] = e["ContentType"];
  }
  // Relationship parts get their type by extension, the other parts by path. Only this default is
  // checked, so further ones are allowed, while the overrides below must match exactly.
  EXPECT_EQ(defaults["rels"], "application/vnd.openxmlformats-package.relationships+xml");
  const std::string kOffice = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  EXPECT_EQ(overrides, (std::map<std::string, std::string>{
                           {"/xl/workbook.xml", kOffice + "sheet.main+xml"},
                           {"/xl/worksheets/sheet1.xml", kOffice + "worksheet+xml"},
                           {"/xl/styles.xml", kOffice + "styles+xml"},
                           {"/xl/sharedStrings.xml", kOffice + "sharedStrings+xml"},
                       }));

  const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::map<std::string, std::string> rootRels, bookRels;
  for (auto& e : scan("rels", parts["_rels/.rels"], {"Type", "Target"})) {
    if (e[""] == "Relationship") rootRels[e["Type"]] = e["Target"];
  }
  EXPECT_EQ(rootRels, (std::map<std::string, std::string>{{kRel + "officeDocument", "xl/workbook.xml"}}));
  std::map<std::string, std::string> idToTarget;
  for (auto& e : scan("rels", parts["xl/_rels/workbook.xml.rels"], {"Id", "Type", "Target"})) {
    // Targets in this part are relative to xl/, hence the prefix in the check below, while those
    // of _rels/.rels start at the package root. bookRels is keyed by type and keeps one target for
    // each, which is enough for a workbook with one sheet.
    if (e[""] != "Relationship") continue;
    bookRels[e["Type"]] = e["Target"];
    idToTarget[e["Id"]] = e["Target"];
    EXPECT_TRUE(parts.contains("xl/" + e["Target"])) << e["Target"];
  }
  EXPECT_EQ(bookRels, (std::map<std::string, std::string>{{kRel + "worksheet", "worksheets/sheet1.xml"},
                                                          {kRel + "styles", "styles.xml"},
                                                          {kRel + "sharedStrings", "sharedStrings.xml"}}));
  auto book = scan("workbook", parts["xl/workbook.xml"], {"name", "id"});
  auto sheet = std::find_if(book.begin(), book.end(), [](auto& e) { return e[""] == "sheet"; });
  ASSERT_NE(sheet, book.end());
  EXPECT_EQ((*sheet)["name"], "Sheet1");
  // This follows the path a reader takes: sheet element, relation id, target part.
  EXPECT_EQ(idToTarget[(*sheet)["id"]], "worksheets/sheet1.xml");

  // Stays 0 if there is no cellXfs element, and then the style check of every cell below fails.
  std::size_t xfCount = 0;
  for (auto& e : scan("styles", parts["xl/styles.xml"], {"count"})) {
    if (e[""] == "cellXfs") xfCount = std::stoul(e["count"]);
  }
  // uniqueCount is the number of stored strings and count the number of cells that use one. 原创
  // stands in both N2 and N3, so it adds two to count even when it is stored once.
  std::size_t uniqueCount = 0, count = 0, items = 0;
  for (auto& e : scan("strings", parts["xl/sharedStrings.xml"], {"count", "uniqueCount"})) {
    if (e[""] == "sst") count = std::stoul(e["count"]), uniqueCount = std::stoul(e["uniqueCount"]);
    if (e[""] == "si") ++items;
  }
  EXPECT_EQ(items, uniqueCount);

  // Rows in order, cells in column order within their row ("AA" after "Z"), styles and
  // shared strings that exist, columns declared in order.
  std::string sheetXml = parts["xl/worksheets/sheet1.xml"];
  // Rows and column declarations are numbered from 1, so 0 lies before the first of them; -1 lets
  // a column index of 0 pass.
  int lastRow = 0, lastCol = -1, lastColDecl = 0, sharedUses = 0;
  bool inShared = false;
  XmlScanner cells(sheetXml);
  std::string value;
  // An error only ends the loop here, since the scan of all parts above has already reported it.
  for (auto token = cells.Next(); token != XmlScanner::Token::End && token != XmlScanner::Token::Error; token = cells.Next()) {
    if (token == XmlScanner::Token::Open && cells.Name() == "row") {
      int r = std::stoi(cells.Attr("r").value());
      EXPECT_GT(r, lastRow);
      // Columns must rise within a row but start again in the next.
      lastRow = r, lastCol = -1;
    } else if (token == XmlScanner::Token::Open && cells.Name() == "c") {
      auto ref = cells.Attr("r").value();
      // Splits a reference such as "N3" into the column "N" and the row 3; the row must equal that
      // of the enclosing row element.
      auto digits = ref.find_first_of("0123456789");
      int col = ColumnIndex(ref.substr(0, digits)).value();
      EXPECT_EQ(std::stoi(ref.substr(digits)), lastRow) << ref;
      EXPECT_GT(col, lastCol) << ref;
      lastCol = col;
      EXPECT_LT(std::stoul(cells.Attr("s").value()), xfCount) << ref;
      // Set for the text that follows inside this cell and cleared at its end tag. A cell without
      // t compares unequal to "s", so plain numbers are not taken for string indexes.
      inShared = cells.Attr("t") == "s";
      sharedUses += inShared;
    } else if (token == XmlScanner::Token::Open && cells.Name() == "col") {
      int min = std::stoi(cells.Attr("min").value());
      // Each declaration covers min to max, and the next must start after that max, so ranges
      // neither overlap nor go back.
      EXPECT_GT(min, lastColDecl);
      lastColDecl = std::stoi(cells.Attr("max").value());
    } else if (token == XmlScanner::Token::Text && inShared) {
      // AppendText adds to the string, so the previous index has to be cleared first.
      value.clear();
      cells.AppendText(value);
      EXPECT_LT(std::stoul(value), uniqueCount);
    } else if (token == XmlScanner::Token::Close && cells.Name() == "c") {
      inShared = false;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(sharedUses), count);
  // One header row and two data rows, which with the columns A to N gives the dimension A1:N3.
  EXPECT_EQ(lastRow, 3);
  EXPECT_NE(sheetXml.find(R"(<dimension ref="A1:N3"/>)"), std::string::npos);

  // The same workbook gives the same bytes.
  EXPECT_EQ(*bytes, ImportTemplate().WriteToBuffer().value());
}

// Hostile archives and sheets, each refused with its reason (or read, where it is merely
// odd) while the program goes on.
TEST(Xlsx, HostileFilesGiveClearAnswers) {
  TempDir dir;
  const std::string header = R"(<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>h</x:t></x:is></x:c></x:row>)";
  MakeZip(dir / "good.xlsx", Book(Sheet(header + R"(<x:row r="2"><x:c r="A2" t="str"><x:v>v</x:v></x:c></x:row>)")));
  std::string good;
  {
    std::ifstream in(dir / "good.xlsx", std::ios::binary);
    // The stream-buffer iterators copy every byte; formatted reading would skip whitespace and
    // damage the archive.
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto write = [&](const char* name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; };
  // A zip without a comment ends in a 22-byte end record, so cutting 30 bytes removes it whole,
  // along with the last 8 bytes of the directory.
  write("truncated.xlsx", good.substr(0, good.size() - 30));
  write("empty.xlsx", "");

  // A sheet nested a million deep: no recursion, so no stack to run out of.
  std::string deep = header;
  for (int i = 0; i < 1'000'000; ++i) deep += "<a>";
  for (int i = 0; i < 1'000'000; ++i) deep += "</a>";
  MakeZip(dir / "deep.xlsx", Book(Sheet(deep)));
  std::string unclosed = header;
  // With no end tags, the closing </x:sheetData> added by Sheet meets an open <a>, which is the
  // mismatch the message names.
  for (int i = 0; i < 1'000'000; ++i) unclosed += "<a>";
  MakeZip(dir / "unclosed.xlsx", Book(Sheet(unclosed)));
  // Entities a DOCTYPE declares are not expanded: the "laughs" stay as written.
  MakeZip(dir / "laughs.xlsx",
          Book(R"(<!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)" +
               Sheet(header + R"(<x:row r="2"><x:c r="A2" t="inlineStr"><x:is><x:t>&b;</x:t></x:is></x:c></x:row>)")));
  // Exactly a million cells is fine; one more is not.
  std::string million = header;
  // The header cell, 99 rows of 10,000 and a last row of 9,999 make exactly 1,000,000. The row
  // appended for million1.xlsx has two cells and takes it to 1,000,002.
  for (int r = 2; r <= 101; ++r) {
    million += "<x:row>";
    for (int i = 0; i < (r == 101 ? 9'999 : 10'000); ++i) million += "<x:c/>";
    million += "</x:row>";
  }
  MakeZip(dir / "million.xlsx", Book(Sheet(million)));
  MakeZip(dir / "million1.xlsx", Book(Sheet(million + "<x:row><x:c/><x:c/></x:row>")));

  const std::pair<const char*, std::string> cases[] = {
      {"good.xlsx", "ok 1"},
      {"truncated.xlsx", "error: zip: not a valid zip file"},
      {"empty.xlsx", "error: zip: not a valid zip file"},
      {"deep.xlsx", "ok 0"},
      {"unclosed.xlsx", "error: xlsx: xl/worksheets/sheet2.xml: <a> is closed by </x:sheetData>"},
      {"laughs.xlsx", "ok 1 &b;"},
      {"million.xlsx", "ok 0"},
      {"million1.xlsx", "error: xlsx文件过大: 单元格超过100万个"},
  };
  for (const auto& [name, want] : cases) {
    auto rows = ParseXLSX(dir / name);
    std::string got = rows ? "ok " + std::to_string(rows->size()) : "error: " + rows.error().Error();
    // The value is added only when it starts with "&", so the unexpanded reference shows in the
    // result while good.xlsx stays at "ok 1".
    if (rows && !rows->empty() && rows->front().contains("h") && rows->front().at("h").starts_with("&")) {
      got += " " + rows->front().at("h");
    }
    // Only the start is compared, so an error may go on with details after the wanted text.
    EXPECT_EQ(got.substr(0, want.size()), want) << name << ": " << got;
  }
}

// Broken XML in a sheet is refused with the part's name and what is wrong, never read
// half-way.
TEST(Xlsx, MalformedSheetsAreRefused) {
  TempDir dir;
  // Each text is the whole sheet part, without the wrapper from Sheet. In the DOCTYPE case the "["
  // is still open, so the ">" of <worksheet/> does not end the declaration. In the unclosed
  // attribute case the "/>" belongs to the value. A "/" must stand directly before ">", and a name
  // directly after "<" or "</".
  const std::pair<std::string, std::string> cases[] = {
      {"", "no document element"},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", "no document element"},
      {"<worksheet><sheetData></worksheet>", "<sheetData> is closed by </worksheet>"},
      {"<worksheet></sheetData>", "<worksheet> is closed by </sheetData>"},
      {"<worksheet/></extra>", "end tag </extra> without a start tag"},
      {"<worksheet><!-- open", "comment is not closed"},
      {"<worksheet><![CDATA[ open", "CDATA section is not closed"},
      {"<worksheet><? open", "processing instruction is not closed"},
      {"<!DOCTYPE x [ <worksheet/>", "declaration is not closed"},
      {"<worksheet a=1/>", "bad attribute"},
      {"<worksheet a=\"1/>", "attribute value is not closed"},
      {"<worksheet a=\"<\"/>", "\"<\" in an attribute value"},
      {"<worksheet", "start tag is not closed"},
      {"< worksheet/>", "bad start tag"},
      {"<worksheet/ >", "bad start tag"},
      {"<worksheet></ >", "bad end tag"},
  };
  for (const auto& [sheet, message] : cases) {
    MakeZip(dir / "bad.xlsx", Book(sheet));
    auto rows = ParseXLSX(dir / "bad.xlsx");
    ASSERT_FALSE(rows.has_value()) << sheet;
    EXPECT_TRUE(rows.error().Error().starts_with("xlsx: xl/worksheets/sheet2.xml: " + message)) << sheet << ": " << rows.error().Error();
  }
}

}  // namespace
}  // namespace vorelink::global
