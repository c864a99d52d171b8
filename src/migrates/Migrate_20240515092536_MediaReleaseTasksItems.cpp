/*
 * Builds a one-step migration that brings the MediaReleaseTasksItems table up to its record.
 */
#include "migrates/MigrationIds.h"
#include "model/MediaReleaseTasksItems.h"

namespace vorelink::migrates {

Migration Migrate_20240515092536_MediaReleaseTasksItems() {
  return Migration("Migrate_20240515092536_MediaReleaseTasksItems",
                   {TableStep{std::string(model::MediaReleaseTasksItems::TableName()), [](const orm::Handle& db) {
                                // An error from MigrateTable is passed on and keeps this id from
                                // being recorded.
                                return MigrateTable(db, model::MediaReleaseTasksItems::Schema().info);
                              }}});
}

}  // namespace vorelink::migrates
