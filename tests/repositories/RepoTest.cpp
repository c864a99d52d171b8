/*
 * Runs the repository classes against a migrated test database, covering searches, column-limited
 * saves, bulk updates and deletes, locking finders, transactions, preloads and the permissions
 * menu. Tests that need tasks call SeedTasks first, and their literal ids and counts rest on the
 * five rows it inserts. Separate repository objects see the same rows, so one may write and
 * another read back. Results hold a value or an error: the tests dereference them where success is
 * expected and check them as a bool where failure is the point.
 */
#include <gtest/gtest.h>

#include "orm/TestDb.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/MediaReleaseTasksItemsRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "repositories/PermissionsRepoGorm.h"
#include "repositories/ProxyRepoGorm.h"
#include "repositories/SettingsRepoGorm.h"
#include "repositories/UserRepoGorm.h"

namespace vorelink {
namespace {

using namespace repositories;  // NOLINT

// The literal ids in the tests hold only if the task table starts out empty and numbers from 1,
// which the last assertion in SeedTasks checks.
class RepoTest : public testing::MigratedDbTest {
 protected:
  // Tasks with ids 1..5 and statuses 0,1,2,0,3.
  void SeedTasks() {
    MediaReleaseTasksRepoGorm repo;
    std::vector<model::MediaReleaseTasks> list(5);
    int statuses[] = {0, 1, 2, 0, 3};
    for (int i = 0; i < 5; ++i) {
      list[i].Title = "t" + std::to_string(i + 1);
      list[i].UserID = 7;
      list[i].MediaType = "DouYin";
      list[i].Status = static_cast<std::uint8_t>(statuses[i]);
    }
    // Create writes the generated ids back into the list, and the next check reads one of them.
    // ASSERT macros need a function returning void, so this helper cannot hand the list back.
    ASSERT_TRUE(repo.Create(list));
    ASSERT_EQ(list[4].ID, 5u);
  }
  // Keeps the order of the input, so comparing the result checks the sorting as well as which rows
  // matched.
  static std::vector<std::uint64_t> Ids(const std::vector<model::MediaReleaseTasks>& list) {
    std::vector<std::uint64_t> out;
    for (const auto& t : list) out.push_back(t.ID);
    return out;
  }
};

// Each case runs through both GetList and GetTotalCount with the same conditions, and want gives
// the ids in the expected order.
TEST_F(RepoTest, SearchWhereConditionsAndSorting) {
  SeedTasks();
  MediaReleaseTasksRepoGorm repo;
  struct Case {
    const char* name;
    MediaReleaseTasksSearchWhere where;
    std::vector<std::uint64_t> want;
  };
  std::vector<Case> cases;
  {
    Case c{"status in, id desc", {}, {4, 2, 1}};
    // Ids 1 to 5 have statuses 0, 1, 2, 0, 3, so this keeps 1, 2 and 4, listed downwards as 4, 2,
    // 1.
    c.where.StatusIn = {0, 1};
    c.where.IDSort = "desc";
    cases.push_back(c);
  }
  {
    Case c{"only exact asc sorts ascending", {}, {5, 4, 3, 2, 1}};
    // Upper case does not match, so the rows come back descending; the next case shows the
    // lower-case word sorting upwards.
    c.where.IDSort = "ASC";
    cases.push_back(c);
  }
  {
    Case c{"like, not in, egt", {}, {3, 5}};
    // All five titles contain a t, so this condition drops nothing. The status filter leaves ids 3
    // and 5, and both lie above 2.
    c.where.TitleLike = "t";
    c.where.StatusNotIn = {0, 1};
    c.where.IDEgt = "2";
    c.where.IDSort = "asc";
    cases.push_back(c);
  }
  {
    Case c{"text compared with a numeric column", {}, {2}};
    c.where.Status = "1";
    cases.push_back(c);
  }
  {
    Case c{"limit and offset", {}, {3, 2}};
    c.where.IDSort = "desc";
    // Descending order is 5, 4, 3, 2, 1; skipping two leaves 3, 2, 1, and the limit takes 3 and 2.
    c.where.SelectParams.Offset = 2;
    c.where.SelectParams.Limit = 2;
    cases.push_back(c);
  }
  {
    // Values never become SQL, and a sort on an unknown column is dropped.
    Case c{"hostile values", {}, {}};
    // If the quote ended the SQL literal, the OR would match all five rows. An empty list shows
    // that the whole text was compared as a title.
    c.where.Title = "x' OR '1'='1";
    c.where.SelectParams.OrderBy = {{"id; DROP TABLE media_release_tasks", true, false, false}};
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    auto list = repo.GetList(c.where);
    ASSERT_TRUE(list) << c.name << ": " << list.error().Error();
    EXPECT_EQ(Ids(*list), c.want) << c.name;
    // At least, not equal: the limit and offset case lists two rows, while its total may cover
    // more than that one page.
    EXPECT_EQ(*repo.GetTotalCount(c.where) >= static_cast<std::int64_t>(c.want.size()), true) << c.name;
  }
  MediaReleaseTasksSearchWhere any;
  // For reading, a search without conditions matches the whole table; UpdateAndDelete shows that
  // writes refuse the same search.
  EXPECT_EQ(*repo.GetTotalCount(any), 5);

  MediaReleaseTasksSearchWhere a, b;
  a.ID = "1";
  b.Status = "3";
  // Each struct forms one side of the OR: a matches id 1, b matches id 5 through its status 3. The
  // rows are read by column name instead of through the model.
  auto rows = repo.ScanByOrWhere({a, b});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["id"], 1);
  EXPECT_EQ((*rows)[1]["title"], "t5");
}

TEST_F(RepoTest, SaveWritesOwnColumnsOnly) {
  UserRepoGorm users;
  ProxyRepoGorm proxies;
  MediaAccountRepoGorm accounts;
  model::MediaAccount acc;
  acc.UserID = 1;
  acc.MediaType = "DouYin";
  acc.MediaUniqueID = "u1";
  acc.UniqueID = "c1";
  // User and Proxy are related records nested in the account. The two zero counts below show that
  // saving the account writes neither of them.
  acc.User.UniqueID = "not-saved";
  acc.Proxy.Addr = "not-saved";
  ASSERT_TRUE(accounts.Save(acc));
  // Save fills the generated id and the creation time into the object passed in.
  EXPECT_EQ(acc.ID, 1u);
  EXPECT_GT(acc.CreatedAt, 0);
  EXPECT_EQ(*users.GetTotalCount({}), 0);
  EXPECT_EQ(*proxies.GetTotalCount({}), 0);

  // Save with a column list writes only that column (and the update time).
  SeedTasks();
  MediaReleaseTasksRepoGorm tasks;
  auto task = *tasks.GetByID(1);
  task.Status = 3;
  task.Title = "changed in memory only";
  // The new title is set in memory but not listed, so the stored row must still say t1 when it is
  // read again.
  ASSERT_TRUE(tasks.Save(task, {"Status"}));
  auto again = *tasks.GetByID(1);
  EXPECT_EQ(again.Status, 3);
  EXPECT_EQ(again.Title, "t1");

  // SaveOmit leaves the named column alone; a Save of an unknown id inserts with that id.
  again.Title = "new title";
  again.Status = 0;
  // Memory holds status 0 and the row holds 3, so reading 3 afterwards proves the column was
  // skipped. The name is given here in column form, above in field form; both are accepted.
  ASSERT_TRUE(tasks.SaveOmit(again, {"status"}));
  auto omitted = *tasks.GetByID(1);
  EXPECT_EQ(omitted.Title, "new title");
  EXPECT_EQ(omitted.Status, 3);
  model::MediaReleaseTasks fresh = omitted;
  fresh.ID = 42;
  ASSERT_TRUE(tasks.Save(fresh));
  EXPECT_EQ(tasks.GetByID(42)->Title, "new title");

  // A missing id reads as an empty record; a column list limits what is read.
  EXPECT_EQ(tasks.GetByID(999)->ID, 0u);
  // The id is read even though only Title is asked for. UserID stays 0 although the stored row has
  // 7.
  auto partial = *tasks.GetByID(2, {"Title"});
  EXPECT_EQ(partial.ID, 2u);
  EXPECT_EQ(partial.Title, "t2");
  EXPECT_EQ(partial.UserID, 0u);
}

TEST_F(RepoTest, UpdateAndDelete) {
  SeedTasks();
  MediaReleaseTasksRepoGorm tasks;
  MediaReleaseTasksSearchWhere none;
  // An update or delete without conditions, or with an empty id list, is an error and not a change
  // to the whole table; the count of 5 confirms it.
  EXPECT_FALSE(tasks.UpdateByWhere(none, UpdateValues{{"status", std::int64_t{2}}}));
  EXPECT_FALSE(tasks.DeleteByWhere(none));
  EXPECT_FALSE(tasks.DeleteByID({}));
  EXPECT_EQ(*tasks.GetTotalCount(none), 5);

  MediaReleaseTasksSearchWhere waiting;
  waiting.Status = "0";
  // Ids 1 and 4 have status 0, so two rows change. The result is the number of rows.
  EXPECT_EQ(*tasks.UpdateByWhere(waiting, UpdateValues{{"Err", std::string("e")}}), 2);
  // A column the table does not have makes the update fail.
  EXPECT_FALSE(tasks.UpdateByWhere(waiting, UpdateValues{{"no_such", std::int64_t{1}}}));
  model::MediaReleaseTasks values;
  values.FailCount = 9;
  // Given a model, the update leaves out fields at their zero value: Title is empty in values, yet
  // task 1 keeps t1 while FailCount becomes 9.
  EXPECT_EQ(*tasks.UpdateByWhere(waiting, values), 2);
  auto t1 = *tasks.GetByID(1);
  EXPECT_EQ(t1.Err, "e");
  EXPECT_EQ(t1.FailCount, 9u);
  EXPECT_EQ(t1.Title, "t1");

  EXPECT_EQ(*tasks.DeleteByID({1}), 1);
  // Counts the rows removed, not the ids given: 77 does not exist, so three ids yield 2.
  EXPECT_EQ(*tasks.DeleteByID({3, 5, 77}), 2);
  EXPECT_EQ(*tasks.Delete(*tasks.GetByID(2)), 1);
  // Ids 1, 3, 5 and then 2 are gone, which leaves 4.
  EXPECT_EQ(*tasks.GetIDByWhere(none), std::vector<std::uint64_t>{4});
}

TEST_F(RepoTest, LockFindersNeedATransaction) {
  struct Case {
    std::function<void()> call;
    const char* text;
  };
  // Misuse throws a Fault instead of returning an error, and the text is compared exactly. The
  // call with id 0 gets the id message although no transaction is open either, so the id is
  // checked first.
  std::vector<Case> cases = {
      {[] { (void)ChromeDataRepoGorm().GetByIDLock(1); }, "chromeDataRepo.GetByIDLock is must beginTransaction"},
      {[] { (void)MediaAccountRepoGorm().GetByUniqueIDLock("x"); },
       "mediaAccountRepo.GetByUniqueIDLock is must beginTransaction"},
      {[] { (void)MediaAccountRepoGorm().GetByUserID_MediaType_MediaUniqueIDLock(1, "a", "b"); },
       "mediaAccountRepo.GetByUserID_MediaType_MediaUniqueIDLock is must beginTransaction"},
      {[] { (void)MediaReleaseTasksItemsRepoGorm().GetByIDLock(0); },
       "mediaReleaseTasksItemsRepo.GetByIDLock id must > 0"},
      {[] { (void)MediaReleaseTasksItemsRepoGorm().GetByIDLock(1); },
       "mediaReleaseTasksItemsRepo.GetByIDLock is must beginTransaction"},
      {[] { (void)MediaReleaseTasksRepoGorm().GetByIDLock(1); },
       "mediaReleaseTasksRepo.GetByIDLock is must beginTransaction"},
      {[] { (void)ProxyRepoGorm().GetByIDLock(1); }, "proxyRepo.GetByIDLock is must beginTransaction"},
      {[] { (void)SettingsRepoGorm().GetByIDLock(1); }, "settingsRepo.GetByIDLock is must beginTransaction"},
      {[] { (void)UserRepoGorm().GetByIDLock(1); }, "userRepo.GetByIDLock is must beginTransaction"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only if the call returned normally, which means the finder accepted being used
      // outside a transaction.
      ADD_FAILURE() << "no fault: " << c.text;
    } catch (const sErr::Fault& f) {
      EXPECT_STREQ(f.what(), c.text);
    }
  }
  SeedTasks();
  MediaReleaseTasksRepoGorm tasks;
  auto st = tasks.Transaction([&]() -> sErr::Status {
    // The same finder works once its repository is inside a transaction. It yields the row
    // together with a release function, called here before the transaction ends.
    auto [row, release] = *tasks.GetByIDLock(2);
    EXPECT_EQ(row.Title, "t2");
    release();
    return sErr::Ok();
  });
  EXPECT_TRUE(st);
}

TEST_F(RepoTest, TransactionRollsBackAndRestoresHandles) {
  SeedTasks();
  MediaReleaseTasksRepoGorm tasks;
  MediaReleaseTasksItemsRepoGorm items;
  // Kept to check afterwards that the repository is back on the same database.
  auto before = tasks.GetOrm();
  const orm::Handle* seenInside = nullptr;
  auto st = tasks.Transaction(
      [&]() -> sErr::Status {
        // items takes part because it is passed in the list after the function; its handle must
        // then report an open transaction, just like that of tasks.
        seenInside = &items.GetOrm();
        EXPECT_TRUE(orm::IsBeginTransaction(items.GetOrm()));
        EXPECT_TRUE(tasks.DeleteByID({1}));
        model::MediaReleaseTasksItems it;
        it.TasksID = 2;
        it.FilePath = "/a";
        it.Title = "a";
        EXPECT_TRUE(items.Save(it));
        // A nested transaction is a savepoint: its failure undoes only its own work.
        auto inner = tasks.Transaction([&]() -> sErr::Status {
          EXPECT_TRUE(tasks.DeleteByID({2}));
          return sErr::Fail("inner");
        });
        // The outer transaction goes on after the inner failure, and task 2 is visible again at
        // once.
        EXPECT_FALSE(inner);
        EXPECT_EQ(tasks.GetByID(2)->ID, 2u);
        // Returning an error rolls back the outer work, and the same error comes out of
        // Transaction.
        return sErr::Fail("stop");
      },
      {&items});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Error(), "stop");
  EXPECT_NE(seenInside, nullptr);
  EXPECT_FALSE(orm::IsBeginTransaction(tasks.GetOrm()));
  EXPECT_FALSE(orm::IsBeginTransaction(items.GetOrm()));
  EXPECT_TRUE(tasks.GetOrm().SameDatabase(before));
  // Five tasks and no items: the delete of task 1 and the saved item were both undone.
  EXPECT_EQ(*tasks.GetTotalCount({}), 5);
  EXPECT_EQ(*items.GetTotalCount({}), 0);

  // A fault inside the function also rolls back and restores, then continues upward.
  EXPECT_THROW((void)tasks.Transaction([&]() -> sErr::Status {
    (void)tasks.DeleteByID({1});
    throw sErr::Fault("boom");
  }),
               sErr::Fault);
  EXPECT_FALSE(orm::IsBeginTransaction(tasks.GetOrm()));
  EXPECT_EQ(*tasks.GetTotalCount({}), 5);
}

TEST_F(RepoTest, FindersExecCountAndPreloads) {
  SeedTasks();
  MediaReleaseTasksItemsRepoGorm items;
  // A task without items yields a record of zeros, not an error.
  EXPECT_EQ(items.GetExecCountByTaskID(1)->Total, 0u);
  std::vector<model::MediaReleaseTasksItems> list(4);
  int statuses[] = {0, 2, 2, 3};
  for (int i = 0; i < 4; ++i) {
    list[i].TasksID = 1;
    list[i].UserID = 7;
    list[i].FilePath = "/f";
    list[i].Title = "f";
    list[i].FileSize = 100;
    list[i].Status = static_cast<std::uint8_t>(statuses[i]);
  }
  ASSERT_TRUE(items.Create(list));
  auto c = *items.GetExecCountByTaskID(1);
  // Statuses 0, 2, 2, 3 give one waiting, none in progress, two successes and one failure out of
  // four.
  EXPECT_EQ((std::vector<std::uint32_t>{c.Total, c.Wait, c.Ing, c.Success, c.Fail}),
            (std::vector<std::uint32_t>{4, 1, 0, 2, 1}));
  EXPECT_EQ(c.Size, 400);
  EXPECT_EQ(items.GetByTasksID_Status(1, 2)->size(), 2u);
  // Counts all four items, including the one whose status was already 0.
  EXPECT_EQ(*items.SaveStatusByTaskID(1, 0), 4);

  MediaAccountRepoGorm accounts;
  ProxyRepoGorm proxies;
  // Saved from the far end of the chain inwards, because the account needs the proxy's id and the
  // task needs the account's id.
  model::Proxy proxy;
  proxy.Addr = "10.0.0.1";
  proxy.Port = 8080;
  ASSERT_TRUE(proxies.Save(proxy));
  model::MediaAccount acc;
  acc.UserID = 7;
  acc.MediaType = "DouYin";
  acc.MediaUniqueID = "m1";
  acc.ProxyID = proxy.ID;
  ASSERT_TRUE(accounts.Save(acc));
  EXPECT_EQ(accounts.GetByUserID_MediaType_MediaUniqueID(7, "DouYin", "m1")->ID, acc.ID);
  MediaReleaseTasksRepoGorm tasks;
  auto t = *tasks.GetByID(1);
  t.MediaAccountID = acc.ID;
  ASSERT_TRUE(tasks.Save(t, {"MediaAccountID"}));

  MediaReleaseTasksSearchWhere w;
  w.ID = "1";
  // The dotted path loads the account and then that account's proxy. The second entry passes a
  // function whose SelectFrom limits the items, so two of the four are loaded.
  w.SelectParams.Preload = {{"MediaAccount.Proxy", nullptr}, {"TaskItems", [] {
                                                                SelectFrom s;
                                                                s.Limit = 2;
                                                                return s;
                                                              }}};
  auto loaded = tasks.GetByWhere(w);
  ASSERT_TRUE(loaded) << loaded.error().Error();
  EXPECT_EQ(loaded->MediaAccount.MediaUniqueID, "m1");
  EXPECT_EQ(loaded->MediaAccount.Proxy.Addr, "10.0.0.1");
  EXPECT_EQ(loaded->TaskItems.size(), 2u);
  // An unknown relation name fails the whole read instead of being skipped.
  w.SelectParams.Preload = {{"NoSuchRelation", nullptr}};
  EXPECT_FALSE(tasks.GetByWhere(w));
}

TEST_F(RepoTest, PermissionsMenu) {
  PermissionsRepoGorm repo;
  auto dir = *repo.GetOrCreatePermissionByName("发布平台", 0, 0, 10);
  // The differing last argument does not create a second entry; the existing one is returned.
  EXPECT_EQ(repo.GetOrCreatePermissionByName("发布平台", 0, 0, 99)->ID, dir.ID);
  model::Permissions a, b;
  a.Pid = b.Pid = dir.ID;
  a.Level = b.Level = 1;
  a.Name = "账号";
  a.Sort = 2;
  a.Method = "GET";
  a.Path = "/a";
  b.Name = "任务";
  b.Sort = 1;
  b.Method = "GET";
  b.Path = "/b";
  // Called after Method and Path are set; the menu lookups below use identifiers of the form
  // GET@/a.
  a.GenerateIdent();
  b.GenerateIdent();
  ASSERT_TRUE(repo.Save(a));
  ASSERT_TRUE(repo.Save(b));
  // The identifiers select what the menu contains. Children follow Sort, so the entry with 1
  // precedes the one with 2 although it was saved later.
  auto menu = *repo.GetListAsMenu({dir.Ident, "GET@/a", "GET@/b"});
  ASSERT_EQ(menu.size(), 1u);
  ASSERT_EQ(menu[0].Children.size(), 2u);
  EXPECT_EQ(menu[0].Children[0].Name, "任务");
  // Leaving out GET@/b removes that child from the menu.
  EXPECT_EQ(repo.GetListAsMenu({dir.Ident, "GET@/a"})->at(0).Children.size(), 1u);
  ASSERT_TRUE(repo.TruncateTable());
  PermissionsSearchWhere all;
  EXPECT_TRUE(repo.GetList(all)->empty());
}

}  // namespace
}  // namespace vorelink
