/*
 * Builds a one-step migration for the MediaReleaseTasks table alone.
 */
#include "migrates/MigrationIds.h"
#include "model/MediaReleaseTasks.h"

namespace vorelink::migrates {

Migration Migrate_20231122171158_MediaReleaseTasks() {
  return Migration("Migrate_20231122171158_MediaReleaseTasks",
                   {TableStep{std::string(model::MediaReleaseTasks::TableName()), [](const orm::Handle& db) {
                                // A table that already has the record's columns passes through
                                // with only the index statements run.
                                return MigrateTable(db, model::MediaReleaseTasks::Schema().info);
                              }}});
}

}  // namespace vorelink::migrates
