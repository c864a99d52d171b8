/*
 * Builds a migration that updates two tables in turn, that of Proxy and then that of
 * MediaReleaseTasks, each through MigrateTable.
 */
#include "migrates/MigrationIds.h"
#include "model/MediaReleaseTasks.h"
#include "model/Proxy.h"

namespace vorelink::migrates {

Migration Migrate_20231225160834_Proxy_MediaReleaseTasks() {
  return Migration("Migrate_20231225160834_Proxy_MediaReleaseTasks",
                   {TableStep{std::string(model::Proxy::TableName()),
                              [](const orm::Handle& db) { return MigrateTable(db, model::Proxy::Schema().info); }},
                    TableStep{std::string(model::MediaReleaseTasks::TableName()), [](const orm::Handle& db) {
                                // Reached only if the Proxy step succeeded, since
                                // Migration::Migrate stops at the first error.
                                return MigrateTable(db, model::MediaReleaseTasks::Schema().info);
                              }}});
}

}  // namespace vorelink::migrates
