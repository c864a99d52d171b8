/*
 * Builds a one-step migration that brings the User table up to the columns and indexes of its
 * record.
 */
#include "migrates/MigrationIds.h"
#include "model/User.h"

namespace vorelink::migrates {

Migration Migrate_20230630091334_User() {
  return Migration("Migrate_20230630091334_User",
                   {TableStep{std::string(model::User::TableName()),
                              [](const orm::Handle& db) { return MigrateTable(db, model::User::Schema().info); }}});
}

}  // namespace vorelink::migrates
