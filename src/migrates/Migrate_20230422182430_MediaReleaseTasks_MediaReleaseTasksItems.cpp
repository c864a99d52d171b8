/*
 * Builds a migration of two steps that brings the tables of MediaReleaseTasks and then
 * MediaReleaseTasksItems up to their definitions.
 */
#include "migrates/MigrationIds.h"
#include "model/MediaReleaseTasks.h"
#include "model/MediaReleaseTasksItems.h"

namespace vorelink::migrates {

Migration Migrate_20230422182430_MediaReleaseTasks_MediaReleaseTasksItems() {
  // Steps run in this order, and a failure in the first leaves the items table untouched by this
  // migration.
  return Migration(
      "Migrate_20230422182430_MediaReleaseTasks_MediaReleaseTasksItems",
      {TableStep{std::string(model::MediaReleaseTasks::TableName()),
                 [](const orm::Handle& db) { return MigrateTable(db, model::MediaReleaseTasks::Schema().info); }},
       TableStep{std::string(model::MediaReleaseTasksItems::TableName()), [](const orm::Handle& db) {
                   return MigrateTable(db, model::MediaReleaseTasksItems::Schema().info);
                 }}});
}

}  // namespace vorelink::migrates
