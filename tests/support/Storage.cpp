/*
 * Prepares a test folder through the program's own config loader and migrations, and hands any
 * failure back as a status.
 */
#include "support/Storage.h"

#include <fstream>

#include "config/Config.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"

namespace vorelink::testing {

sErr::Status WriteConfig(const std::filesystem::path& dir, const nlohmann::json& endpoints) {
  auto file = (dir / "vorelink.json").string();
  {
    // The inner block closes the stream, so the text is on disk before LoadConfigFile reads it.
    std::ofstream out(file);
    out << nlohmann::json{{"endpoints", endpoints}}.dump();
    if (!out) return sErr::Fail(sErr::NewFmt("cannot write {}", file));
  }
  auto loaded = config::LoadConfigFile(file);
  if (!loaded) return sErr::Fail(loaded.error());
  return sErr::Ok();
}

MigratedDb::MigratedDb(const std::filesystem::path& dir) {
  status_ = orm::SetSqliteDB((dir / "vorelink.db").string(), orm::LogLevel::Silent);
  // Migrations run only on a database that opened, so status_ keeps the first error.
  if (status_) status_ = migrates::RunMigrations(orm::GetDb());
}

MigratedDb::~MigratedDb() { orm::ResetSqliteDB(); }

}  // namespace vorelink::testing
