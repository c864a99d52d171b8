/*
 * Builds a migration that brings the MediaAccount table and then the Proxy table up to their
 * records, with one MigrateTable step for each.
 */
#include "migrates/MigrationIds.h"
#include "model/MediaAccount.h"
#include "model/Proxy.h"

namespace vorelink::migrates {

Migration Migrate_20231227143810_MediaAccount_Proxy() {
  // The id is what gets recorded, so a changed string would make the migration run again.
  return Migration(
      "Migrate_20231227143810_MediaAccount_Proxy",
      {TableStep{std::string(model::MediaAccount::TableName()),
                 [](const orm::Handle& db) { return MigrateTable(db, model::MediaAccount::Schema().info); }},
       TableStep{std::string(model::Proxy::TableName()),
                 [](const orm::Handle& db) { return MigrateTable(db, model::Proxy::Schema().info); }}});
}

}  // namespace vorelink::migrates
