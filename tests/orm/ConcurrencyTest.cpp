/*
 * Runs three writer and three reader threads at once against one migrated test database and
 * expects no call to fail. Each writer round saves a task, its three items and a locked update of
 * the task in one transaction, while the readers count and list items. Errors are collected during
 * the run and checked after all threads have joined. The final row counts then show that no
 * transaction was lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orm/TestDb.h"
#include "repositories/MediaReleaseTasksItemsRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"

namespace vorelink {
namespace {

using repositories::MediaReleaseTasksItemsRepoGorm;
using repositories::MediaReleaseTasksRepoGorm;

class ConcurrencyTest : public testing::MigratedDbTest {};

// Writers create tasks with items in transactions and take rows "for update" while readers
// list pages, as the console, the runner and login tasks do at once.
TEST_F(ConcurrencyTest, WritersAndReadersFinishWithoutLockErrors) {
  constexpr int kWriters = 3;
  constexpr int kReaders = 3;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::string firstError;
  std::mutex errMutex;
  auto fail = [&](const sErr::SErr& e) {
    std::lock_guard lock(errMutex);
    // The increment yields the old value, so just the first error keeps its text. The lock
    // protects that string, which several threads may try to write.
    if (failures++ == 0) firstError = e.Error();
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied because the loop changes it while the thread runs; the rest is shared by
    // reference and outlives the threads through the joins below.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Built anew in each round, so no repository object is shared between threads.
        MediaReleaseTasksRepoGorm tasks;
        MediaReleaseTasksItemsRepoGorm items;
        auto st = tasks.Transaction(
            [&]() -> sErr::Status {
              model::MediaReleaseTasks t;
              t.Title = "w" + std::to_string(w);
              t.UserID = 1;
              t.MediaType = "DouYin";
              if (auto s = tasks.Save(t); !s) return s;
              std::vector<model::MediaReleaseTasksItems> list(3);
              for (auto& it : list) {
                // Save has filled in the new ID by now, so the items must be built after it.
                it.TasksID = t.ID;
                it.UserID = 1;
                it.FilePath = "/v.mp4";
                it.Title = "v";
              }
              if (auto s = items.Create(list); !s) return s;
              auto [locked, release] = *tasks.GetByIDLock(t.ID);
              locked.TotalCount = 3;
              // The result is kept so that release runs whether or not the save worked.
              auto s = tasks.Save(locked, {"TotalCount"});
              release();
              return s;
            },
            {&items});
        if (!st) fail(st.error());
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds * 2; ++i) {
        MediaReleaseTasksItemsRepoGorm items;
        repositories::MediaReleaseTasksItemsSearchWhere w;
        w.UserID = "1";
        w.IDSort = "desc";
        w.SelectParams.Limit = 20;
        auto count = items.GetTotalCount(w);
        auto list = items.GetList(w);
        if (!count) fail(count.error());
        if (!list) fail(list.error());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << firstError;
  MediaReleaseTasksItemsRepoGorm items;
  // 3 writers * 25 rounds * 3 items = 225.
  EXPECT_EQ(*items.GetTotalCount({}), kWriters * kRounds * 3);
  MediaReleaseTasksRepoGorm tasks;
  repositories::MediaReleaseTasksSearchWhere done;
  done.TotalCount = "3";
  // All 75 tasks must carry the count of 3 that was written under the lock.
  EXPECT_EQ(*tasks.GetTotalCount(done), kWriters * kRounds);
}

}  // namespace
}  // namespace vorelink
