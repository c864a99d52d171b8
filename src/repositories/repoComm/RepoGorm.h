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

  QueryBuilder GetSearchWhereTx(const W& where, const orm::Handle* = nullptr) const override;

  sErr::Result<T> GetByWhere(const W& where) override;
  sErr::Result<std::vector<T>> GetList(const W& where) override;
  sErr::Result<std::vector<std::uint64_t>> GetIDByWhere(const W& where) override;
  sErr::Result<std::int64_t> GetTotalCount(const W& where) override;
  sErr::Result<std::vector<ScanRow>> ScanByWhere(const W& where) override;
  sErr::Result<std::vector<ScanRow>> ScanByOrWhere(const std::vector<W>& wheres) override;

  sErr::Result<T> GetByID(std::uint64_t id, const Columns& columns = {}) override;
  sErr::Result<std::pair<T, ReleaseLock>> GetByIDLock(std::uint64_t id, const Columns& columns = {}) override;

  sErr::Status Create(std::vector<T>& records) override;
  sErr::Status Create(T& record) override;

  sErr::Status Save(T& record, const Columns& columns = {}) override;
  sErr::Status SaveOmit(T& record, const Columns& columns) override;

  sErr::Result<std::int64_t> UpdateByWhere(const W& where, const UpdateValues& values) override;
  sErr::Result<std::int64_t> UpdateByWhere(const W& where, const T& values) override;

  sErr::Result<std::int64_t> Delete(const T& record) override;
  sErr::Result<std::int64_t> DeleteByID(const std::vector<std::uint64_t>& ids) override;
  sErr::Result<std::int64_t> DeleteByWhere(const W& where) override;

 protected:
  const std::string& Name() const { return name_; }

  // Lock finders must run inside Transaction: the transaction holds the write lock.
  void RequireTransaction(const char* operation) const {
    if (!orm::IsBeginTransaction(Orm)) throw sErr::Fault(name_ + "." + operation + " is must beginTransaction");
  }

  QueryBuilder Builder(const std::string& condition, std::vector<orm::Value> args, const Columns& columns) const;
  sErr::Result<T> First(QueryBuilder& q) const;
  sErr::Result<T> FirstWhere(const std::string& condition, std::vector<orm::Value> args, const Columns& columns) const;
  sErr::Result<std::vector<T>> ListWhere(const std::string& condition, std::vector<orm::Value> args,
                                         const Columns& columns) const;
  sErr::Result<std::int64_t> DeleteWhereSql(const std::string& condition, std::vector<orm::Value> args) const;
  sErr::Result<std::int64_t> Count(const QueryBuilder& q) const;
  sErr::Result<std::int64_t> DeleteWhere(const QueryBuilder& q) const;
  sErr::Result<std::int64_t> UpdateWhere(const W& where, const std::vector<int>& cols, std::vector<orm::Value> args);
  sErr::Result<std::int64_t> UpdateWhereBuilder(const QueryBuilder& q, const std::vector<int>& cols,
                                                std::vector<orm::Value> args);

 private:
  void AppendUpdatedAt(std::vector<int>& cols, std::vector<orm::Value>& args) const;

  // Inserts; with keepID the row keeps the record's id.
  sErr::Status Insert(T& record, const std::vector<int>& onlyColumns, bool keepID = false);

  sErr::Status SaveColumns(T& record, const Columns& columns, bool omit);

  std::string name_;
};

}  // namespace vorelink::repositories::repoComm
