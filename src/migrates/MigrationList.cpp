/*
 * Builds the ordered list of database migrations, starting with Init() and followed by the
 * timestamped steps in ascending order of the time in their names. The list is built once and
 * handed out by const reference, so callers share one copy and cannot alter it.
 */
#include "migrates/MigrationIds.h"

namespace vorelink::migrates {

const std::vector<Migration>& MigrationList() {
  // A function-local static is filled on the first call, and C++ makes that initialisation
  // thread-safe. A new step belongs at the end, because the vector keeps exactly this order.
  static const std::vector<Migration> list = {
      Init(),
      Migrate_20230418234456_Settings(),
      Migrate_20230422182430_MediaReleaseTasks_MediaReleaseTasksItems(),
      Migrate_20230425224451_MediaReleaseTasks(),
      Migrate_20230429005840_ChromeData(),
      Migrate_20230519165400_MediaReleaseTasks_MediaReleaseTasksItems(),
      Migrate_20230606152655_Proxy(),
      Migrate_20230630091334_User(),
      Migrate_20230904155212_MediaAccount(),
      Migrate_20231030164334_MediaReleaseTasksItems(),
      Migrate_20231122171158_MediaReleaseTasks(),
      Migrate_20231123163219_MediaReleaseTasksItems(),
      Migrate_20231211164125_MediaReleaseTasksItems(),
      Migrate_20231225160834_Proxy_MediaReleaseTasks(),
      Migrate_20231227143810_MediaAccount_Proxy(),
      Migrate_20231227161842_MediaAccount(),
      Migrate_20240515092536_MediaReleaseTasksItems(),
      Migrate_20240904162157_ChromeData(),
      Migrate_20241104161616_MediaAccount(),
  };
  return list;
}

}  // namespace vorelink::migrates
