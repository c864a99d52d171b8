/*
 * Builds a one-step migration for the MediaAccount table.
 */
#include "migrates/MigrationIds.h"
#include "model/MediaAccount.h"

namespace vorelink::migrates {

Migration Migrate_20231227161842_MediaAccount() {
  return Migration("Migrate_20231227161842_MediaAccount",
                   {TableStep{std::string(model::MediaAccount::TableName()), [](const orm::Handle& db) {
                                // The lambda captures nothing; the handle it works on is the one
                                // given to Migration::Migrate.
                                return MigrateTable(db, model::MediaAccount::Schema().info);
                              }}});
}

}  // namespace vorelink::migrates
