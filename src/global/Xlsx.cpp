/*
 * Writes a table of titles and rows as a one-sheet xlsx package, and reads the first sheet of such
 * a package back as records keyed by the header texts. On writing, GenerateXLSX checks column
 * names and row count, and WriteToBuffer builds the cells first, since doing so fills the string
 * table and the bounds that other pieces need. On reading, ParseXLSX follows the relationships
 * from the package root to the workbook and its sheet, loads shared strings and styles, then scans
 * the cells against them. Limits on unzipped size, tags, cells and text bound the reading.
 */
#include "global/Xlsx.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "global/XmlScanner.h"
#include "global/ZipReader.h"
#include "global/ZipWriter.h"

namespace vorelink::global {

// ---------------------------------------------------------------------------------------
// Writing

namespace {

// Width 25 as Excel shows it: it stores a width padded for the default font's margins.
constexpr const char* kColumnWidth = "25.7109375";
// Row heights are in points, unlike the column width, which counts characters.
constexpr int kRowHeight = 20;
constexpr int kMaxColumns = 16384;  // XFD
constexpr int kMaxRows = 1048576;
// AppendStringCell compares this with the code points counted by Utf8Length and repeats the number
// in its message, so both change together.
constexpr std::size_t kMaxCellChars = 32767;

constexpr std::string_view kXmlHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" "\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The part names here must match the entries WriteToBuffer puts into the zip. A part added there
// with a type of its own needs an Override here, since the default for xml says no more than
// application/xml.
constexpr std::string_view kContentTypes =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)"
    R"(</Types>)";

constexpr std::string_view kRootRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// The sheet's rId1 is resolved through kWorkbookRels, so the ids in the two texts belong together.
constexpr std::string_view kWorkbookXml =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<workbookPr/><bookViews><workbookView xWindow="240" yWindow="15" windowWidth="16095" windowHeight="9660"/></bookViews>)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="124519" fullCalcOnLoad="1"/></workbook>)";

constexpr std::string_view kWorkbookRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(</Relationships>)";

// Cell styles: 0 the default, 1 the header (bold 14 pt on #9FB6CD), 2 the body (12 pt);
// both centred, wrapped and framed by thin black lines.
constexpr std::string_view kStylesXml =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="3">)"
    R"(<font><sz val="11"/><color rgb="FF000000"/><name val="Calibri"/><family val="2"/></font>)"
    R"(<font><b/><sz val="14"/><color rgb="FF000000"/><name val="Calibri"/><family val="2"/></font>)"
    R"(<font><sz val="12"/><color rgb="FF000000"/><name val="Calibri"/><family val="2"/></font></fonts>)"
    R"(<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FF9FB6CD"/><bgColor indexed="64"/></patternFill></fill></fills>)"
    R"(<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>)"
    R"(<border><left style="thin"><color rgb="FF000000"/></left><right style="thin"><color rgb="FF000000"/></right>)"
    R"(<top style="thin"><color rgb="FF000000"/></top><bottom style="thin"><color rgb="FF000000"/></bottom><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1" applyBorder="1" applyAlignment="1">)"
    R"(<alignment horizontal="center" vertical="center" wrapText="1"/></xf>)"
    R"(<xf numFmtId="0" fontId="2" fillId="0" borderId="1" xfId="0" applyFont="1" applyBorder="1" applyAlignment="1">)"
    R"(<alignment horizontal="center" vertical="center" wrapText="1"/></xf></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(<dxfs count="0"/><tableStyles count="0" defaultTableStyle="TableStyleMedium9" defaultPivotStyle="PivotStyleLight16"/>)"
    R"(</styleSheet>)";

// Positions in the cellXfs list of kStylesXml, counted from 0; reordering that list changes what
// the cells look like.
constexpr int kHeadStyle = 1;
constexpr int kBodyStyle = 2;

// Writes a 0-based column in letters, last letter first. There is no zero digit, hence the n - 1:
// index 27 gives n = 28, where 27 % 26 = 1 is B, then n = 1 is A, so "AB". It undoes ColumnIndex.
std::string ColumnLetters(int index) {
  std::string letters;
  for (int n = index + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

// Counts code points by skipping UTF-8 continuation bytes, whose top bits are 10: "é" has two
// bytes and counts once.
std::size_t Utf8Length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The workbook's string table: each text once, in the order first used.
class StringTable {
 public:
  // Returns the index a cell stores as its value. The size of the list is offered as the new index
  // and is used only when the text is new, so positions in texts_ and values in index_ agree.
  std::size_t Add(const std::string& text) {
    ++uses_;
    auto [it, added] = index_.try_emplace(text, texts_.size());
    if (added) texts_.push_back(&it->first);
    return it->second;
  }
  std::string Xml() const {
    std::string xml(kXmlHead);
    xml += fmt::format(R"(<sst xmlns="{}" count="{}" uniqueCount="{}">)", kMainNs, uses_, texts_.size());
    for (const auto* text : texts_) {
      // Leading or trailing spaces survive only where the text says so.
      bool keepSpace = !text->empty() && (text->front() == ' ' || text->back() == ' ' || text->front() == '\n' ||
                                          text->back() == '\n' || text->front() == '\t' || text->back() == '\t');
      xml += keepSpace ? R"(<si><t xml:space="preserve">)" : "<si><t>";
      AppendXmlEscaped(*text, xml);
      xml += "</t></si>";
    }
    xml += "</sst>";
    return xml;
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  // Points at keys of index_, whose addresses survive a rehash of an unordered_map. Erasing an
  // entry would leave its pointer dangling, and a copied table would still point into the first
  // one.
  std::vector<const std::string*> texts_;
  // Counts every reference, repeats included, for the count attribute; uniqueCount is the number
  // of different texts.
  std::size_t uses_ = 0;
};

// The used rectangle for the sheet's dimension element. Columns count from 0 and rows from 1, so
// maxCol = -1 and minRow = 0 mean that no cell was added.
struct SheetBounds {
  int minCol = kMaxColumns, maxCol = -1;
  std::size_t minRow = 0, maxRow = 0;
  void Add(int col, std::size_t row) {
    minCol = std::min(minCol, col);
    maxCol = std::max(maxCol, col);
    if (minRow == 0 || row < minRow) minRow = row;
    maxRow = std::max(maxRow, row);
  }
};

// One row's cells in column order (the row's map orders "AA" before "B").
template <typename V>
std::vector<std::pair<int, const V*>> InColumnOrder(const std::map<std::string, V>& cells) {
  std::vector<std::pair<int, const V*>> out;
  out.reserve(cells.size());
  // The dereference relies on GenerateXLSX having checked each column name before it built the
  // workbook.
  for (const auto& [column, value] : cells) out.emplace_back(*ColumnIndex(column), &value);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Appends one text cell as a reference into the shared string table, and fails without adding
// anything when the text is too long.
sErr::Status AppendStringCell(std::string& xml, StringTable& strings, const std::string& ref, const std::string& text,
                              int style) {
  if (text.empty()) {
    // An empty text is a blank cell that keeps its style.
    xml += fmt::format(R"(<c r="{}" s="{}"/>)", ref, style);
    return sErr::Ok();
  }
  if (Utf8Length(text) > kMaxCellChars) {
    return sErr::Fail("写入表格失败: String exceeds Excel's limit of 32,767 characters.");
  }
  xml += fmt::format(R"(<c r="{}" s="{}" t="s"><v>{}</v></c>)", ref, style, strings.Add(text));
  return sErr::Ok();
}

void AppendValueCell(std::string& xml, const std::string& ref, double number) {
  // A sheet has no number form for infinity or NaN, so these become an error cell.
  if (!std::isfinite(number)) {
    xml += fmt::format(R"(<c r="{}" s="{}" t="e"><v>#NUM!</v></c>)", ref, kBodyStyle);
    return;
  }
  // Sixteen significant digits keep 0.1 as 0.1, where seventeen would write 0.10000000000000001.
  xml += fmt::format(R"(<c r="{}" s="{}"><v>{:.16G}</v></c>)", ref, kBodyStyle, number);
}

}  // namespace

// Reads letters as digits from 1 to 26: "AB" gives 1, then 1 * 26 + 2 = 28, returned as 27. Small
// letters are accepted. The length test comes first and keeps the sum small; the last test cuts
// off three-letter names beyond the sheet's width.
sErr::Result<int> ColumnIndex(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return sErr::Fail(sErr::NewFmt("无效的列名: \"{}\"", letters));
  int index = 0;
  for (char c : letters) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return sErr::Fail(sErr::NewFmt("无效的列名: \"{}\"", letters));
    index = index * 26 + (c - 'A' + 1);
  }
  if (index > kMaxColumns) return sErr::Fail(sErr::NewFmt("无效的列名: \"{}\"", letters));
  return index - 1;
}

XlsxWorkbook::XlsxWorkbook(std::map<std::string, std::string> titles, std::vector<XlsxRow> rows)
    : titles_(std::move(titles)), rows_(std::move(rows)) {}

// Refuses bad column names and too many rows up front, so that the writing code can take both as
// given.
sErr::Result<XlsxWorkbook> GenerateXLSX(std::map<std::string, std::string> titles, std::vector<XlsxRow> rows) {
  for (const auto& [column, _] : titles) {
    if (auto c = ColumnIndex(column); !c) return sErr::Fail(c.error());
  }
  for (const auto& row : rows) {
    for (const auto& [column, _] : row) {
      if (auto c = ColumnIndex(column); !c) return sErr::Fail(c.error());
    }
  }
  // The extra one is the header row, which is written even without titles.
  if (rows.size() + 1 > static_cast<std::size_t>(kMaxRows)) return sErr::Fail("写入表格失败: 行数超过上限");
  return XlsxWorkbook(std::move(titles), std::move(rows));
}

sErr::Status XlsxWorkbook::SaveAs(const std::string& path) const {
  // The whole package is built in memory first, so a failure there leaves an existing file at
  // `path` untouched.
  auto bytes = WriteToBuffer();
  if (!bytes) return sErr::Fail(bytes.error());
  // `path` is taken as UTF-8; going through char8_t keeps Windows from reading it in the system
  // code page.
  std::filesystem::path fsPath(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::ofstream out(fsPath, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  // Closing flushes the buffered bytes, so a full disk may show up only here; it must come before
  // the final test of the stream.
  if (out) out.close();
  if (!out) {
    std::error_code ignored;
    // Takes away a half-written file. Its own error is dropped, as the failed write is what the
    // caller is told about.
    std::filesystem::remove(fsPath, ignored);
    return sErr::Fail(sErr::NewFmt("写入表格失败: {}", path));
  }
  return sErr::Ok();
}

// Works in two stages. The cells come first, as writing them fills `strings` and `bounds`; the
// head of the sheet, which needs the bounds, and the string part are put together afterwards.
sErr::Result<std::string> XlsxWorkbook::WriteToBuffer() const {
  StringTable strings;
  SheetBounds bounds;
  std::string sheetData;
  auto headers = InColumnOrder(titles_);
  // Row 1 is the header row even when there are no titles, as every data row has a height.
  sheetData += fmt::format(R"(<row r="1" ht="{}" customHeight="1")", kRowHeight);
  sheetData += headers.empty() ? "/>" : ">";
  for (const auto& [col, title] : headers) {
    bounds.Add(col, 1);
    auto written = AppendStringCell(sheetData, strings, ColumnLetters(col) + "1", *title, kHeadStyle);
    if (!written) return sErr::Fail(written.error());
  }
  if (!headers.empty()) sheetData += "</row>";
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // Data starts below the header row: rows_[0] is written as r = 2.
    std::size_t r = i + 2;
    auto cells = InColumnOrder(rows_[i]);
    sheetData += fmt::format(R"(<row r="{}" ht="{}" customHeight="1")", r, kRowHeight);
    sheetData += cells.empty() ? "/>" : ">";
    for (const auto& [col, value] : cells) {
      bounds.Add(col, r);
      auto ref = ColumnLetters(col) + std::to_string(r);
      // The visitor cannot return from the method, so it leaves its result here for the test after
      // the visit.
      sErr::Status written = sErr::Ok();
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
              written = AppendStringCell(sheetData, strings, ref, v, kBodyStyle);
            } else if constexpr (std::is_same_v<V, bool>) {
              // bool has a branch of its own because the last one would turn true into the number
              // 1.
              sheetData += fmt::format(R"(<c r="{}" s="{}" t="b"><v>{}</v></c>)", ref, kBodyStyle, v ? 1 : 0);
            } else {
              AppendValueCell(sheetData, ref, static_cast<double>(v));
            }
          },
          *value);
      if (!written) return sErr::Fail(written.error());
    }
    if (!cells.empty()) sheetData += "</row>";
  }

  std::string sheet(kXmlHead);
  sheet += fmt::format(R"(<worksheet xmlns="{}" xmlns:r="{}">)", kMainNs, kRelNs);
  // With no cell added the range is given as A1. Otherwise a single cell is named alone, and
  // titles in A to C over two full rows give "A1:C3".
  if (bounds.maxCol < 0) {
    sheet += R"(<dimension ref="A1"/>)";
  } else if (bounds.minCol == bounds.maxCol && bounds.minRow == bounds.maxRow) {
    sheet += fmt::format(R"(<dimension ref="{}{}"/>)", ColumnLetters(bounds.minCol), bounds.minRow);
  } else {
    sheet += fmt::format(R"(<dimension ref="{}{}:{}{}"/>)", ColumnLetters(bounds.minCol), bounds.minRow,
                         ColumnLetters(bounds.maxCol), bounds.maxRow);
  }
  sheet += R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews><sheetFormatPr defaultRowHeight="15"/>)";
  if (!headers.empty()) {
    sheet += "<cols>";
    // Only titled columns get a width. The format counts columns from 1 and wants this list before
    // the sheet data, in rising order, which `headers` already has.
    for (const auto& [col, _] : headers) {
      sheet += fmt::format(R"(<col min="{0}" max="{0}" width="{1}" customWidth="1"/>)", col + 1, kColumnWidth);
    }
    sheet += "</cols>";
  }
  sheet += "<sheetData>";
  sheet += sheetData;
  sheet += R"(</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";

  auto withHead = [](std::string_view xml) { return std::string(kXmlHead) + std::string(xml); };
  ZipWriter zip;
  // The string table is complete by now; asking for its XML earlier would miss the texts of cells
  // written later. The names are those that the content types and relationships above refer to.
  const std::pair<std::string_view, std::string> parts[] = {
      {"[Content_Types].xml", withHead(kContentTypes)},
      {"_rels/.rels", withHead(kRootRels)},
      {"xl/workbook.xml", withHead(kWorkbookXml)},
      {"xl/_rels/workbook.xml.rels", withHead(kWorkbookRels)},
      {"xl/styles.xml", withHead(kStylesXml)},
      {"xl/sharedStrings.xml", strings.Xml()},
      {"xl/worksheets/sheet1.xml", std::move(sheet)},
  };
  for (const auto& [name, xml] : parts) {
    if (auto added = zip.Add(name, xml); !added) {
      return sErr::Fail(sErr::NewFmt("写入表格失败: {}", added.error().Error()));
    }
  }
  auto bytes = zip.Finish();
  if (!bytes) return sErr::Fail(sErr::NewFmt("写入表格失败: {}", bytes.error().Error()));
  return bytes;
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

// A task sheet is a few thousand rows at most; these bounds keep a crafted file (a zip
// bomb, a string referenced by every cell) from taking the program's memory with it.
constexpr std::uint64_t kMaxUnzippedBytes = 64ull << 20;  // all parts read, together
// Counted per cell element in ScanSheet, empty cells included.
constexpr std::size_t kMaxCells = 1'000'000;
constexpr std::size_t kMaxTextBytes = 64ull << 20;  // text handed out in the records
// A sheet of a million cells with values has about four million tags.
constexpr std::size_t kMaxTagsPerPart = 5'000'000;

// The messages spell out the limits above, so a changed limit needs a changed text.
const char* kTooLargeUnzipped = "xlsx文件过大: 解压后的内容超过64MB";
const char* kTooManyCells = "xlsx文件过大: 单元格超过100万个";
const char* kTooMuchText = "xlsx文件过大: 文字内容超过64MB";
const char* kTooManyTags = "xlsx文件过大: XML元素超过500万个";

// "xl/" + "worksheets/sheet1.xml", "/xl/x.xml", "xl/" + "../x.xml".
std::string ResolvePart(const std::string& baseDir, std::string_view target) {
  // A leading slash means the package root; otherwise the target is relative to the directory of
  // the part that names it. With "xl/" and "../x.xml" the "xl" is pushed and popped again, leaving
  // "x.xml". A ".." at the root is ignored, so the result stays inside the package.
  std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : baseDir + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Keeps the trailing slash, as ResolvePart puts the target straight after it: "xl/workbook.xml"
// gives "xl/", and a part at the root gives empty text.
std::string DirOf(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty name, used for the package
// itself, gives "_rels/.rels".
std::string RelsOf(const std::string& part) {
  auto slash = part.rfind('/');
  std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + file + ".rels";
}

enum class DateKind { None, Date, Time, DateTime };

// Finds out from the letters of a number format whether it shows a date, a time or both, passing
// over quoted and escaped text. An "m" may be a month or a minute, so it is only noted and decided
// at the end: "h:mm" is a time, "mmm" a date, "d/m/yy h:mm" both.
DateKind ClassifyFormatCode(std::string_view code) {
  bool date = false, time = false, month = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;  // only the first (positive numbers) section matters
    if (c == '"') {
      auto end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (c == '[') {
      // [h], [mm], [ss] are elapsed times; colours and locales are not.
      auto end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      auto inner = code.substr(i + 1, end - i - 1);
      if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H' || inner[0] == 's' || inner[0] == 'S')) time = true;
      i = end;
      continue;
    }
    // These three use the following character as a literal, a gap width or a filler, so it must
    // not be read as a code.
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    // Setting bit 0x20 folds letters to lower case, so "YYYY" and "yyyy" count alike.
    switch (c | 0x20) {
      case 'y': case 'd': date = true; break;
      case 'h': case 's': time = true; break;
      case 'm': month = true; break;
      default: break;
    }
  }
  if (month && !time) date = true;
  if (date && time) return DateKind::DateTime;
  if (date) return DateKind::Date;
  if (time) return DateKind::Time;
  return DateKind::None;
}

// Built-in ids need no format code in the styles part, so the kind comes from the number itself:
// 14 gives Date, 20 Time and 22 DateTime, and ids outside the ranges count as plain numbers.
DateKind ClassifyBuiltIn(int id) {
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58)) {
    return DateKind::Date;
  }
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47)) return DateKind::Time;
  if (id == 22) return DateKind::DateTime;
  return DateKind::None;
}

// Civil date of a day count since 1970-01-01 (H. Hinnant's algorithm).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Shifts the origin so that years start on 1 March and the leap day falls at a year's end. Day 0
  // traces to era 4, yoe 369, doy 306, mp 10 and d 1; month 1 belongs to the next civil year, so y
  // goes from 1969 to 1970.
  z += 719468;
  // Subtracting 146096 makes the truncating division round down for negative days, so doe stays
  // within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars also reads "inf" and "nan" and stops at the first character that does not fit,
  // hence the three tests.
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The whole part of a serial counts days and the fraction is the time of day: 25569.5 gives
// 1970-01-01 and 43200 seconds, or 12:00:00. The kind drops a half that says nothing: a Time on
// day 0 shows the clock alone, a Date at midnight the day alone, and other mixes show both.
std::string FormatSerialDate(double serial, DateKind kind, bool date1904) {
  constexpr std::int64_t kDays1900To1970 = 25569;  // 1899-12-30 .. 1970-01-01
  constexpr std::int64_t kDays1904To1970 = 24107;  // 1904-01-01 .. 1970-01-01
  auto days = static_cast<std::int64_t>(std::floor(serial));
  auto seconds = static_cast<std::int64_t>(std::llround((serial - static_cast<double>(days)) * 86400));
  // Rounding can reach a full day: 0.999999 * 86400 is about 86399.91, which rounds to 86400 and
  // would print as 24:00:00 without the carry.
  if (seconds >= 86400) ++days, seconds -= 86400;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days - (date1904 ? kDays1904To1970 : kDays1900To1970), y, m, d);
  auto clock = fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  auto day = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  if (kind == DateKind::Time && days == 0) return clock;
  if (kind == DateKind::Date && seconds == 0) return day;
  return day + " " + clock;
}

// True when printing the number with 15 significant digits gives `raw` back (or an
// exponent form, which is shown as written too): a plain decimal without leading or
// trailing zeros and with at most 15 significant digits. Most cells are such, and
// printing a double is the dearest step of reading them.
bool ShowsAsWritten(std::string_view raw) {
  std::size_t i = raw.starts_with('-') ? 1 : 0;
  auto digits = raw.substr(i);
  if (digits.empty() || digits.front() == '.' || digits.back() == '.') return false;
  // "007" must be parsed and printed anew, while "0" and "0.7" may stand.
  if (digits.size() > 1 && digits[0] == '0' && digits[1] != '.') return false;
  std::size_t dot = digits.find('.');
  // "1.50" would print as 1.5, so it does not count; the last zero of "150" is part of the number.
  if (dot != std::string_view::npos && digits.back() == '0') return false;
  std::size_t significant = 0;
  bool leading = true;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    char c = digits[k];
    if (c == '.') {
      if (k != dot) return false;
      continue;
    }
    // Turns away exponents too, which leaves "1E5" to ParseNumber.
    if (c < '0' || c > '9') return false;
    if (c != '0') leading = false;
    if (!leading) ++significant;
  }
  return significant <= 15;
}

std::string FormatNumber(std::string_view raw, DateKind kind, bool date1904) {
  // Plain numbers take the quick way without parsing, but a date style needs the value itself and
  // goes on.
  if (kind == DateKind::None && ShowsAsWritten(raw)) return std::string(raw);
  auto value = ParseNumber(raw);
  if (!value) return std::string(raw);
  // A serial outside this range, such as -1, is printed as a number even in a date style.
  if (kind != DateKind::None && *value >= 0 && *value < 2958466) return FormatSerialDate(*value, kind, date1904);
  // Spreadsheets store binary doubles ("0.30000000000000004"); show what the user typed.
  auto text = fmt::format("{:.15g}", *value);
  // A result in exponent form, such as 1e+20, is replaced by the text as stored.
  if (text.find_first_of("eEn") != std::string::npos) return std::string(raw);
  return text;
}

// "AB12" -> column 27 (0-based), row 12; false when malformed or outside the sheet limits.
bool ParseCellRef(std::string_view ref, int& col, int& row) {
  // The limits are tested inside the loops, so long runs of letters or digits are refused before
  // an int could overflow. `col` and `row` are written only on success.
  std::size_t i = 0;
  int c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    c = c * 26 + ((ref[i] | 0x20) - 'a' + 1);
    if (c > kMaxColumns) return false;
    ++i;
  }
  // Refuses "12", which has no letters, and "AB", which has no digits.
  if (i == 0 || i == ref.size()) return false;
  int r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + (ref[i] - '0');
    if (r > kMaxRows) return false;
  }
  if (r == 0) return false;
  col = c - 1;
  row = r;
  return true;
}

// Leading digits as an integer, as lenient as the attribute readers spreadsheets expect:
// white space and a sign first, anything after the digits ignored, 0 when there are none.
long long LooseInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The cap at 2^40 keeps a long run of digits from overflowing while staying far above
    // kMaxRows.
    value = std::min<long long>(value * 10 + (text[i] - '0'), 1ll << 40);
  }
  return negative ? -value : value;
}

sErr::SErr XmlError(const std::string& part, const XmlScanner& xml) {
  return sErr::NewFmt("xlsx: {}: {}", part, xml.Error());
}

// nullopt when the part does not exist.
sErr::Result<std::optional<std::string>> LoadPart(ZipReader& zip, const std::string& name) {
  const auto* entry = zip.Find(name);
  // An absent part gives an empty optional and no error, as some parts may be left out; ParseXLSX
  // decides which ones it needs.
  if (!entry) return std::optional<std::string>();
  auto data = zip.Read(*entry);
  if (!data) return sErr::Fail(data.error());
  // A tag starts with "<", so this count cannot be below the number of tags, and an overfull part
  // is refused before it is scanned.
  if (static_cast<std::size_t>(std::count(data->begin(), data->end(), '<')) > kMaxTagsPerPart) {
    return sErr::Fail(kTooManyTags);
  }
  return std::optional<std::string>(std::move(*data));
}

struct Relationship {
  std::string id, type, target;
};

// Lists the relationships of a part, or of the package when `part` is empty. Without a rels part
// the list is empty, which lets ParseXLSX fall back on the usual names.
sErr::Result<std::vector<Relationship>> LoadRels(ZipReader& zip, const std::string& part) {
  auto relsPart = RelsOf(part);
  auto data = LoadPart(zip, relsPart);
  if (!data) return sErr::Fail(data.error());
  std::vector<Relationship> rels;
  if (!*data) return rels;
  XmlScanner xml(**data);
  for (;;) {
    auto token = xml.Next();
    if (token == XmlScanner::Token::End) break;
    if (token == XmlScanner::Token::Error) return sErr::Fail(XmlError(relsPart, xml));
    if (token == XmlScanner::Token::Open && xml.Depth() == 2 && xml.Name() == "Relationship") {
      rels.push_back({xml.Attr("Id").value_or(""), xml.Attr("Type").value_or(""), xml.Attr("Target").value_or("")});
    }
  }
  return rels;
}

std::optional<std::string> FindByType(const std::vector<Relationship>& rels, std::string_view suffix,
                                      const std::string& baseDir) {
  // Types are matched by their ending, as transitional and strict files put different namespaces
  // before the same last word. The first match wins.
  for (const auto& r : rels) {
    if (std::string_view(r.type).ends_with(suffix)) return ResolvePart(baseDir, r.target);
  }
  return std::nullopt;
}

struct WorkbookInfo {
  bool date1904 = false;
  // No value when the workbook lists no sheet; empty text when the first sheet has no id.
  std::optional<std::string> firstSheetId;
};

// Depth 2 holds the children of the root element, and `parent` remembers which of them came last,
// so a sheet element counts only right under sheets. Only the first workbookPr and the first sheet
// are used.
sErr::Result<WorkbookInfo> ScanWorkbook(const std::string& part, std::string_view data) {
  WorkbookInfo info;
  bool sawPr = false;
  std::string_view parent;
  XmlScanner xml(data);
  for (;;) {
    auto token = xml.Next();
    if (token == XmlScanner::Token::End) break;
    if (token == XmlScanner::Token::Error) return sErr::Fail(XmlError(part, xml));
    if (token != XmlScanner::Token::Open) continue;
    if (xml.Depth() == 2) {
      parent = xml.Name();
      if (parent == "workbookPr" && !sawPr) {
        sawPr = true;
        auto value = xml.Attr("date1904").value_or("");
        info.date1904 = value == "1" || value == "true";
      }
    } else if (xml.Depth() == 3 && parent == "sheets" && xml.Name() == "sheet" && !info.firstSheetId) {
      info.firstSheetId = xml.Attr("id").value_or("");
    }
  }
  return info;
}

// All <t> text of each <si>, leaving out phonetic runs (<rPh>).
sErr::Result<std::vector<std::string>> ScanSharedStrings(const std::string& part, std::string_view data) {
  std::vector<std::string> strings;
  bool inItem = false;
  // The depth of the open t or rPh element, 0 for none. While either is open, further elements are
  // ignored, and the depth test on text keeps theirs out.
  std::size_t textDepth = 0, phoneticDepth = 0;
  XmlScanner xml(data);
  for (;;) {
    auto token = xml.Next();
    if (token == XmlScanner::Token::End) break;
    if (token == XmlScanner::Token::Error) return sErr::Fail(XmlError(part, xml));
    auto depth = xml.Depth();
    if (token == XmlScanner::Token::Open) {
      if (depth == 2) {
        inItem = xml.Name() == "si";
        // An entry is added for an empty item too, since cells refer to strings by position.
        if (inItem) strings.emplace_back();
      } else if (inItem && phoneticDepth == 0 && textDepth == 0) {
        if (xml.Name() == "rPh") {
          phoneticDepth = depth;
        } else if (xml.Name() == "t") {
          textDepth = depth;
        }
      }
    } else if (token == XmlScanner::Token::Close) {
      // On Close the depth is already that of the parent, so the closed element stood at depth +
      // 1.
      if (depth + 1 == phoneticDepth) phoneticDepth = 0;
      if (depth + 1 == textDepth) textDepth = 0;
      if (depth == 1) inItem = false;
    } else if (token == XmlScanner::Token::Text && textDepth != 0 && depth == textDepth) {
      // Rich text comes as several runs with a t element each; appending joins them into one
      // string.
      xml.AppendText(strings.back());
    }
  }
  return strings;
}

// Date kind of every cell style (index = the cell's "s" attribute).
sErr::Result<std::vector<DateKind>> ScanStyleKinds(const std::string& part, std::string_view data) {
  // Formats are collected by id and cell styles by position, and joined after the scan. A numFmt
  // 164 with "yyyy-mm-dd" and a third xf that uses 164 make kinds[2] a Date.
  std::map<long long, DateKind> custom;
  std::vector<long long> xfFormats;
  std::string_view parent;
  bool sawFormats = false, sawXfs = false, inFormats = false, inXfs = false;
  XmlScanner xml(data);
  for (;;) {
    auto token = xml.Next();
    if (token == XmlScanner::Token::End) break;
    if (token == XmlScanner::Token::Error) return sErr::Fail(XmlError(part, xml));
    if (token != XmlScanner::Token::Open) continue;
    if (xml.Depth() == 2) {
      // Only the first list of each kind counts.
      parent = xml.Name();
      inFormats = parent == "numFmts" && !sawFormats;
      inXfs = parent == "cellXfs" && !sawXfs;
      sawFormats = sawFormats || inFormats;
      sawXfs = sawXfs || inXfs;
    } else if (xml.Depth() == 3 && inFormats && xml.Name() == "numFmt") {
      custom[LooseInt(xml.Attr("numFmtId").value_or(""))] = ClassifyFormatCode(xml.Attr("formatCode").value_or(""));
    } else if (xml.Depth() == 3 && inXfs && xml.Name() == "xf") {
      xfFormats.push_back(LooseInt(xml.Attr("numFmtId").value_or("")));
    }
  }
  std::vector<DateKind> kinds;
  kinds.reserve(xfFormats.size());
  for (auto id : xfFormats) {
    // A format defined in the file takes precedence over a built-in id. Clamping keeps a huge id
    // from wrapping onto a built-in one in the cast to int.
    auto it = custom.find(id);
    kinds.push_back(it != custom.end() ? it->second
                                       : ClassifyBuiltIn(static_cast<int>(std::clamp<long long>(id, -1, 1000))));
  }
  return kinds;
}

// A cell's own text, or the index of its shared string: a shared string is copied only
// into the records that use it, where the text bound counts every copy.
struct SheetCell {
  int col;
  std::string text;
  std::size_t shared = kNotShared;
  static constexpr std::size_t kNotShared = static_cast<std::size_t>(-1);
};

// Holds references, so the strings and kinds must outlive it; ParseXLSX keeps both as locals.
struct SheetContext {
  const std::vector<std::string>& sharedStrings;
  const std::vector<DateKind>& styleKinds;
  bool date1904;
};

// The cell being read: its attributes and the text of its first <v> or <is>.
struct OpenCell {
  std::string type;
  // Index into the style kinds; a missing or negative attribute counts as 0.
  unsigned long long style = 0;
  std::string value;
  bool inline_ = false;
};

// Turns the raw value into what the record shows, by the cell's type; a cell without one of the
// named types is a number shown by its style. Cells that end up empty are not stored, so they do
// not stretch the table's last row.
void FinishCell(const OpenCell& c, int col, const SheetContext& ctx, std::vector<SheetCell>& cells) {
  std::string text;
  std::size_t shared = SheetCell::kNotShared;
  if (c.type == "inlineStr") {
    text = c.value;
  } else if (c.type == "s") {
    std::string_view v = c.value;
    std::size_t index = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
    // A shared index that is malformed, out of range or points at an empty text leaves the cell
    // empty instead of failing the file.
    if (ec == std::errc() && ptr == v.data() + v.size() && index < ctx.sharedStrings.size() &&
        !ctx.sharedStrings[index].empty()) {
      shared = index;
    }
  } else if (c.type == "b") {
    text = c.value.empty() ? "" : (c.value == "1" || c.value == "true") ? "TRUE" : "FALSE";
  } else if (c.type == "str" || c.type == "e" || c.type == "d") {
    text = c.value;
  } else if (!c.value.empty()) {
    // A style beyond the list, as when the styles part is absent, means a plain number.
    auto kind = c.style < ctx.styleKinds.size() ? ctx.styleKinds[c.style] : DateKind::None;
    text = FormatNumber(c.value, kind, ctx.date1904);
  }
  if (!text.empty() || shared != SheetCell::kNotShared) cells.push_back({col, std::move(text), shared});
}

// Row number -> its non-empty cells, from the first <sheetData> of the sheet.
sErr::Result<std::map<int, std::vector<SheetCell>>> ScanSheet(const std::string& part, std::string_view data,
                                                                const SheetContext& ctx) {
  std::map<int, std::vector<SheetCell>> rows;
  // Points at the open row's list inside `rows`; a std::map keeps its elements in place when rows
  // are added.
  std::vector<SheetCell>* cells = nullptr;
  int rowNumber = 0, col = -1;
  std::size_t cellCount = 0;
  bool inData = false, sawData = false, inRow = false, inCell = false;
  // Where the cell's <v> or <is> is open (0: none), and a phonetic run inside <is>.
  std::size_t valueDepth = 0, textDepth = 0, phoneticDepth = 0;
  bool sawValue = false;
  OpenCell cell;
  XmlScanner xml(data);
  for (;;) {
    auto token = xml.Next();
    if (token == XmlScanner::Token::End) break;
    if (token == XmlScanner::Token::Error) return sErr::Fail(XmlError(part, xml));
    auto depth = xml.Depth();
    if (token == XmlScanner::Token::Text) {
      if (valueDepth == 0) continue;
      // In a v element the text sits directly at its depth; in an inline string it counts only
      // inside a t that is not part of a phonetic run.
      if (cell.inline_ ? (textDepth != 0 && depth == textDepth && phoneticDepth == 0) : depth == valueDepth) {
        xml.AppendText(cell.value);
      }
      continue;
    }
    if (token == XmlScanner::Token::Close) {
      if (depth + 1 == phoneticDepth) phoneticDepth = 0;
      if (depth + 1 == textDepth) textDepth = 0;
      if (depth + 1 == valueDepth) valueDepth = 0;
      // Closing a cell brings the depth back to 3. The cell is finished here and not at the end of
      // its value, so one without a value goes the same way.
      if (depth == 3 && inCell) {
        inCell = false;
        FinishCell(cell, col, ctx, *cells);
      }
      if (depth == 2) inRow = false;
      if (depth == 1) inData = false;
      continue;
    }
    // An element opens.
    if (depth == 2) {
      // sawData stays set, so a second sheetData is passed over.
      inData = xml.Name() == "sheetData" && !sawData;
      sawData = sawData || inData;
    } else if (!inData) {
      continue;
    } else if (depth == 3 && xml.Name() == "row") {
      auto r = xml.Attr("r");
      // A row without a number follows the one before it: after r="5" comes 6. The clamp comes
      // before the cast, so a huge number ends as kMaxRows + 1 and fails the range test instead of
      // wrapping into it.
      rowNumber = r ? static_cast<int>(std::clamp<long long>(LooseInt(*r), -1, kMaxRows + 1)) : rowNumber + 1;
      if (rowNumber < 1 || rowNumber > kMaxRows) {
        return sErr::Fail(sErr::NewFmt("无效的xlsx文件: 行号 {}", r.value_or("")));
      }
      cells = &rows[rowNumber];
      // A first cell without a reference steps from here to column 0.
      col = -1;
      inRow = true;
    } else if (depth == 4 && inRow && xml.Name() == "c") {
      if (++cellCount > kMaxCells) return sErr::Fail(kTooManyCells);
      // The three attributes in one walk: this runs for every cell.
      std::optional<std::string> ref;
      cell.type.clear();
      cell.style = 0;
      bool sawType = false, sawStyle = false;
      std::size_t cursor = 0;
      std::string_view name, raw;
      while (xml.NextAttr(cursor, name, raw)) {
        // The wanted names have one letter, so others are passed over before their value is
        // decoded.
        if (name.size() != 1) continue;
        auto value = [&raw] {
          std::string decoded;
          AppendXmlDecoded(raw, decoded, true);
          return decoded;
        };
        if (name == "r" && !ref) {
          ref = value();
        } else if (name == "t" && !sawType) {
          sawType = true;
          cell.type = value();
        } else if (name == "s" && !sawStyle) {
          sawStyle = true;
          auto style = LooseInt(value());
          cell.style = style < 0 ? 0 : static_cast<unsigned long long>(style);
        }
      }
      // The reference sets the column only; the row comes from the enclosing row element, and
      // refRow is dropped. Cells without a reference follow the last column: after "C5" comes
      // column 3.
      if (ref) {
        int refRow = 0;
        if (!ParseCellRef(*ref, col, refRow)) {
          return sErr::Fail(sErr::NewFmt("无效的xlsx文件: 单元格 {}", *ref));
        }
      } else if (++col >= kMaxColumns) {
        return sErr::Fail("无效的xlsx文件: 列数超过上限");
      }
      inCell = true;
      cell.value.clear();
      cell.inline_ = false;
      sawValue = false;
    } else if (depth == 5 && inCell && !sawValue) {
      // The cell's first <v>, or its first <is> when it is an inline string.
      bool isValue = xml.Name() == "v" && cell.type != "inlineStr";
      bool isInline = xml.Name() == "is" && cell.type == "inlineStr";
      if (isValue || isInline) {
        // Set at the first match, so a second value element in the cell does not add to the text.
        sawValue = true;
        valueDepth = depth;
        cell.inline_ = isInline;
      }
    } else if (valueDepth != 0 && cell.inline_ && phoneticDepth == 0 && textDepth == 0) {
      if (xml.Name() == "rPh") {
        phoneticDepth = depth;
      } else if (xml.Name() == "t") {
        textDepth = depth;
      }
    }
  }
  return rows;
}

}  // namespace

// Loads the parts in the order they depend on each other: the package relationships name the
// workbook, the workbook names the sheet, and the sheet's cells need the shared strings and style
// kinds before they can be read. Record k of the result stands for sheet row k + 2.
sErr::Result<std::vector<XlsxRecord>> ParseXLSX(const std::string& path) {
  auto zip = ZipReader::OpenFile(path, {kMaxUnzippedBytes, kTooLargeUnzipped});
  if (!zip) return sErr::Fail(zip.error());

  std::string workbookPart = "xl/workbook.xml";
  if (auto rootRels = LoadRels(*zip, ""); rootRels) {
    // Without a matching relationship the usual name stands.
    if (auto found = FindByType(*rootRels, "/officeDocument", "")) workbookPart = *found;
  } else {
    return sErr::Fail(rootRels.error());
  }
  auto workbookData = LoadPart(*zip, workbookPart);
  if (!workbookData) return sErr::Fail(workbookData.error());
  if (!*workbookData) return sErr::Fail("无效的xlsx文件: 没有工作簿");
  auto workbook = ScanWorkbook(workbookPart, **workbookData);
  if (!workbook) return sErr::Fail(workbook.error());
  auto rels = LoadRels(*zip, workbookPart);
  if (!rels) return sErr::Fail(rels.error());
  const std::string baseDir = DirOf(workbookPart);

  std::optional<std::string> sheetPart;
  if (workbook->firstSheetId) {
    for (const auto& r : *rels) {
      // Links the id from the sheet element to its target; with repeated ids the last one is
      // taken.
      if (r.id == *workbook->firstSheetId) sheetPart = ResolvePart(baseDir, r.target);
    }
  }
  if (!sheetPart) return sErr::Fail("无效的xlsx文件: 没有工作表");

  std::vector<std::string> sharedStrings;
  // A file may leave this part out; the list then stays empty and cells that refer to it come out
  // blank.
  auto sstPart = FindByType(*rels, "/sharedStrings", baseDir).value_or(baseDir + "sharedStrings.xml");
  auto sstData = LoadPart(*zip, sstPart);
  if (!sstData) return sErr::Fail(sstData.error());
  if (*sstData) {
    auto scanned = ScanSharedStrings(sstPart, **sstData);
    if (!scanned) return sErr::Fail(scanned.error());
    sharedStrings = std::move(*scanned);
  }

  std::vector<DateKind> styleKinds;
  auto stylesPart = FindByType(*rels, "/styles", baseDir).value_or(baseDir + "styles.xml");
  auto stylesData = LoadPart(*zip, stylesPart);
  if (!stylesData) return sErr::Fail(stylesData.error());
  if (*stylesData) {
    auto scanned = ScanStyleKinds(stylesPart, **stylesData);
    if (!scanned) return sErr::Fail(scanned.error());
    styleKinds = std::move(*scanned);
  }

  auto sheetData = LoadPart(*zip, *sheetPart);
  if (!sheetData) return sErr::Fail(sheetData.error());
  if (!*sheetData) return sErr::Fail("无效的xlsx文件: 没有工作表");
  auto scannedRows = ScanSheet(*sheetPart, **sheetData, {sharedStrings, styleKinds, workbook->date1904});
  if (!scannedRows) return sErr::Fail(scannedRows.error());
  auto& rows = *scannedRows;

  // A row's texts by column; a later cell in the same column wins. The views point into
  // the cells or the shared strings, which stay in place until the records are built.
  auto dense = [&sharedStrings](std::vector<SheetCell>& cells) {
    // The sort must be stable: cells of one column keep their file order, so the loop below lets
    // the later one overwrite the earlier.
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.col < b.col; });
    std::vector<std::string_view> out;
    // Sized by the last used column, with gaps as empty views: cells in columns 0 and 2 give three
    // entries.
    if (!cells.empty()) out.resize(static_cast<std::size_t>(cells.back().col) + 1);
    for (const auto& c : cells) {
      out[static_cast<std::size_t>(c.col)] = c.shared == SheetCell::kNotShared ? std::string_view(c.text)
                                                                              : std::string_view(sharedStrings[c.shared]);
    }
    return out;
  };

  std::vector<std::string> headers;
  if (auto it = rows.find(1); it != rows.end()) {
    for (auto text : dense(it->second)) headers.emplace_back(text);
  }
  // A column without a header cannot be asked for by name.
  std::vector<std::size_t> headerOrder;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    if (!headers[k].empty()) headerOrder.push_back(k);
  }
  // Equal headers keep their column order, on which the overwriting below depends.
  std::stable_sort(headerOrder.begin(), headerOrder.end(),
                   [&headers](std::size_t a, std::size_t b) { return headers[a] < headers[b]; });
  std::size_t textBytes = 0;
  int lastRow = 1;
  for (const auto& [number, cells] : rows) {
    // Rows without a filled cell do not count, so merely formatted rows below the data add no
    // records. Starting from 1, a sheet with headers alone gives none.
    if (!cells.empty()) lastRow = std::max(lastRow, number);
  }
  std::vector<XlsxRecord> records;
  records.reserve(static_cast<std::size_t>(lastRow - 1));
  // Walks by number and not over the map, so a gap yields an empty record: with data in rows 2 and
  // 4 there are three records, the second empty.
  for (int number = 2; number <= lastRow; ++number) {
    XlsxRecord record;
    if (auto it = rows.find(number); it != rows.end()) {
      auto cells = dense(it->second);
      // Inserting in key order makes each insertion a step at the map's end; of two
      // columns with one header, the later one wins.
      for (std::size_t k : headerOrder) {
        // Columns past the row's last filled cell are absent from the record, while a gap before
        // it is present with empty text.
        if (k >= cells.size()) continue;
        // Headers are counted too, as they go into each record as keys. The sum is tested before
        // the cell's text is copied.
        textBytes += headers[k].size() + cells[k].size();
        if (textBytes > kMaxTextBytes) return sErr::Fail(kTooMuchText);
        record.insert_or_assign(record.end(), headers[k], std::string(cells[k]));
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace vorelink::global
