/*
 * Builds a one-step migration that compares the ChromeData table with its record and applies the
 * differences.
 */
#include "migrates/MigrationIds.h"
#include "model/ChromeData.h"

namespace vorelink::migrates {

Migration Migrate_20230429005840_ChromeData() {
  return Migration("Migrate_20230429005840_ChromeData",
                   {TableStep{std::string(model::ChromeData::TableName()), [](const orm::Handle& db) {
                                // The schema is looked up when the step runs, not when the
                                // migration is built.
                                return MigrateTable(db, model::ChromeData::Schema().info);
                              }}});
}

}  // namespace vorelink::migrates
