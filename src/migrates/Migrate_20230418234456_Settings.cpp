/*
 * Builds the migration that creates the table of the Settings record or updates it, through a
 * single MigrateTable step.
 */
#include "migrates/MigrationIds.h"
#include "model/Settings.h"

namespace vorelink::migrates {

Migration Migrate_20230418234456_Settings() {
  return Migration("Migrate_20230418234456_Settings",
                   {TableStep{std::string(model::Settings::TableName()),
                              [](const orm::Handle& db) { return MigrateTable(db, model::Settings::Schema().info); }}});
}

}  // namespace vorelink::migrates
