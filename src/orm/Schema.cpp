/*
 * Builds the DDL text of a column from its metadata, turns SQLite values into plain C++ ones and
 * derives column names from field names. Definition relies on DeclaredType, so a type reads the
 * same in a full column definition as when asked for alone. The ValueTo functions accept whichever
 * alternative the variant holds and never report a failure, and FromValue in the header builds on
 * them to fill record members.
 */
#include "orm/Schema.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace vorelink::orm {

std::string Column::DeclaredType() const {
  // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY, so the key flag overrides both
  // type and size.
  if (primaryKey) return "integer";
  switch (type) {
    case ColumnType::Integer:
      return "integer";
    case ColumnType::Real:
      return "real";
    case ColumnType::Text:
      return size > 0 ? fmt::format("varchar({})", size) : "text";
  }
  return "text";
}

std::string Column::Definition() const {
  std::string out = "\"" + name + "\" " + DeclaredType();
  // Returning here leaves NOT NULL and DEFAULT out of a key column, even when they are set.
  if (primaryKey) return out + " PRIMARY KEY AUTOINCREMENT";
  if (notNull) out += " NOT NULL";
  // The default is pasted in unquoted, so a text default must bring its own SQL quotes.
  if (defaultSql) out += " DEFAULT " + *defaultSql;
  return out;
}

// The pointer refers into `columns` and dangles once that vector reallocates or is destroyed.
const Column* TableInfo::Find(std::string_view column) const {
  for (const auto& c : columns) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

std::int64_t ValueToInt(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    // Parsing stops at the first non-digit, so "12abc" gives 12; text without a leading number, or
    // out of range, leaves the 0.
    std::from_chars(s->data(), s->data() + s->size(), out);
    return out;
  }
  return 0;
}

double ValueToReal(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
  return 0;
}

std::string ValueToText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  // NULL reads as empty text here, which is why FromValue tests for NULL itself before filling an
  // optional string.
  return {};
}

std::string ColumnNameOf(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    if (upper && i > 0) {
      // Digits count as lower case, so "Md5Hash" becomes "md5_hash".
      bool prevLower = std::islower(static_cast<unsigned char>(field[i - 1])) != 0 ||
                       std::isdigit(static_cast<unsigned char>(field[i - 1])) != 0;
      bool nextLower = i + 1 < field.size() && std::islower(static_cast<unsigned char>(field[i + 1])) != 0;
      bool prevUpper = std::isupper(static_cast<unsigned char>(field[i - 1])) != 0;
      // A capital starts a word after a lower-case letter, or ends a run of capitals
      // when a lower-case letter follows (PType -> p_type, ChromeDataID -> chrome_data_id).
      if (prevLower || (prevUpper && nextLower)) out += '_';
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace vorelink::orm
