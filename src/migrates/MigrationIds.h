/*
 * Declares the functions that build the migrations, so that a list can be put together from them.
 * Each call returns a new Migration value and touches no database; work starts only when its
 * Migrate is called.
 */
#pragma once
// One function per migration id; each lives in the file named by its id.
#include "migrates/Migrates.h"

namespace vorelink::migrates {

// Declaring a function here does not make it run: RunMigrations sees only what MigrationList
// returns, in that list's order.
Migration Init();
Migration Migrate_20230418234456_Settings();
Migration Migrate_20230422182430_MediaReleaseTasks_MediaReleaseTasksItems();
Migration Migrate_20230425224451_MediaReleaseTasks();
Migration Migrate_20230429005840_ChromeData();
Migration Migrate_20230519165400_MediaReleaseTasks_MediaReleaseTasksItems();
Migration Migrate_20230606152655_Proxy();
Migration Migrate_20230630091334_User();
Migration Migrate_20230904155212_MediaAccount();
Migration Migrate_20231030164334_MediaReleaseTasksItems();
Migration Migrate_20231122171158_MediaReleaseTasks();
Migration Migrate_20231123163219_MediaReleaseTasksItems();
Migration Migrate_20231211164125_MediaReleaseTasksItems();
Migration Migrate_20231225160834_Proxy_MediaReleaseTasks();
Migration Migrate_20231227143810_MediaAccount_Proxy();
Migration Migrate_20231227161842_MediaAccount();
Migration Migrate_20240515092536_MediaReleaseTasksItems();
Migration Migrate_20240904162157_ChromeData();
Migration Migrate_20241104161616_MediaAccount();

}  // namespace vorelink::migrates
