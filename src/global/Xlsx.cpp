#include "global/Xlsx.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <pugixml.hpp>
#include <xlsxwriter.h>
#include <zip.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vorelink::global {

// ---------------------------------------------------------------------------------------
// Writing

namespace {

constexpr double kColumnWidth = 25;
constexpr double kRowHeight = 20;
constexpr int kMaxColumns = 16384;   // XFD
constexpr int kMaxRows = 1048576;

sErr::SErr WriterError(lxw_error e) { return sErr::NewFmt("写入表格失败: {}", lxw_strerror(e)); }

}  // namespace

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

sErr::Result<XlsxWorkbook> GenerateXLSX(std::map<std::string, std::string> titles, std::vector<XlsxRow> rows) {
  for (const auto& [column, _] : titles) {
    if (auto c = ColumnIndex(column); !c) return sErr::Fail(c.error());
  }
  for (const auto& row : rows) {
    for (const auto& [column, _] : row) {
      if (auto c = ColumnIndex(column); !c) return sErr::Fail(c.error());
    }
  }
  if (rows.size() + 1 > static_cast<std::size_t>(kMaxRows)) return sErr::Fail("写入表格失败: 行数超过上限");
  return XlsxWorkbook(std::move(titles), std::move(rows));
}

sErr::Status XlsxWorkbook::SaveAs(const std::string& path) const {
  lxw_workbook* workbook = workbook_new(path.c_str());
  if (!workbook) return sErr::Fail(sErr::NewFmt("写入表格失败: {}", path));
  // workbook_close both writes and frees; every early return below must still call it.
  auto abandon = [&](sErr::SErr err) {
    workbook_close(workbook);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return sErr::Fail(std::move(err));
  };
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Sheet1");

  lxw_format* head = workbook_add_format(workbook);
  format_set_bold(head);
  format_set_font_size(head, 14);
  format_set_pattern(head, LXW_PATTERN_SOLID);
  format_set_bg_color(head, 0x9FB6CD);
  format_set_align(head, LXW_ALIGN_CENTER);
  format_set_align(head, LXW_ALIGN_VERTICAL_CENTER);
  format_set_text_wrap(head);
  format_set_border(head, LXW_BORDER_THIN);
  format_set_border_color(head, LXW_COLOR_BLACK);

  lxw_format* body = workbook_add_format(workbook);
  format_set_font_size(body, 12);
  format_set_align(body, LXW_ALIGN_CENTER);
  format_set_align(body, LXW_ALIGN_VERTICAL_CENTER);
  format_set_text_wrap(body);
  format_set_border(body, LXW_BORDER_THIN);
  format_set_border_color(body, LXW_COLOR_BLACK);

  for (const auto& [column, title] : titles_) {
    auto col = static_cast<lxw_col_t>(*ColumnIndex(column));
    if (auto e = worksheet_write_string(sheet, 0, col, title.c_str(), head); e != LXW_NO_ERROR) return abandon(WriterError(e));
    worksheet_set_column(sheet, col, col, kColumnWidth, nullptr);
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto r = static_cast<lxw_row_t>(i + 1);
    for (const auto& [column, value] : rows_[i]) {
      auto col = static_cast<lxw_col_t>(*ColumnIndex(column));
      lxw_error e = std::visit(
          [&](const auto& v) -> lxw_error {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
              return worksheet_write_string(sheet, r, col, v.c_str(), body);
            } else if constexpr (std::is_same_v<V, bool>) {
              return worksheet_write_boolean(sheet, r, col, v ? 1 : 0, body);
            } else {
              return worksheet_write_number(sheet, r, col, static_cast<double>(v), body);
            }
          },
          value);
      if (e != LXW_NO_ERROR) return abandon(WriterError(e));
    }
  }
  for (std::size_t r = 0; r <= rows_.size(); ++r) worksheet_set_row(sheet, static_cast<lxw_row_t>(r), kRowHeight, nullptr);

  if (auto e = workbook_close(workbook); e != LXW_NO_ERROR) return sErr::Fail(WriterError(e));
  return sErr::Ok();
}

sErr::Result<std::string> XlsxWorkbook::WriteToBuffer() const {
  // The writer library only writes files: go through a private temporary one.
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return sErr::Fail(sErr::NewFmt("写入表格失败: {}", ec.message()));
  std::string pattern = (dir / "vorelink-xlsx-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return sErr::Fail("写入表格失败: 无法创建临时文件");
  ::close(fd);
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } cleanup{pattern};
  if (auto saved = SaveAs(pattern); !saved) return sErr::Fail(saved.error());
  std::ifstream in(pattern, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) return sErr::Fail("写入表格失败: 无法读取临时文件");
  return std::move(bytes).str();
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

// A task sheet is a few thousand rows at most; these bounds keep a crafted file (a zip
// bomb, a string referenced by every cell) from taking the program's memory with it.
constexpr std::uint64_t kMaxUnzippedBytes = 64ull << 20;  // all parts read, together
constexpr std::size_t kMaxCells = 1'000'000;
constexpr std::size_t kMaxTextBytes = 64ull << 20;  // text handed out in the records

const char* kTooLargeUnzipped = "xlsx文件过大: 解压后的内容超过64MB";
const char* kTooManyCells = "xlsx文件过大: 单元格超过100万个";
const char* kTooMuchText = "xlsx文件过大: 文字内容超过64MB";
// The parsed tree costs some 60 bytes a node: 64 MB of "<a/>" would take a gigabyte. A
// sheet of a million cells with values has about four million tags.
constexpr std::size_t kMaxTagsPerPart = 5'000'000;
const char* kTooManyTags = "xlsx文件过大: XML元素超过500万个";

std::string_view LocalName(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node Child(pugi::xml_node node, std::string_view local) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  }
  return {};
}

pugi::xml_attribute Attr(pugi::xml_node node, std::string_view local) {
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    if (LocalName(a.name()) == local) return a;
  }
  return {};
}

// Text of every <t> below `root`, leaving out phonetic runs (<rPh>). The walk keeps no
// stack of its own: a small file can nest elements deep enough to overflow the thread's.
void AppendText(pugi::xml_node root, std::string& out) {
  auto node = root.first_child();
  while (node) {
    bool descend = false;
    if (node.type() == pugi::node_element) {
      auto name = LocalName(node.name());
      if (name == "t") {
        out += node.child_value();
      } else if (name != "rPh") {
        descend = true;
      }
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) break;
    node = node.next_sibling();
  }
}

class ZipReader {
 public:
  static sErr::Result<ZipReader> Open(const std::string& path) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!z) {
      if (code == ZIP_ER_NOENT) return sErr::Fail(sErr::NewFmt("open {}: no such file or directory", path));
      if (code == ZIP_ER_NOZIP) return sErr::Fail("zip: not a valid zip file");
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return sErr::Fail(sErr::NewFmt("open {}: {}", path, text));
    }
    return ZipReader(z);
  }

  // nullopt when the entry does not exist.
  sErr::Result<std::optional<std::string>> Read(const std::string& name) const {
    zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), 0);
    if (index < 0) return std::optional<std::string>();
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0),
                                                            &zip_fclose);
    if (!file) return sErr::Fail(sErr::NewFmt("zip: {}: {}", name, zip_strerror(zip_.get())));
    std::string data;
    char buffer[65536];
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) return sErr::Fail(sErr::NewFmt("zip: {}: {}", name, zip_file_strerror(file.get())));
      if (n == 0) break;
      unzipped_ += static_cast<std::uint64_t>(n);
      if (unzipped_ > kMaxUnzippedBytes) return sErr::Fail(kTooLargeUnzipped);
      data.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(data));
  }

 private:
  explicit ZipReader(zip_t* z) : zip_(z, &zip_discard) {}
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip_;
  mutable std::uint64_t unzipped_ = 0;
};

sErr::Result<std::optional<pugi::xml_document>> LoadXml(const ZipReader& zip, const std::string& name,
                                                        unsigned options = pugi::parse_default) {
  auto data = zip.Read(name);
  if (!data) return sErr::Fail(data.error());
  if (!*data) return std::optional<pugi::xml_document>();
  if (static_cast<std::size_t>(std::count((*data)->begin(), (*data)->end(), '<')) > kMaxTagsPerPart) {
    return sErr::Fail(kTooManyTags);
  }
  std::optional<pugi::xml_document> doc(std::in_place);
  auto result = doc->load_buffer((*data)->data(), (*data)->size(), options);
  if (!result) return sErr::Fail(sErr::NewFmt("xlsx: {}: {}", name, result.description()));
  return doc;
}

// "xl/" + "worksheets/sheet1.xml", "/xl/x.xml", "xl/" + "../x.xml".
std::string ResolvePart(const std::string& baseDir, std::string_view target) {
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

std::string DirOf(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string RelsOf(const std::string& part) {
  auto slash = part.rfind('/');
  std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + file + ".rels";
}

struct Relationship {
  std::string id, type, target;
};

sErr::Result<std::vector<Relationship>> LoadRels(const ZipReader& zip, const std::string& part) {
  auto doc = LoadXml(zip, RelsOf(part));
  if (!doc) return sErr::Fail(doc.error());
  std::vector<Relationship> rels;
  if (!*doc) return rels;
  for (auto r = (*doc)->document_element().first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || LocalName(r.name()) != "Relationship") continue;
    rels.push_back({r.attribute("Id").value(), r.attribute("Type").value(), r.attribute("Target").value()});
  }
  return rels;
}

std::optional<std::string> FindByType(const std::vector<Relationship>& rels, std::string_view suffix,
                                      const std::string& baseDir) {
  for (const auto& r : rels) {
    if (std::string_view(r.type).ends_with(suffix)) return ResolvePart(baseDir, r.target);
  }
  return std::nullopt;
}

enum class DateKind { None, Date, Time, DateTime };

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
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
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

DateKind ClassifyBuiltIn(int id) {
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58)) {
    return DateKind::Date;
  }
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47)) return DateKind::Time;
  if (id == 22) return DateKind::DateTime;
  return DateKind::None;
}

// Date kind of every cell style (index = the cell's "s" attribute).
std::vector<DateKind> LoadStyleKinds(const pugi::xml_document& styles) {
  auto root = styles.document_element();
  std::map<int, DateKind> custom;
  for (auto f = Child(Child(root, "numFmts"), "numFmt"); f; f = f.next_sibling()) {
    if (LocalName(f.name()) != "numFmt") continue;
    custom[f.attribute("numFmtId").as_int()] = ClassifyFormatCode(f.attribute("formatCode").value());
  }
  std::vector<DateKind> kinds;
  for (auto xf = Child(Child(root, "cellXfs"), "xf"); xf; xf = xf.next_sibling()) {
    if (LocalName(xf.name()) != "xf") continue;
    int id = xf.attribute("numFmtId").as_int();
    auto it = custom.find(id);
    kinds.push_back(it != custom.end() ? it->second : ClassifyBuiltIn(id));
  }
  return kinds;
}

// Civil date of a day count since 1970-01-01 (H. Hinnant's algorithm).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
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
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string FormatSerialDate(double serial, DateKind kind, bool date1904) {
  constexpr std::int64_t kDays1900To1970 = 25569;  // 1899-12-30 .. 1970-01-01
  constexpr std::int64_t kDays1904To1970 = 24107;  // 1904-01-01 .. 1970-01-01
  auto days = static_cast<std::int64_t>(std::floor(serial));
  auto seconds = static_cast<std::int64_t>(std::llround((serial - static_cast<double>(days)) * 86400));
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

std::string FormatNumber(std::string_view raw, DateKind kind, bool date1904) {
  auto value = ParseNumber(raw);
  if (!value) return std::string(raw);
  if (kind != DateKind::None && *value >= 0 && *value < 2958466) return FormatSerialDate(*value, kind, date1904);
  // Spreadsheets store binary doubles ("0.30000000000000004"); show what the user typed.
  auto text = fmt::format("{:.15g}", *value);
  if (text.find_first_of("eEn") != std::string::npos) return std::string(raw);
  return text;
}

// "AB12" -> column 27 (0-based), row 12; false when malformed or outside the sheet limits.
bool ParseCellRef(std::string_view ref, int& col, int& row) {
  std::size_t i = 0;
  int c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    c = c * 26 + ((ref[i] | 0x20) - 'a' + 1);
    if (c > kMaxColumns) return false;
    ++i;
  }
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

// A cell's own text, or the index of its shared string: a shared string is copied only
// into the records that use it, where the text bound counts every copy.
struct SheetCell {
  int col;
  std::string text;
  std::size_t shared = kNotShared;
  static constexpr std::size_t kNotShared = static_cast<std::size_t>(-1);
};

}  // namespace

sErr::Result<std::vector<XlsxRecord>> ParseXLSX(const std::string& path) {
  auto zip = ZipReader::Open(path);
  if (!zip) return sErr::Fail(zip.error());

  std::string workbookPart = "xl/workbook.xml";
  if (auto rootRels = LoadRels(*zip, ""); rootRels) {
    if (auto found = FindByType(*rootRels, "/officeDocument", "")) workbookPart = *found;
  } else {
    return sErr::Fail(rootRels.error());
  }
  auto workbook = LoadXml(*zip, workbookPart);
  if (!workbook) return sErr::Fail(workbook.error());
  if (!*workbook) return sErr::Fail("无效的xlsx文件: 没有工作簿");
  auto rels = LoadRels(*zip, workbookPart);
  if (!rels) return sErr::Fail(rels.error());
  const std::string baseDir = DirOf(workbookPart);

  auto workbookRoot = (*workbook)->document_element();
  bool date1904 = std::string_view(Child(workbookRoot, "workbookPr").attribute("date1904").value()) == "1" ||
                  std::string_view(Child(workbookRoot, "workbookPr").attribute("date1904").value()) == "true";
  std::optional<std::string> sheetPart;
  if (auto sheet = Child(Child(workbookRoot, "sheets"), "sheet")) {
    std::string id = Attr(sheet, "id").value();
    for (const auto& r : *rels) {
      if (r.id == id) sheetPart = ResolvePart(baseDir, r.target);
    }
  }
  if (!sheetPart) return sErr::Fail("无效的xlsx文件: 没有工作表");

  std::vector<std::string> sharedStrings;
  {
    auto sstPart = FindByType(*rels, "/sharedStrings", baseDir).value_or(baseDir + "sharedStrings.xml");
    auto sst = LoadXml(*zip, sstPart, pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!sst) return sErr::Fail(sst.error());
    if (*sst) {
      for (auto si = (*sst)->document_element().first_child(); si; si = si.next_sibling()) {
        if (si.type() != pugi::node_element || LocalName(si.name()) != "si") continue;
        std::string text;
        AppendText(si, text);
        sharedStrings.push_back(std::move(text));
      }
    }
  }

  std::vector<DateKind> styleKinds;
  auto stylesPart = FindByType(*rels, "/styles", baseDir).value_or(baseDir + "styles.xml");
  auto styles = LoadXml(*zip, stylesPart);
  if (!styles) return sErr::Fail(styles.error());
  if (*styles) styleKinds = LoadStyleKinds(**styles);

  auto sheetDoc = LoadXml(*zip, *sheetPart, pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!sheetDoc) return sErr::Fail(sheetDoc.error());
  if (!*sheetDoc) return sErr::Fail("无效的xlsx文件: 没有工作表");

  // Row number -> its non-empty cells in column order.
  std::map<int, std::vector<SheetCell>> rows;
  int rowNumber = 0;
  std::size_t cellCount = 0;
  auto sheetData = Child((*sheetDoc)->document_element(), "sheetData");
  for (auto row = sheetData.first_child(); row; row = row.next_sibling()) {
    if (row.type() != pugi::node_element || LocalName(row.name()) != "row") continue;
    auto r = row.attribute("r");
    rowNumber = r ? r.as_int() : rowNumber + 1;
    if (rowNumber < 1 || rowNumber > kMaxRows) return sErr::Fail(sErr::NewFmt("无效的xlsx文件: 行号 {}", r.value()));
    auto& cells = rows[rowNumber];
    int col = -1;
    for (auto c = row.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || LocalName(c.name()) != "c") continue;
      if (++cellCount > kMaxCells) return sErr::Fail(kTooManyCells);
      if (auto ref = c.attribute("r")) {
        int refRow = 0;
        if (!ParseCellRef(ref.value(), col, refRow)) {
          return sErr::Fail(sErr::NewFmt("无效的xlsx文件: 单元格 {}", ref.value()));
        }
      } else if (++col >= kMaxColumns) {
        return sErr::Fail("无效的xlsx文件: 列数超过上限");
      }
      std::string_view type = c.attribute("t").value();
      std::string text;
      std::size_t shared = SheetCell::kNotShared;
      if (type == "inlineStr") {
        AppendText(Child(c, "is"), text);
      } else {
        std::string_view v = Child(c, "v").child_value();
        if (type == "s") {
          std::size_t index = 0;
          auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
          if (ec == std::errc() && ptr == v.data() + v.size() && index < sharedStrings.size() &&
              !sharedStrings[index].empty()) {
            shared = index;
          }
        } else if (type == "b") {
          text = v.empty() ? "" : (v == "1" || v == "true") ? "TRUE" : "FALSE";
        } else if (type == "str" || type == "e" || type == "d") {
          text = v;
        } else if (!v.empty()) {
          auto style = c.attribute("s").as_uint();
          text = FormatNumber(v, style < styleKinds.size() ? styleKinds[style] : DateKind::None, date1904);
        }
      }
      if (!text.empty() || shared != SheetCell::kNotShared) cells.push_back({col, std::move(text), shared});
    }
  }

  // A row's texts by column; a later cell in the same column wins. The views point into
  // the cells or the shared strings, which stay in place until the records are built.
  auto dense = [&sharedStrings](std::vector<SheetCell>& cells) {
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.col < b.col; });
    std::vector<std::string_view> out;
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
  std::size_t textBytes = 0;
  int lastRow = 1;
  for (const auto& [number, cells] : rows) {
    if (!cells.empty()) lastRow = std::max(lastRow, number);
  }
  std::vector<XlsxRecord> records;
  records.reserve(static_cast<std::size_t>(lastRow - 1));
  for (int number = 2; number <= lastRow; ++number) {
    XlsxRecord record;
    if (auto it = rows.find(number); it != rows.end()) {
      auto cells = dense(it->second);
      for (std::size_t k = 0; k < cells.size() && k < headers.size(); ++k) {
        // A column without a header cannot be asked for by name.
        if (headers[k].empty()) continue;
        textBytes += headers[k].size() + cells[k].size();
        if (textBytes > kMaxTextBytes) return sErr::Fail(kTooMuchText);
        record[headers[k]] = std::string(cells[k]);
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace vorelink::global
