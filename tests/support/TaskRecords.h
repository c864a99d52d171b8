#pragma once
// Records for the task console tests and the console server's seeding: accounts with or
// without a stored browser session, tasks and items in chosen states, and the login check
// that trusts a stored session record instead of opening a browser.
#include <cstdint>
#include <string>

#include "model/ChromeData.h"
#include "model/MediaAccount.h"
#include "model/MediaReleaseTasks.h"
#include "model/MediaReleaseTasksItems.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/MediaReleaseTasksItemsRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "services/MediaReleaseTasksService.h"

namespace vorelink::taskstest {

// An account counts as logged in while the session record it names exists.
inline void InstallSessionRecordLoginChecker() {
  services::SetDefaultMediaAccountLoginChecker([](model::MediaAccount& account) -> sErr::Status {
    auto data = repositories::ChromeDataRepoGorm().GetByID(account.ChromeDataID, {"id"});
    if (!data || data->ID == 0) return sErr::Fail(sErr::ErrMediaAccountNotLogin);
    return sErr::Ok();
  });
}

// A DouYin account of `userID`. With `session` it gets a stored session record; without, it
// names a session record that is gone (its login expired since).
inline model::MediaAccount SeedAccount(std::uint64_t userID, const std::string& nick, bool session) {
  model::MediaAccount account;
  account.UserID = userID;
  account.UniqueID = "acc-" + std::to_string(userID) + "-" + nick;
  account.MediaType = "DouYin";
  account.MediaUniqueID = "dy-" + nick;
  account.MediaNickName = nick;
  account.ChromeDataID = 987654321;
  if (session) {
    model::ChromeData data;
    data.UserDirPath = "chrome-data/keep_" + nick;
    if (!repositories::ChromeDataRepoGorm().Create(data)) return {};
    account.ChromeDataID = data.ID;
  }
  if (!repositories::MediaAccountRepoGorm().Create(account)) return {};
  return account;
}

inline model::MediaReleaseTasks SeedTask(std::uint64_t userID, const model::MediaAccount& account,
                                         const std::string& title, std::uint8_t status,
                                         const std::string& execPath = ".") {
  model::MediaReleaseTasks task;
  task.UserID = userID;
  task.MediaAccountID = account.ID;
  task.MediaType = account.MediaType;
  task.Title = title;
  task.Status = status;
  task.ExecPath = execPath;
  task.Interval = 60;
  task.IntervalMax = 120;
  task.IntervalNum = 1;
  if (!repositories::MediaReleaseTasksRepoGorm().Create(task)) return {};
  return task;
}

inline model::MediaReleaseTasksItems SeedItem(const model::MediaReleaseTasks& task, const std::string& title,
                                              std::uint8_t status, std::int64_t endAt = 0) {
  model::MediaReleaseTasksItems item;
  item.TasksID = task.ID;
  item.UserID = task.UserID;
  item.Title = title;
  item.FilePath = "/nowhere/" + title + ".mp4";
  item.Status = status;
  item.EndAt = endAt;
  if (!repositories::MediaReleaseTasksItemsRepoGorm().Create(item)) return {};
  return item;
}

}  // namespace vorelink::taskstest
