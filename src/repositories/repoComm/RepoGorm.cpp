/*
 * Holds the parts of the repositories that do not depend on the record type: SQL text assembly,
 * reading rows into JSON, the handle stack and transactions. A repository works on its current
 * handle; pushing a new one saves the old, and popping brings it back. RunTransaction uses this to
 * move several repositories onto one transaction while fn runs.
 */
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories::repoComm {

// The header's extern declarations give these constants external linkage; a const at namespace
// scope is otherwise local to its unit.
const char* const kNoUpdateCondition = "更新失败：没有指定更新条件";
const char* const kNoDeleteCondition = "删除失败：没有指定删除条件";

std::string SelectSql(const orm::TableInfo& table, const std::vector<int>& columns, const QueryBuilder& q) {
  std::string cols;
  for (int i : columns) {
    cols += cols.empty() ? "" : ",";
    cols += orm::QuoteIdent(table.columns[static_cast<std::size_t>(i)].name);
  }
  // An empty list reads all columns, as SELECT needs at least one term.
  if (cols.empty()) cols = "*";
  std::string sql = "SELECT ";
  sql.append(cols).append(" FROM ").append(orm::QuoteIdent(table.name)).append(q.WhereSql()).append(q.TailSql());
  return sql;
}

// Columns a and b become "a" = ?,"b" = ?, so their values must be bound in this order, ahead of
// those of the WHERE clause.
std::string JoinAssignments(const orm::TableInfo& table, const std::vector<int>& columns) {
  std::string out;
  for (int i : columns) {
    {
      out += out.empty() ? "" : ",";
      out += orm::QuoteIdent(table.columns[static_cast<std::size_t>(i)].name) + " = ?";
    }
  }
  return out;
}

sErr::Result<std::vector<ScanRow>> ScanRows(const orm::Handle& db, const std::string& sql,
                                            const std::vector<orm::Value>& args) {
  std::vector<ScanRow> rows;
  auto n = db.Query(sql, args, [&](const orm::Statement& st) {
    ScanRow row = nlohmann::json::object();
    for (int i = 0; i < st.ColumnCount(); ++i) {
      auto v = st.ColumnValue(i);
      std::string name(st.ColumnName(i));
      if (const auto* x = std::get_if<std::int64_t>(&v)) {
        row[name] = *x;
      } else if (const auto* d = std::get_if<double>(&v)) {
        row[name] = *d;
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        row[name] = *s;
      } else {
        row[name] = nullptr;
      }
    }
    rows.push_back(std::move(row));
  });
  if (!n) return sErr::Fail(n.error());
  return rows;
}

void RepoBase::PushOrm(const orm::Handle& handle) {
  if (Orm.Valid() && handle.Valid() && !handle.SameDatabase(Orm)) {
    throw sErr::Fault("repo.SetOrm: handle of another database");
  }
  // Both checks come before the push, so a throw leaves the stack as it was.
  if (!handle.Valid()) throw sErr::Fault("invalid sqliteDB");
  OrmLasts.push_back(Orm);
  Orm = handle;
}

void RepoBase::PopOrm() {
  if (OrmLasts.empty()) {
    // With nothing to restore, the default handle is used, not the one given to the constructor.
    Orm = orm::GetDb();
    return;
  }
  Orm = OrmLasts.back();
  OrmLasts.pop_back();
}

void RepoBase::ClearOrm() {
  Orm = orm::GetDb();
  OrmLasts.clear();
}

sErr::Status RunTransaction(RepoInterface& self, const std::function<sErr::Status()>& fn,
                            const std::vector<RepoInterface*>& others) {
  auto tx = orm::Transaction::Begin(self.GetOrm());
  if (!tx) return sErr::Fail(tx.error());
  // Restores every handle however fn ends; declared after tx so it runs before the
  // rollback of an unfinished transaction.
  struct Restore {
    RepoInterface& self;
    const std::vector<RepoInterface*>& others;
    std::size_t pushed = 0;
    bool selfPushed = false;
    ~Restore() {
      for (std::size_t i = pushed; i-- > 0;) others[i]->ResetLastOrm();
      if (selfPushed) self.ResetLastOrm();
    }
  } restore{self, others};
  self.SetOrm(tx->Tx());
  restore.selfPushed = true;
  for (auto* other : others) {
    other->SetOrm(tx->Tx());
    // Counted after SetOrm returns: if it throws, only the repositories that were switched are
    // switched back.
    ++restore.pushed;
  }
  auto result = fn();
  // The rollback's own result is dropped so that the caller sees the error of fn.
  if (!result) {
    (void)tx->Rollback();
    return result;
  }
  return tx->Commit();
}

}  // namespace vorelink::repositories::repoComm
