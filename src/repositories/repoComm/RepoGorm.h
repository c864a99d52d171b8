#pragma once
// RepoGorm: the generic operations of every repository, over the record's column
// metadata. I is the repository interface (e.g. SettingsRepo) it implements.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "global/TimeFormat.h"
#include "orm/Db.h"
#include "repositories/repoComm/Relations.h"
#include "repositories/repoComm/Rows.h"
#include "repositories/repoInterface/RepoInterface.h"
#include "sErr/SErr.h"

namespace vorelink::repositories::repoComm {

using repoInterface::Columns;
using repoInterface::ReleaseLock;
using repoInterface::RepoInterface;
using repoInterface::ScanRow;
using repoInterface::UpdateValues;

// The text of the error returned when an update or delete names no row.
extern const char* const kNoUpdateCondition;
extern const char* const kNoDeleteCondition;

// Reads rows into JSON objects keyed by column name.
sErr::Result<std::vector<ScanRow>> ScanRows(const orm::Handle& db, const std::string& sql,
                                            const std::vector<orm::Value>& args);
// Joins "a.b" column list into the SQL for an UPDATE ... SET.
std::string JoinAssignments(const orm::TableInfo& table, const std::vector<int>& columns);

// The handle stack shared by all repositories.
class RepoBase {
 public:
  explicit RepoBase(orm::Handle db) : Orm(std::move(db)) { OrmLasts.reserve(3); }
  orm::Handle Orm;
  std::vector<orm::Handle> OrmLasts;

  void PushOrm(const orm::Handle& handle);
  void PopOrm();
  void ClearOrm();
};

// Runs fn in a transaction shared by `self` and `others` (see RepoInterface::Transaction).
sErr::Status RunTransaction(RepoInterface& self, const std::function<sErr::Status()>& fn,
                            const std::vector<RepoInterface*>& others);

template <class T, class W, class I>
class RepoGorm : public I, protected RepoBase {
 public:
  // `name` is the repository's name in lower camel case ("settingsRepo"), used in fault texts.
  RepoGorm(orm::Handle db, std::string name) : RepoBase(std::move(db)), name_(std::move(name)) {}

  const orm::Handle& GetOrm() const override { return Orm; }
  void SetOrm(const orm::Handle& handle) override { PushOrm(handle); }
  void ResetLastOrm() override { PopOrm(); }
  void ResetOrm() override { ClearOrm(); }
  sErr::Status Transaction(const std::function<sErr::Status()>& fn,
                           const std::vector<RepoInterface*>& others = {}) override {
    return RunTransaction(*this, fn, others);
  }

  QueryBuilder GetSearchWhereTx(const W& where, const orm::Handle* = nullptr) const override {
    QueryBuilder q(T::Schema().info);
    where.Apply(q);
    return q;
  }

  sErr::Result<T> GetByWhere(const W& where) override {
    QueryBuilder q = GetSearchWhereTx(where);
    q.Limit(1);
    return First(q);
  }
  sErr::Result<std::vector<T>> GetList(const W& where) override { return SelectRows<T>(Orm, GetSearchWhereTx(where)); }
  sErr::Result<std::vector<std::uint64_t>> GetIDByWhere(const W& where) override {
    QueryBuilder q = GetSearchWhereTx(where);
    std::vector<std::uint64_t> ids;
    auto n =
        Orm.Query("SELECT \"id\" FROM " + orm::QuoteIdent(T::Schema().info.name) + q.WhereSql() + q.TailSql(), q.Args(),
                  [&](const orm::Statement& st) { ids.push_back(static_cast<std::uint64_t>(st.ColumnInt(0))); });
    if (!n) return sErr::Fail(n.error());
    return ids;
  }
  sErr::Result<std::int64_t> GetTotalCount(const W& where) override { return Count(GetSearchWhereTx(where)); }
  sErr::Result<std::vector<ScanRow>> ScanByWhere(const W& where) override {
    QueryBuilder q = GetSearchWhereTx(where);
    return ScanRows(Orm, SelectSql(T::Schema().info, q.ColumnIndexes(false), q), q.Args());
  }
  sErr::Result<std::vector<ScanRow>> ScanByOrWhere(const std::vector<W>& wheres) override {
    QueryBuilder q(T::Schema().info);
    for (std::size_t i = 0; i < wheres.size(); ++i) {
      if (i) q.BeginOrGroup();
      wheres[i].Apply(q);
    }
    return ScanRows(Orm, SelectSql(T::Schema().info, q.ColumnIndexes(false), q), q.Args());
  }

  sErr::Result<T> GetByID(std::uint64_t id, const Columns& columns = {}) override {
    return FirstWhere("\"id\" = ?", {static_cast<std::int64_t>(id)}, columns);
  }
  sErr::Result<std::pair<T, ReleaseLock>> GetByIDLock(std::uint64_t id, const Columns& columns = {}) override {
    RequireTransaction("GetByIDLock");
    auto row = GetByID(id, columns);
    if (!row) return sErr::Fail(row.error());
    return std::pair<T, ReleaseLock>{std::move(*row), [] {}};
  }

  sErr::Status Create(std::vector<T>& records) override {
    if (records.size() > 1 && !Orm.InTransaction()) {
      // Several rows go in together or not at all.
      return Transaction([&]() -> sErr::Status {
        for (auto& r : records) {
          if (auto st = Insert(r, {}); !st) return st;
        }
        return sErr::Ok();
      });
    }
    for (auto& r : records) {
      if (auto st = Insert(r, {}); !st) return st;
    }
    return sErr::Ok();
  }
  sErr::Status Create(T& record) override { return Insert(record, {}); }

  sErr::Status Save(T& record, const Columns& columns = {}) override { return SaveColumns(record, columns, false); }
  sErr::Status SaveOmit(T& record, const Columns& columns) override { return SaveColumns(record, columns, true); }

  sErr::Result<std::int64_t> UpdateByWhere(const W& where, const UpdateValues& values) override {
    const auto& schema = T::Schema();
    std::vector<int> cols;
    std::vector<orm::Value> args;
    bool hasUpdatedAt = false;
    for (const auto& [key, value] : values) {
      int i = schema.Resolve(key);
      if (i < 0 || schema.info.columns[static_cast<std::size_t>(i)].primaryKey) {
        return sErr::Fail(sErr::NewFmt("未知的字段: {}", key));
      }
      hasUpdatedAt = hasUpdatedAt || schema.info.columns[static_cast<std::size_t>(i)].name == "updated_at";
      cols.push_back(i);
      args.push_back(value);
    }
    if (!hasUpdatedAt) AppendUpdatedAt(cols, args);
    return UpdateWhere(where, cols, std::move(args));
  }
  sErr::Result<std::int64_t> UpdateByWhere(const W& where, const T& values) override {
    const auto& schema = T::Schema();
    std::vector<int> cols;
    std::vector<orm::Value> args;
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
      const auto& c = schema.info.columns[i];
      if (c.primaryKey || c.name == "updated_at" || schema.fields[i].isZero(values)) continue;
      cols.push_back(static_cast<int>(i));
      args.push_back(schema.fields[i].get(values));
    }
    AppendUpdatedAt(cols, args);
    return UpdateWhere(where, cols, std::move(args));
  }

  sErr::Result<std::int64_t> Delete(const T& record) override {
    if (record.ID == 0) return sErr::Fail(kNoDeleteCondition);
    return DeleteByID({record.ID});
  }
  sErr::Result<std::int64_t> DeleteByID(const std::vector<std::uint64_t>& ids) override {
    if (ids.empty()) return sErr::Fail(kNoDeleteCondition);
    QueryBuilder q(T::Schema().info);
    if (ids.size() == 1) {
      q.Where("\"id\" = ?", {static_cast<std::int64_t>(ids[0])});
    } else {
      q.AddColumn<std::uint64_t>("id", {}, {}, false, nullptr, ids, false, {}, {}, {}, {}, {}, {});
    }
    return DeleteWhere(q);
  }
  sErr::Result<std::int64_t> DeleteByWhere(const W& where) override { return DeleteWhere(GetSearchWhereTx(where)); }

 protected:
  const std::string& Name() const { return name_; }

  // Lock finders must run inside Transaction: the transaction holds the write lock.
  void RequireTransaction(const char* operation) const {
    if (!orm::IsBeginTransaction(Orm)) throw sErr::Fault(name_ + "." + operation + " is must beginTransaction");
  }

  QueryBuilder Builder(const std::string& condition, std::vector<orm::Value> args, const Columns& columns) const {
    QueryBuilder q(T::Schema().info);
    q.Where(condition, std::move(args));
    if (!columns.empty()) q.Select(columns);
    return q;
  }
  sErr::Result<T> First(QueryBuilder& q) const {
    q.Limit(1);
    auto rows = SelectRows<T>(Orm, q);
    if (!rows) return sErr::Fail(rows.error());
    if (rows->empty()) return T{};
    return std::move(rows->front());
  }
  sErr::Result<T> FirstWhere(const std::string& condition, std::vector<orm::Value> args, const Columns& columns) const {
    QueryBuilder q = Builder(condition, std::move(args), columns);
    return First(q);
  }
  sErr::Result<std::vector<T>> ListWhere(const std::string& condition, std::vector<orm::Value> args,
                                         const Columns& columns) const {
    return SelectRows<T>(Orm, Builder(condition, std::move(args), columns));
  }
  sErr::Result<std::int64_t> DeleteWhereSql(const std::string& condition, std::vector<orm::Value> args) const {
    return DeleteWhere(Builder(condition, std::move(args), {}));
  }
  sErr::Result<std::int64_t> Count(const QueryBuilder& q) const {
    const auto& table = T::Schema().info;
    std::string inner = "SELECT 1 FROM " + orm::QuoteIdent(table.name) + q.WhereSql();
    std::string tail = q.TailSql();
    std::string sql;
    if (tail.find(" GROUP BY ") != std::string::npos) {
      auto order = tail.find(" ORDER BY ");
      sql = "SELECT count(*) FROM (" + inner + tail.substr(0, order) + ")";
    } else {
      sql = "SELECT count(*) FROM " + orm::QuoteIdent(table.name) + q.WhereSql();
    }
    std::int64_t count = 0;
    auto n = Orm.Query(sql, q.Args(), [&](const orm::Statement& st) { count = st.ColumnInt(0); });
    if (!n) return sErr::Fail(n.error());
    return count;
  }
  sErr::Result<std::int64_t> DeleteWhere(const QueryBuilder& q) const {
    if (!q.HasCondition()) return sErr::Fail(kNoDeleteCondition);
    auto r = Orm.Exec("DELETE FROM " + orm::QuoteIdent(T::Schema().info.name) + q.WhereSql(), q.Args());
    if (!r) return sErr::Fail(r.error());
    return r->rowsAffected;
  }
  sErr::Result<std::int64_t> UpdateWhere(const W& where, const std::vector<int>& cols, std::vector<orm::Value> args) {
    QueryBuilder q = GetSearchWhereTx(where);
    if (!q.HasCondition()) return sErr::Fail(kNoUpdateCondition);
    return UpdateWhereBuilder(q, cols, std::move(args));
  }
  sErr::Result<std::int64_t> UpdateWhereBuilder(const QueryBuilder& q, const std::vector<int>& cols,
                                                std::vector<orm::Value> args) {
    if (!q.HasCondition()) return sErr::Fail(kNoUpdateCondition);
    const auto& table = T::Schema().info;
    for (const auto& a : q.Args()) args.push_back(a);
    auto r =
        Orm.Exec("UPDATE " + orm::QuoteIdent(table.name) + " SET " + JoinAssignments(table, cols) + q.WhereSql(), args);
    if (!r) return sErr::Fail(r.error());
    return r->rowsAffected;
  }

 private:
  void AppendUpdatedAt(std::vector<int>& cols, std::vector<orm::Value>& args) const {
    int i = T::Schema().IndexOf("updated_at");
    if (i >= 0) {
      cols.push_back(i);
      args.push_back(global::NowUnix());
    }
  }

  // Inserts; with keepID the row keeps the record's id.
  sErr::Status Insert(T& record, const std::vector<int>& onlyColumns, bool keepID = false) {
    const auto& schema = T::Schema();
    StampTimes(record, true, global::NowUnix());
    std::string names, marks;
    std::vector<orm::Value> args;
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
      const auto& c = schema.info.columns[i];
      if (c.primaryKey && !keepID) continue;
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

  sErr::Status SaveColumns(T& record, const Columns& columns, bool omit) {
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
    if (r->rowsAffected == 0 && (named.empty() || omit)) return Insert(record, omit ? write : std::vector<int>{}, true);
    return sErr::Ok();
  }

  std::string name_;
};

}  // namespace vorelink::repositories::repoComm
