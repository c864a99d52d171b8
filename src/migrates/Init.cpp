/*
 * Builds the migration with the id "init", which brings the tables of four records, Permissions,
 * User, MediaAccount and ChromeData, up to their definitions. Each step pairs a table name with a
 * lambda that calls MigrateTable when the migration runs.
 */
#include "migrates/MigrationIds.h"
#include "model/ChromeData.h"
#include "model/MediaAccount.h"
#include "model/Permissions.h"
#include "model/User.h"

namespace vorelink::migrates {

Migration Init() {
  // The lambdas read the record's schema as it is compiled now, so a new database gets the current
  // columns here and not a historic layout.
  return Migration(
      "init", {TableStep{std::string(model::Permissions::TableName()),
                         [](const orm::Handle& db) { return MigrateTable(db, model::Permissions::Schema().info); }},
               TableStep{std::string(model::User::TableName()),
                         [](const orm::Handle& db) { return MigrateTable(db, model::User::Schema().info); }},
               TableStep{std::string(model::MediaAccount::TableName()),
                         [](const orm::Handle& db) { return MigrateTable(db, model::MediaAccount::Schema().info); }},
               TableStep{std::string(model::ChromeData::TableName()),
                         [](const orm::Handle& db) { return MigrateTable(db, model::ChromeData::Schema().info); }}});
}

}  // namespace vorelink::migrates
