#pragma once
// Column metadata of the records: one table per record drives both the migrations (DDL)
// and the repositories (column lists, reading and writing rows). Column names in SQL only
// ever come from here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vorelink::orm {

// A value bound to or read from SQLite.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

enum class ColumnType { Integer, Text, Real };

struct Column {
  std::string name;
  ColumnType type = ColumnType::Text;
  int size = 0;  // text size limit; changes the declared type ("varchar(N)")
  bool notNull = false;
  std::optional<std::string> defaultSql;  // SQL literal as written in DDL: "0", "''", "NULL"
  bool primaryKey = false;                // integer primary key, auto-increment
  std::string comment;

  Column& Size(int n) {
    size = n;
    return *this;
  }
  Column& NotNull() {
    notNull = true;
    return *this;
  }
  Column& Default(std::string sql) {
    defaultSql = std::move(sql);
    return *this;
  }
  Column& Comment(std::string text) {
    comment = std::move(text);
    return *this;
  }
  // The declared type as written in CREATE TABLE and compared by the migrator.
  std::string DeclaredType() const;
  // Full column definition for CREATE TABLE / ADD COLUMN.
  std::string Definition() const;
};

inline Column IntCol(std::string name) {
  Column c;
  c.name = std::move(name);
  c.type = ColumnType::Integer;
  return c;
}
inline Column TextCol(std::string name) {
  Column c;
  c.name = std::move(name);
  return c;
}

struct Index {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct TableInfo {
  std::string name;
  std::vector<Column> columns;
  std::vector<Index> indexes;
  const Column* Find(std::string_view column) const;
};

// Conversion of record members to and from SQLite values.
template <class M>
Value ToValue(const M& member) {
  if constexpr (std::is_same_v<M, std::string>) {
    return member;
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    return member ? Value(*member) : Value();
  } else if constexpr (std::is_same_v<M, bool>) {
    return static_cast<std::int64_t>(member ? 1 : 0);
  } else if constexpr (std::is_integral_v<M>) {
    return static_cast<std::int64_t>(member);
  } else if constexpr (std::is_floating_point_v<M>) {
    return static_cast<double>(member);
  } else {
    static_assert(sizeof(M) == 0, "unsupported column member type");
  }
}

std::int64_t ValueToInt(const Value& v);
double ValueToReal(const Value& v);
std::string ValueToText(const Value& v);

template <class M>
void FromValue(M& member, Value&& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    member = ValueToText(v);
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    if (std::holds_alternative<std::monostate>(v)) {
      member.reset();
    } else {
      member = ValueToText(v);
    }
  } else if constexpr (std::is_same_v<M, bool>) {
    member = ValueToInt(v) != 0;
  } else if constexpr (std::is_integral_v<M>) {
    member = static_cast<M>(ValueToInt(v));
  } else if constexpr (std::is_floating_point_v<M>) {
    member = static_cast<M>(ValueToReal(v));
  }
}

// True when the member holds its zero value (for "update the non-zero fields").
template <class M>
bool IsZero(const M& member) {
  if constexpr (std::is_same_v<M, std::string>) {
    return member.empty();
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    return !member.has_value();
  } else {
    return member == M{};
  }
}

template <class T>
struct Field {
  std::string fieldName;  // the record's member name, e.g. "ChromeDataID"
  std::function<Value(const T&)> get;
  std::function<void(T&, Value&&)> set;
  std::function<bool(const T&)> isZero;
};

// Column metadata plus the accessors of record T; fields[i] belongs to info.columns[i].
template <class T>
struct TableSchema {
  TableInfo info;
  std::vector<Field<T>> fields;

  int IndexOf(std::string_view column) const {
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
      if (info.columns[i].name == column) return static_cast<int>(i);
    }
    return -1;
  }
  // Accepts a column name or a field name ("chrome_data_id" or "ChromeDataID").
  int Resolve(std::string_view name) const {
    int i = IndexOf(name);
    if (i >= 0) return i;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].fieldName == name) return static_cast<int>(k);
    }
    return -1;
  }

  template <class M, class B>
  TableSchema& Add(std::string fieldName, M B::*member, Column column) {
    static_assert(std::is_base_of_v<B, T> || std::is_same_v<B, T>);
    info.columns.push_back(std::move(column));
    fields.push_back(Field<T>{std::move(fieldName),
                              [member](const T& r) { return ToValue(static_cast<const B&>(r).*member); },
                              [member](T& r, Value&& v) { FromValue(static_cast<B&>(r).*member, std::move(v)); },
                              [member](const T& r) { return IsZero(static_cast<const B&>(r).*member); }});
    return *this;
  }
  TableSchema& AddIndex(std::string name, std::vector<std::string> columns, bool unique = false) {
    info.indexes.push_back(Index{std::move(name), std::move(columns), unique});
    return *this;
  }
};

// The column name rule: ChromeDataID -> chrome_data_id, PType -> p_type, Url -> url.
std::string ColumnNameOf(std::string_view fieldName);

}  // namespace vorelink::orm
