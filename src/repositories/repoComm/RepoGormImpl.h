/*
 * Turns search-where records, ids and column lists into SQL for one table and runs it on the
 * current handle. Reads go through a QueryBuilder and come back as records, ids, counts or JSON
 * rows. Updates and deletes by condition end in UpdateWhereBuilder or DeleteWhere, which refuse a
 * statement without a condition. Saves run an UPDATE by id, an Insert, or one after the other.
 * Values are bound by position, so columns and arguments are collected in step. A single-record
 * lookup that finds nothing returns a default record as success.
 */
#pragma once
// The bodies of RepoGorm's members. Only the repositories' own units include this: each
// instantiates its RepoGorm explicitly, and everyone else links that one copy (see the
// extern template declarations in the repository headers).
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories::repoComm {

template <class T, class W, class I>
QueryBuilder RepoGorm<T, W, I>::GetSearchWhereTx(const W& where, const orm::Handle*) const {
  QueryBuilder q(T::Schema().info);
  where.Apply(q);
  return q;
}

// Limit 1 replaces any limit set by where, while its sort and offset still choose which row comes
// first.
template <class T, class W, class I>
sErr::Result<T> RepoGorm<T, W, I>::GetByWhere(const W& where) {
  QueryBuilder q = GetSearchWhereTx(where);
  q.Limit(1);
  return First(q);
}

template <class T, class W, class I>
sErr::Result<std::vector<T>> RepoGorm<T, W, I>::GetList(const W& where) { return SelectRows<T>(Orm, GetSearchWhereTx(where)); }

// Reads just the id, whatever Select or Omit say; sort, limit and offset still apply.
template <class T, class W, class I>
sErr::Result<std::vector<std::uint64_t>> RepoGorm<T, W, I>::GetIDByWhere(const W& where) {
  QueryBuilder q = GetSearchWhereTx(where);
  std::vector<std::uint64_t> ids;
  auto n =
      Orm.Query("SELECT \"id\" FROM " + orm::QuoteIdent(T::Schema().info.name) + q.WhereSql() + q.TailSql(), q.Args(),
                [&](const orm::Statement& st) { ids.push_back(static_cast<std::uint64_t>(st.ColumnInt(0))); });
  if (!n) return sErr::Fail(n.error());
  return ids;
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::GetTotalCount(const W& where) { return Count(GetSearchWhereTx(where)); }

template <class T, class W, class I>
sErr::Result<std::vector<ScanRow>> RepoGorm<T, W, I>::ScanByWhere(const W& where) {
  QueryBuilder q = GetSearchWhereTx(where);
  return ScanRows(Orm, SelectSql(T::Schema().info, q.ColumnIndexes(false), q), q.Args());
}

template <class T, class W, class I>
sErr::Result<std::vector<ScanRow>> RepoGorm<T, W, I>::ScanByOrWhere(const std::vector<W>& wheres) {
  QueryBuilder q(T::Schema().info);
  for (std::size_t i = 0; i < wheres.size(); ++i) {
    // The builder starts with an open group, so only later records need a new one. A record
    // without conditions is skipped rather than matching every row; if no record has a condition,
    // no WHERE is written and all rows match.
    if (i) q.BeginOrGroup();
    wheres[i].Apply(q);
  }
  return ScanRows(Orm, SelectSql(T::Schema().info, q.ColumnIndexes(false), q), q.Args());
}

template <class T, class W, class I>
sErr::Result<T> RepoGorm<T, W, I>::GetByID(std::uint64_t id, const Columns& columns) {
  return FirstWhere("\"id\" = ?", {static_cast<std::int64_t>(id)}, columns);
}

template <class T, class W, class I>
sErr::Result<std::pair<T, ReleaseLock>> RepoGorm<T, W, I>::GetByIDLock(std::uint64_t id, const Columns& columns) {
  RequireTransaction("GetByIDLock");
  auto row = GetByID(id, columns);
  if (!row) return sErr::Fail(row.error());
  // The release function does nothing, since the lock belongs to the transaction and ends with it.
  return std::pair<T, ReleaseLock>{std::move(*row), [] {}};
}

template <class T, class W, class I>
sErr::Status RepoGorm<T, W, I>::Create(std::vector<T>& records) {
  if (records.size() > 1 && !Orm.InTransaction()) {
    // Several rows go in together or not at all.
    return Transaction([&]() -> sErr::Status {
      // Transaction has switched Orm to its own handle by now, so these inserts run inside it.
      for (auto& r : records) {
        if (auto st = Insert(r, {}); !st) return st;
      }
      return sErr::Ok();
    });
  }
  // Reached with at most one record or inside a caller's transaction. In the latter case, rows
  // inserted before a failure stay until the caller rolls back.
  for (auto& r : records) {
    if (auto st = Insert(r, {}); !st) return st;
  }
  return sErr::Ok();
}

template <class T, class W, class I>
sErr::Status RepoGorm<T, W, I>::Create(T& record) { return Insert(record, {}); }

template <class T, class W, class I>
sErr::Status RepoGorm<T, W, I>::Save(T& record, const Columns& columns) { return SaveColumns(record, columns, false); }

template <class T, class W, class I>
sErr::Status RepoGorm<T, W, I>::SaveOmit(T& record, const Columns& columns) { return SaveColumns(record, columns, true); }

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::UpdateByWhere(const W& where, const UpdateValues& values) {
  const auto& schema = T::Schema();
  std::vector<int> cols;
  std::vector<orm::Value> args;
  bool hasUpdatedAt = false;
  for (const auto& [key, value] : values) {
    int i = schema.Resolve(key);
    // A bad key fails the call before any SQL runs. The primary key is treated as unknown, so an
    // update cannot change a row's id.
    if (i < 0 || schema.info.columns[static_cast<std::size_t>(i)].primaryKey) {
      return sErr::Fail(sErr::NewFmt("未知的字段: {}", key));
    }
    hasUpdatedAt = hasUpdatedAt || schema.info.columns[static_cast<std::size_t>(i)].name == "updated_at";
    cols.push_back(i);
    args.push_back(value);
  }
  // A value given for updated_at is kept; adding the stamp as well would assign the column twice.
  if (!hasUpdatedAt) AppendUpdatedAt(cols, args);
  return UpdateWhere(where, cols, std::move(args));
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::UpdateByWhere(const W& where, const T& values) {
  const auto& schema = T::Schema();
  std::vector<int> cols;
  std::vector<orm::Value> args;
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const auto& c = schema.info.columns[i];
    // Fields that isZero reports are taken as not set, so this overload cannot reset a column to
    // its zero value; the one taking UpdateValues can.
    if (c.primaryKey || c.name == "updated_at" || schema.fields[i].isZero(values)) continue;
    cols.push_back(static_cast<int>(i));
    args.push_back(schema.fields[i].get(values));
  }
  AppendUpdatedAt(cols, args);
  return UpdateWhere(where, cols, std::move(args));
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::Delete(const T& record) {
  // ID 0 marks a record that has not been stored, so it names no row.
  if (record.ID == 0) return sErr::Fail(kNoDeleteCondition);
  return DeleteByID({record.ID});
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::DeleteByID(const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return sErr::Fail(kNoDeleteCondition);
  QueryBuilder q(T::Schema().info);
  if (ids.size() == 1) {
    q.Where("\"id\" = ?", {static_cast<std::int64_t>(ids[0])});
  } else {
    // Only the in-list is filled: ids 3, 5 and 8 give WHERE ("id" IN (?,?,?)).
    q.AddColumn<std::uint64_t>("id", {}, {}, false, nullptr, ids, false, {}, {}, {}, {}, {}, {});
  }
  return DeleteWhere(q);
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::DeleteByWhere(const W& where) { return DeleteWhere(GetSearchWhereTx(where)); }

template <class T, class W, class I>
QueryBuilder RepoGorm<T, W, I>::Builder(const std::string& condition, std::vector<orm::Value> args, const Columns& columns) const {
  QueryBuilder q(T::Schema().info);
  q.Where(condition, std::move(args));
  if (!columns.empty()) q.Select(columns);
  return q;
}

template <class T, class W, class I>
sErr::Result<T> RepoGorm<T, W, I>::First(QueryBuilder& q) const {
  q.Limit(1);
  auto rows = SelectRows<T>(Orm, q);
  if (!rows) return sErr::Fail(rows.error());
  // No match is a success with a default record, so callers must look at the record to tell it
  // from a hit.
  if (rows->empty()) return T{};
  return std::move(rows->front());
}

template <class T, class W, class I>
sErr::Result<T> RepoGorm<T, W, I>::FirstWhere(const std::string& condition, std::vector<orm::Value> args, const Columns& columns) const {
  QueryBuilder q = Builder(condition, std::move(args), columns);
  return First(q);
}

template <class T, class W, class I>
sErr::Result<std::vector<T>> RepoGorm<T, W, I>::ListWhere(const std::string& condition, std::vector<orm::Value> args,
                                         const Columns& columns) const {
  return SelectRows<T>(Orm, Builder(condition, std::move(args), columns));
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::DeleteWhereSql(const std::string& condition, std::vector<orm::Value> args) const {
  return DeleteWhere(Builder(condition, std::move(args), {}));
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::Count(const QueryBuilder& q) const {
  const auto& table = T::Schema().info;
  std::string inner = "SELECT 1 FROM " + orm::QuoteIdent(table.name) + q.WhereSql();
  std::string tail = q.TailSql();
  std::string sql;
  // A plain count(*) with GROUP BY would return one row for each group, so the groups are counted
  // by an outer query: 10 rows in 3 groups give 3.
  if (tail.find(" GROUP BY ") != std::string::npos) {
    auto order = tail.find(" ORDER BY ");
    sql = "SELECT count(*) FROM (" + inner + tail.substr(0, order) + ")";
  } else {
    // The tail is left out here, so the count covers all matches and not just one page: 45 matches
    // with limit 10 give 45.
    sql = "SELECT count(*) FROM " + orm::QuoteIdent(table.name) + q.WhereSql();
  }
  std::int64_t count = 0;
  auto n = Orm.Query(sql, q.Args(), [&](const orm::Statement& st) { count = st.ColumnInt(0); });
  if (!n) return sErr::Fail(n.error());
  return count;
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::DeleteWhere(const QueryBuilder& q) const {
  // Without this check an empty where would delete the whole table.
  if (!q.HasCondition()) return sErr::Fail(kNoDeleteCondition);
  // Just the WHERE part is used: a limit, offset or sort in the builder does not narrow what is
  // deleted.
  auto r = Orm.Exec("DELETE FROM " + orm::QuoteIdent(T::Schema().info.name) + q.WhereSql(), q.Args());
  if (!r) return sErr::Fail(r.error());
  return r->rowsAffected;
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::UpdateWhere(const W& where, const std::vector<int>& cols, std::vector<orm::Value> args) {
  QueryBuilder q = GetSearchWhereTx(where);
  if (!q.HasCondition()) return sErr::Fail(kNoUpdateCondition);
  return UpdateWhereBuilder(q, cols, std::move(args));
}

template <class T, class W, class I>
sErr::Result<std::int64_t> RepoGorm<T, W, I>::UpdateWhereBuilder(const QueryBuilder& q, const std::vector<int>& cols,
                                                std::vector<orm::Value> args) {
  if (!q.HasCondition()) return sErr::Fail(kNoUpdateCondition);
  const auto& table = T::Schema().info;
  // The SET placeholders come before those of WHERE, so the arguments must too: SET a = ?, b = ?
  // WHERE c = ? binds a, b, c.
  for (const auto& a : q.Args()) args.push_back(a);
  auto r =
      Orm.Exec("UPDATE " + orm::QuoteIdent(table.name) + " SET " + JoinAssignments(table, cols) + q.WhereSql(), args);
  if (!r) return sErr::Fail(r.error());
  return r->rowsAffected;
}

template <class T, class W, class I>
void RepoGorm<T, W, I>::AppendUpdatedAt(std::vector<int>& cols, std::vector<orm::Value>& args) const {
  int i = T::Schema().IndexOf("updated_at");
  // Tables without this column are left alone. Column and value are added together to stay in
  // step.
  if (i >= 0) {
    cols.push_back(i);
    args.push_back(global::NowUnix());
  }
}

template <class T, class W, class I>
sErr::Status RepoGorm<T, W, I>::Insert(T& record, const std::vector<int>& onlyColumns, bool keepID) {
  const auto& schema = T::Schema();
  // Must come before the loop, which reads the times from the record.
  StampTimes(record, true, global::NowUnix());
  std::string names, marks;
  std::vector<orm::Value> args;
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const auto& c = schema.info.columns[i];
    if (c.primaryKey && !keepID) continue;
    // An empty list means all columns. With a list, the two time columns are written anyway, and
    // columns left out get the database's default.
    if (!onlyColumns.empty() && !c.primaryKey && c.name != "created_at" && c.name != "updated_at") {
      bool chosen = false;
      for (int k : onlyColumns) chosen = chosen || k == static_cast<int>(i);
      if (!chosen) continue;
    }
    if (!names.empty()) {
      names += ',';
      marks += ',';
    }
    names += orm::QuoteIdent(c.name);
    marks += '?';
    args.push_back(schema.fields[i].get(record));
  }
  auto r =
      Orm.Exec("INSERT INTO " + orm::QuoteIdent(schema.info.name) + " (" + names + ") VALUES (" + marks + ")", args);
  if (!r) return sErr::Fail(r.error());
  if (!keepID) record.ID = static_cast<std::uint64_t>(r->lastInsertId);
  return sErr::Ok();
}

// With no columns named, all are written. With column a named, Save writes a and SaveOmit all but
// a, plus updated_at in both cases. ID 0 leads to an insert, any other ID to an update first.
template <class T, class W, class I>
sErr::Status RepoGorm<T, W, I>::SaveColumns(T& record, const Columns& columns, bool omit) {
  const auto& schema = T::Schema();
  std::vector<int> named;
  for (const auto& c : columns) {
    int i = schema.Resolve(c);
    if (i < 0) return sErr::Fail(sErr::NewFmt("未知的字段: {}", c));
    named.push_back(i);
  }
  auto isNamed = [&](int i) {
    for (int k : named) {
      if (k == i) return true;
    }
    return false;
  };
  std::vector<int> write;
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const auto& c = schema.info.columns[i];
    // updated_at is added once further down, so naming or omitting it makes no difference; the id
    // only serves to find the row.
    if (c.primaryKey || c.name == "updated_at") continue;
    bool chosen = named.empty() || (omit ? !isNamed(static_cast<int>(i)) : isNamed(static_cast<int>(i)));
    // An update never clears the creation time of a record built without it.
    if (c.name == "created_at" && (record.CreatedAt == 0 || (!named.empty() && !omit))) chosen = false;
    if (chosen) write.push_back(static_cast<int>(i));
  }
  if (record.ID == 0) return Insert(record, named.empty() ? std::vector<int>{} : write);
  StampTimes(record, false, global::NowUnix());
  int updatedAt = schema.IndexOf("updated_at");
  if (updatedAt >= 0) write.push_back(updatedAt);
  std::vector<orm::Value> args;
  for (int i : write) args.push_back(schema.fields[static_cast<std::size_t>(i)].get(record));
  args.push_back(static_cast<std::int64_t>(record.ID));
  auto r = Orm.Exec("UPDATE " + orm::QuoteIdent(schema.info.name) + " SET " + JoinAssignments(schema.info, write) +
                        " WHERE \"id\" = ?",
                    args);
  if (!r) return sErr::Fail(r.error());
  // SQLite counts a matched row as affected even if its values stay the same, so 0 means that no
  // row has this id. A full or omitting save then inserts the record under its own id; a save of
  // listed columns does not, and still returns success.
  if (r->rowsAffected == 0 && (named.empty() || omit)) return Insert(record, omit ? write : std::vector<int>{}, true);
  return sErr::Ok();
}

}  // namespace vorelink::repositories::repoComm
