#pragma once
// The schema migrations: an ordered list of named migrations whose ids are recorded in the
// table "migrations". Every migration brings the tables of its records, in order, up to the
// current record definitions (create, add columns, rebuild changed columns keeping the
// rows, create missing indexes; nothing is ever dropped).
#include <functional>
#include <string>
#include <vector>

#include "orm/Db.h"
#include "sErr/SErr.h"

namespace vorelink::migrates {

// One table brought up to date / dropped by a migration.
struct TableStep {
  std::string table;
  std::function<sErr::Status(const orm::Handle&)> migrate;
};

class Migration {
 public:
  Migration(std::string id, std::vector<TableStep> steps) : id_(std::move(id)), steps_(std::move(steps)) {}
  const std::string& GetId() const { return id_; }
  // Brings each listed table, in order, up to its record definition.
  sErr::Status Migrate(const orm::Handle& db) const;
  // Drops each listed table, in order.
  sErr::Status Rollback(const orm::Handle& db) const;
  std::vector<std::string> Tables() const;

 private:
  std::string id_;
  std::vector<TableStep> steps_;
};

// The list in the order it runs.
const std::vector<Migration>& MigrationList();

// Runs the list on `db`: skips recorded ids, records each that succeeds. A failure is
// returned as "迁移<id>执行失败" joined with the error; earlier migrations stay recorded.
// `onRun` (optional) is told each id that actually runs.
sErr::Status RunMigrations(const orm::Handle& db, const std::function<void(const std::string&)>& onRun = nullptr);

// Start-up form on the process-wide handle: runs the list, prints "migrate success !" at
// the end, and on failure prints the error and ends the process with status 1.
void Migrate();

// Brings one table up to the given definition (exposed for tests and tools).
sErr::Status MigrateTable(const orm::Handle& db, const orm::TableInfo& table);

}  // namespace vorelink::migrates
