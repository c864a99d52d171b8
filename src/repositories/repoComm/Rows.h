#pragma once
// Reading and writing rows of a record type through its column metadata, and loading the
// named relations (preloads) of a result.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/mField/Fields.h"
#include "orm/Db.h"
#include "repositories/repoComm/QueryBuilder.h"
#include "sErr/SErr.h"

namespace vorelink::repositories::repoComm {

// "SELECT <columns> FROM <table>" + where + tail.
std::string SelectSql(const orm::TableInfo& table, const std::vector<int>& columns, const QueryBuilder& q);

template <class T>
sErr::Result<std::vector<T>> SelectRows(const orm::Handle& db, const QueryBuilder& q);

// Relation loaders by record type; the primary template knows no relations.
template <class T>
struct Relations {
  static sErr::Status Load(const orm::Handle&, std::vector<T>&, std::string_view name, std::string_view,
                           const PreloadParams&) {
    return sErr::Fail(sErr::NewFmt("未知的关联数据: {}", name));
  }
};

// Splits "A.B.C" into "A" and "B.C".
inline std::pair<std::string_view, std::string_view> SplitRelation(std::string_view path) {
  auto dot = path.find('.');
  if (dot == std::string_view::npos) return {path, {}};
  return {path.substr(0, dot), path.substr(dot + 1)};
}

// Rows of U whose `column` is one of `keys`, with the caller's extra conditions and the
// nested relation `rest` loaded.
template <class U>
sErr::Result<std::vector<U>> SelectRelated(const orm::Handle& db, std::string_view column,
                                           const std::vector<std::uint64_t>& keys, std::string_view rest,
                                           const PreloadParams& params) {
  if (keys.empty()) return std::vector<U>{};
  QueryBuilder q(U::Schema().info);
  std::vector<std::string> cols;
  if (params.Args) q.ApplySelectFrom(params.Args());
  std::string sql = q.Quoted(column) + " IN (";
  std::vector<orm::Value> args;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    sql += i ? ",?" : "?";
    args.push_back(static_cast<std::int64_t>(keys[i]));
  }
  q.Where(sql + ")", std::move(args));
  if (!rest.empty()) {
    SelectFrom nested;
    nested.Preload.push_back(PreloadParams{std::string(rest), nullptr});
    q.ApplySelectFrom(nested);
  }
  return SelectRows<U>(db, q);
}

template <class T>
sErr::Result<std::vector<T>> SelectRows(const orm::Handle& db, const QueryBuilder& q) {
  const auto& schema = T::Schema();
  std::vector<int> cols = q.ColumnIndexes();
  std::vector<T> rows;
  if (q.RetSize() > 0) rows.reserve(static_cast<std::size_t>(q.RetSize()));
  auto n = db.Query(SelectSql(schema.info, cols, q), q.Args(), [&](const orm::Statement& st) {
    T& row = rows.emplace_back();
    for (std::size_t k = 0; k < cols.size(); ++k) {
      schema.fields[static_cast<std::size_t>(cols[k])].set(row, st.ColumnValue(static_cast<int>(k)));
    }
  });
  if (!n) return sErr::Fail(n.error());
  for (const auto& preload : q.Preloads()) {
    auto [name, rest] = SplitRelation(preload.Query);
    if (auto st = Relations<T>::Load(db, rows, name, rest, preload); !st) return sErr::Fail(st.error());
  }
  return rows;
}

// Stamps the time fields before a write.
template <class T>
void StampTimes(T& record, bool inserting, std::int64_t now) {
  if constexpr (std::is_base_of_v<model::mField::FieldsTimeUnixModel, T>) {
    if (inserting && record.CreatedAt == 0) record.CreatedAt = now;
    record.UpdatedAt = now;
  }
}

}  // namespace vorelink::repositories::repoComm
