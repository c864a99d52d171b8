/*
 * Runs the listed migrations and keeps track of those that are done. RunMigrations skips ids found
 * in the "migrations" table, runs the others in list order and records each after its steps
 * succeed; Migrate wraps this for start-up on the process-wide handle.
 */
#include "migrates/Migrates.h"

#include "logs/Logs.h"

namespace vorelink::migrates {

sErr::Status Migration::Migrate(const orm::Handle& db) const {
  for (const auto& step : steps_) {
    if (auto st = step.migrate(db); !st) return st;
  }
  return sErr::Ok();
}

sErr::Status Migration::Rollback(const orm::Handle& db) const {
  // IF EXISTS lets a table that was never created pass without an error.
  for (const auto& step : steps_) {
    if (auto r = db.Exec("DROP TABLE IF EXISTS " + orm::QuoteIdent(step.table)); !r) return sErr::Fail(r.error());
  }
  return sErr::Ok();
}

std::vector<std::string> Migration::Tables() const {
  std::vector<std::string> out;
  for (const auto& s : steps_) out.push_back(s.table);
  return out;
}

namespace {
sErr::Result<bool> IsRecorded(const orm::Handle& db, const std::string& id) {
  std::int64_t n = 0;
  auto r = db.Query("SELECT count(*) FROM \"migrations\" WHERE \"id\" = ?", {id},
                    [&](const orm::Statement& st) { n = st.ColumnInt(0); });
  if (!r) return sErr::Fail(r.error());
  return n > 0;
}
}  // namespace

sErr::Status RunMigrations(const orm::Handle& db, const std::function<void(const std::string&)>& onRun) {
  for (const auto& m : MigrationList()) {
    auto failed = [&](const sErr::SErr& err) {
      // Only a recorded migration would be rolled back; the failing one never is, so its
      // partial changes stay and the next start tries it again.
      return sErr::Fail(sErr::Join(sErr::New("迁移" + m.GetId() + "执行失败"), err));
    };
    // Done inside the loop so that a failure here is also reported under a migration's id; after
    // the first pass it changes nothing.
    if (auto r = db.Exec("CREATE TABLE IF NOT EXISTS \"migrations\" (\"id\" varchar(255) PRIMARY KEY)"); !r) {
      return failed(r.error());
    }
    auto recorded = IsRecorded(db, m.GetId());
    if (!recorded) return failed(recorded.error());
    if (*recorded) continue;
    // Called before the work starts, so `onRun` also hears of a migration that then fails.
    if (onRun) onRun(m.GetId());
    if (auto st = m.Migrate(db); !st) return failed(st.error());
    // Recorded last: an id in the table means that its steps finished.
    if (auto r = db.Exec("INSERT INTO \"migrations\" (\"id\") VALUES (?)", {m.GetId()}); !r) return failed(r.error());
  }
  return sErr::Ok();
}

void Migrate() {
  // The success line depends on logs::Fatal ending the process.
  if (auto st = RunMigrations(orm::GetDb()); !st) logs::Fatal(st.error().Error());
  logs::PrintlnSuccess("migrate success !");
}

}  // namespace vorelink::migrates
