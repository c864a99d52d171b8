#pragma once
// Spreadsheets: writing one worksheet "Sheet1" with a styled header row, and reading the
// first worksheet of a workbook as header-keyed rows.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "sErr/SErr.h"

namespace vorelink::global {

// A cell keeps its type: numbers stay numbers in the sheet.
using XlsxValue = std::variant<std::string, double, std::int64_t, bool>;
using XlsxRow = std::map<std::string, XlsxValue>;  // column letters ("A", "AB") -> value

// A workbook held in memory until it is written; writing may happen more than once.
class XlsxWorkbook {
 public:
  XlsxWorkbook(std::map<std::string, std::string> titles, std::vector<XlsxRow> rows);

  sErr::Status SaveAs(const std::string& path) const;
  // The .xlsx file's bytes, e.g. for a download.
  sErr::Result<std::string> WriteToBuffer() const;

 private:
  std::map<std::string, std::string> titles_;
  std::vector<XlsxRow> rows_;
};

// Column letters to a 0-based index ("A" 0, "Z" 25, "AA" 26); an error for anything else.
sErr::Result<int> ColumnIndex(std::string_view letters);

// `titles` maps column letters to header texts (row 1); row i of `rows` goes to row i + 2.
// Column letters that are not letters are an error.
sErr::Result<XlsxWorkbook> GenerateXLSX(std::map<std::string, std::string> titles, std::vector<XlsxRow> rows);

using XlsxRecord = std::map<std::string, std::string>;  // header text -> cell text

// The rows below the header row of the workbook's first worksheet. Empty cells at the end
// of a row are absent from its map; cells beyond the last header or under an empty header
// are ignored. Numbers in a date or time format come out as "YYYY-MM-DD hh:mm:ss",
// "YYYY-MM-DD" or "hh:mm:ss".
sErr::Result<std::vector<XlsxRecord>> ParseXLSX(const std::string& path);

}  // namespace vorelink::global
