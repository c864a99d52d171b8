/*
 * Builds the migration that brings the table of the Proxy record up to its definition, creating it
 * if absent.
 */
#include "migrates/MigrationIds.h"
#include "model/Proxy.h"

namespace vorelink::migrates {

Migration Migrate_20230606152655_Proxy() {
  return Migration("Migrate_20230606152655_Proxy",
                   {TableStep{std::string(model::Proxy::TableName()),
                              [](const orm::Handle& db) { return MigrateTable(db, model::Proxy::Schema().info); }}});
}

}  // namespace vorelink::migrates
