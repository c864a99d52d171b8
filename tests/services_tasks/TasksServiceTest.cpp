// The task and item services on a real SQLite file: the task form for one or several
// accounts, saving with items, refresh, deletion and item edits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "global/TempDir.h"
#include "global/TimeFormat.h"
#include "orm/Db.h"
#include "services/EvidenceStore.h"
#include "services/MediaReleaseTasksItemsService.h"
#include "services/MediaReleaseTasksService.h"

namespace vorelink::services {
namespace {

namespace fs = std::filesystem;
using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;
using testing::TempDir;

// Percent-encodes a form value byte by byte, keeping ASCII letters, digits and - _ . ~ as they
// are: "1,2" becomes "1%2C2", and a Chinese character turns into one %XX group per UTF-8 byte. The
// loop variable has to be unsigned, since a negative char would be undefined for isalnum and would
// index hex below zero.
std::string Encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Builds the posted request that the services parse. The separator goes in front of a field once
// the body is non-empty, so no stray "&" appears at either end. Values are encoded but keys are
// not, so keys must be plain names.
global::RequestView Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  global::RequestView r;
  r.contentType = "application/x-www-form-urlencoded";
  for (const auto& [k, v] : fields) r.body += (r.body.empty() ? "" : "&") + k + "=" + Encode(v);
  return r;
}

// Derives the CREATE TABLE statement from the model's own schema, so a column added to a model
// reaches the tests without a second definition. The function returns void because ASSERT_TRUE can
// only be used in such functions.
template <class T>
void CreateTable(const orm::Handle& db) {
  const auto& info = T::Schema().info;
  std::string sql = "CREATE TABLE \"" + info.name + "\" (";
  for (std::size_t i = 0; i < info.columns.size(); ++i) sql += (i ? "," : "") + info.columns[i].Definition();
  ASSERT_TRUE(db.ExecScript(sql + ")"));
}

// GoogleTest makes a new fixture object for each test, so every test starts with its own
// directory, database file, users, accounts and media files, and nothing saved by one test is seen
// by another.
class TasksServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = orm::Database::Open(dir / "t.db", orm::LogLevel::Silent);
    ASSERT_TRUE(opened) << opened.error().Error();
    database = *opened;
    db = database->Root();
    CreateTable<model::User>(db);
    CreateTable<model::MediaAccount>(db);
    CreateTable<model::Proxy>(db);
    CreateTable<MediaReleaseTasks>(db);
    CreateTable<MediaReleaseTasksItems>(db);
    for (std::uint64_t id : {1, 2}) {
      model::User u;
      u.ID = id;
      // The ID is the last digit, which gives the two users different phone numbers.
      u.Phone = "1380000000" + std::to_string(id);
      ASSERT_TRUE(repositories::UserRepoGorm(db).Create(u));
    }
    // Accounts 1-3 belong to user 1, account 4 to user 2; account 5 has no session.
    for (std::uint64_t id = 1; id <= 5; ++id) {
      model::MediaAccount a;
      a.ID = id;
      a.UserID = id == 4 ? 2 : 1;
      a.MediaType = "DouYin";
      a.ChromeDataID = id == 5 ? 0 : id;
      ASSERT_TRUE(repositories::MediaAccountRepoGorm(db).Create(a));
    }
    folder = dir.path() / "media";
    // File i is i bytes long, so the folder holds 1+2+...+7 = 28 bytes. The TotalSize checks
    // depend on that sum, and the titles "1" to "7" come from these names.
    for (int i = 1; i <= 7; ++i) WriteFile(folder / (std::to_string(i) + ".mp4"), i);
  }

  // Creates the parent directories first because ofstream does not. The stream is a temporary, so
  // it is flushed and closed when the statement ends and the file has its full size on return. An
  // existing file is overwritten.
  static void WriteFile(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }

  // Returns a new service for each call, so tests see what was stored and not what a service
  // object remembered. The login checker captures the fixture and reads loggedOut when it is
  // called: a test can change the set at any point, and an account outside the set passes.
  MediaReleaseTasksService Service() {
    return MediaReleaseTasksService(db, [this](model::MediaAccount& a) -> sErr::Status {
      if (loggedOut.contains(a.ID)) return sErr::Fail(sErr::New("logged out"));
      return sErr::Ok();
    });
  }

  // Reads the stored rows of all users, unfiltered. EXPECT is used since ASSERT cannot return from
  // a function with a result; after a failed query the caller gets an empty list.
  std::vector<MediaReleaseTasks> Tasks() {
    auto list = repositories::MediaReleaseTasksRepoGorm(db).GetList({});
    EXPECT_TRUE(list);
    return list ? *list : std::vector<MediaReleaseTasks>{};
  }
  std::vector<MediaReleaseTasksItems> ItemsOf(std::uint64_t taskID) {
    auto list = repositories::MediaReleaseTasksItemsRepoGorm(db).GetByTasksID(taskID);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<MediaReleaseTasksItems>{};
  }
  static std::vector<std::string> TitlesOf(const std::vector<MediaReleaseTasksItems>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.Title);
    return out;
  }

  // A task for account 1 on the folder, saved through the form.
  MediaReleaseTasks SaveTask(std::vector<std::pair<std::string, std::string>> extra = {}) {
    // The extra fields overwrite the defaults, so {"Title", ""} posts an empty title instead of
    // "t". Going through a map also means each key is posted once and the fields are sorted by
    // name, not in the caller's order.
    std::map<std::string, std::string> merged = {
        {"MediaAccountID", "1"}, {"ExecPath", folder.string()}, {"Title", "t"}};
    for (auto& [k, v] : extra) merged[k] = v;
    std::vector<std::pair<std::string, std::string>> fields(merged.begin(), merged.end());
    MediaReleaseTasks out;
    // The save runs as user 1, so callers can name accounts 1 to 3 but not account 4. The error
    // text after EXPECT_TRUE is evaluated only when the check fails, so a successful status is not
    // asked for its error.
    auto st = Service().SaveByCtx(Form(fields), 1, out);
    EXPECT_TRUE(st) << st.error().Error();
    return out;
  }

  // Writes columns by their database names straight through the repository. This puts a task into
  // states the form cannot post, such as running or already published once.
  void SetTaskColumns(std::uint64_t id, repositories::UpdateValues values) {
    repositories::MediaReleaseTasksSearchWhere where;
    where.ID = std::to_string(id);
    ASSERT_TRUE(repositories::MediaReleaseTasksRepoGorm(db).UpdateByWhere(where, values));
  }
  // Changes the item's status and nothing else. Task counters do not follow, so a test that needs
  // them to agree sets them with SetTaskColumns.
  void SetItemStatus(std::uint64_t id, int status) {
    repositories::MediaReleaseTasksItemsSearchWhere where;
    where.ID = std::to_string(id);
    ASSERT_TRUE(repositories::MediaReleaseTasksItemsRepoGorm(db).UpdateByWhere(
        where, repositories::UpdateValues{{"status", std::int64_t{status}}}));
  }

  // Members are destroyed in reverse order, so declaring the directory first lets the handle and
  // the database go before the directory that holds the database file. Keep it above them.
  TempDir dir;
  std::shared_ptr<orm::Database> database;
  orm::Handle db;
  fs::path folder;
  std::set<std::uint64_t> loggedOut;
};

TEST_F(TasksServiceTest, OneAccountTaskGetsTheFolderItems) {
  // Posts a foreign UserID on purpose: the owner must come from the user ID passed to SaveByCtx,
  // not from the form.
  auto task = SaveTask({{"UserID", "2"}, {"TagsTopicsMin", "1"}, {"TagsTopicsMax", "2"}});
  EXPECT_NE(task.ID, 0u);
  EXPECT_EQ(task.UserID, 1u);  // the logged-in user, not the posted one
  EXPECT_EQ(task.MediaType, "DouYin");
  EXPECT_EQ(task.TotalCount, 7u);
  EXPECT_EQ(task.TotalSize, 28);
  auto stored = Tasks();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].TotalCount, 7u);
  EXPECT_EQ(stored[0].TotalSize, 28);
  auto items = ItemsOf(task.ID);
  ASSERT_EQ(TitlesOf(items), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(items[0].UserID, 1u);
  EXPECT_EQ(items[0].TagsTopicsMax, 2u);
}

TEST_F(TasksServiceTest, SpreadsheetTaskGetsTheRowsAsItems) {
  // Round trip: the template generated from the folder is saved and then used as the task's
  // source, so the rows it writes must read back as the same seven items and 28 bytes.
  auto book = Service().GetImportTemplate(folder.string(), "");
  ASSERT_TRUE(book);
  ASSERT_TRUE(book->SaveAs(dir / "import.xlsx"));
  auto task = SaveTask({{"ExecPath", dir / "import.xlsx"}});
  EXPECT_EQ(task.TotalCount, 7u);
  EXPECT_EQ(task.TotalSize, 28);
  EXPECT_EQ(TitlesOf(ItemsOf(task.ID)), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(TasksServiceTest, FormErrorsWriteNothing) {
  // One character over the limit of 30, so that a single file is enough to fail the title check.
  WriteFile(dir.path() / "long" / (std::string(31, 'a') + ".mp4"), 1);
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string error;
  };
  // Account 4 exists but belongs to user 2, and account 99 does not exist; both give the same
  // message. The ranges are crossed by posting a minimum above its maximum, 3 over 2 and 30 over
  // 10. In the list "1,4" the first account is valid, so the whole list has to be refused for the
  // second.
  const Case cases[] = {
      {{{"MediaAccountID", "4"}, {"ExecPath", folder.string()}}, "无效的账户"},
      {{{"MediaAccountID", "99"}, {"ExecPath", folder.string()}}, "无效的账户"},
      {{{"MediaAccountID", "1"}, {"ExecPath", folder.string()}, {"TagsTopicsMin", "3"}, {"TagsTopicsMax", "2"}},
       "最小关联话题数不能大于最大关联话题数"},
      {{{"MediaAccountID", "1"}, {"ExecPath", folder.string()}, {"Interval", "30"}, {"IntervalMax", "10"}},
       "最小时间间隔不能大于最大时间间隔"},
      {{{"MediaAccountID", "1"}, {"ExecPath", folder.string()}, {"DayMax", "2"}}, "请设置次日发布时间"},
      {{{"MediaAccountID", "1"}, {"ExecPath", (dir / "none")}}, (dir / "none") + "不是一个有效的目录或者xlsx文件"},
      {{{"MediaAccountID", "1"}, {"ExecPath", (dir / "long")}},
       "抖音(视频+图文)-标题【" + std::string(31, 'a') + "】不能超过30个字符"},
      {{{"MediaAccountID", "1"}, {"ExecPath", folder.string()}, {"ProxyID", "5"}}, "无效的代理"},
      {{{"MediaAccountID", "1"}, {"ExecPath", folder.string()}, {"ID", "77"}}, "无效的ID"},
      {{{"MediaAccountID_More", "1,4"}, {"ExecPath", folder.string()}}, "无效的账户"},
      {{{"MediaAccountID_More", "1,2"}, {"MediaAccountPartsTask", "true"}, {"ExecPath", dir / "none"}},
       (dir / "none") + "不是一个有效的目录或者xlsx文件"},
  };
  for (const auto& c : cases) {
    MediaReleaseTasks out;
    auto st = Service().SaveByCtx(Form(c.fields), 1, out);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().Error(), c.error);
  }
  // Checked once after the loop because the cases share one database: a row left by any of them
  // would still be there. The unfiltered item list also catches items that were written without a
  // task.
  EXPECT_TRUE(Tasks().empty());
  EXPECT_TRUE(ItemsOf(0).empty());
  EXPECT_TRUE(repositories::MediaReleaseTasksItemsRepoGorm(db).GetList({})->empty());
}

TEST_F(TasksServiceTest, LoggedOutAccountIsReturnedForItsLogin) {
  loggedOut = {2};
  // Covers the single account and a list with the logged-out account in the middle. In both, the
  // result names account 2 so the caller knows which login to start, and account 1, which stands
  // before it in the list, gets no task either.
  for (const auto& fields : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"MediaAccountID", "2"}, {"ExecPath", folder.string()}},
           {{"MediaAccountID_More", "1,2,3"}, {"ExecPath", folder.string()}},
       }) {
    MediaReleaseTasks out;
    auto st = Service().SaveByCtx(Form(fields), 1, out);
    ASSERT_FALSE(st);
    EXPECT_TRUE(sErr::Is(st.error(), sErr::ErrMediaAccountNotLogin));
    EXPECT_EQ(out.ID, 0u);
    EXPECT_EQ(out.MediaAccount.ID, 2u);
  }
  // No session at all: refused without asking the platform.
  MediaReleaseTasks out;
  // Account 5 is not in loggedOut, so the checker would accept it. The refusal therefore has to
  // come from its ChromeDataID of 0.
  auto st = Service().SaveByCtx(Form({{"MediaAccountID", "5"}, {"ExecPath", folder.string()}}), 1, out);
  ASSERT_FALSE(st);
  EXPECT_TRUE(sErr::Is(st.error(), sErr::ErrMediaAccountNotLogin));
  EXPECT_TRUE(Tasks().empty());

  // Without an installed checker every account counts as logged out.
  MediaReleaseTasksService plain(db);
  EXPECT_FALSE(plain.SaveByCtx(Form({{"MediaAccountID", "1"}, {"ExecPath", folder.string()}}), 1, out));
}

TEST_F(TasksServiceTest, TimesAndDailyLimitFromTheForm) {
  auto now = global::NowUnix();
  // The time is posted as text with whole seconds, so parsing it back must give exactly now +
  // 3600.
  auto future = global::FormatDateTime(now + 3600);
  auto task = SaveTask({{"StartAt", future}, {"NextExecAt", future}, {"DayMax", "2"}, {"DayTime", "08:30:00"},
                        {"SuccessRemoveFile", "2"}, {"FailItemReset", "1"}});
  EXPECT_EQ(task.StartAt, now + 3600);
  EXPECT_EQ(task.NextExecAt, now + 3600);
  // The time of day is stored as seconds since midnight: 08:30:00 is 28800 + 1800 = 30600.
  EXPECT_EQ(task.DayTime, 8 * 3600 + 30 * 60);
  EXPECT_EQ(task.SuccessRemoveFile, 0);
  EXPECT_EQ(task.FailItemReset, 1);

  // A past or malformed start means now; a malformed next time leaves it as it was; an
  // empty one clears it; no daily limit clears the day time. A task paused by the daily
  // limit resumes when the limit is raised above today's count.
  SetTaskColumns(task.ID, {{"status", std::int64_t{4}}});
  auto id = std::to_string(task.ID);
  auto edited = SaveTask({{"ID", id}, {"StartAt", "2001-01-01 00:00:00"}, {"NextExecAt", "soon"}, {"DayMax", "3"},
                          {"DayTime", "09:00:00"}});
  // A lower bound and not an equality, because the replacement start is taken from the clock
  // during the save, which may be a second or more after now was read.
  EXPECT_GE(edited.StartAt, now);
  EXPECT_EQ(edited.NextExecAt, now + 3600);
  EXPECT_EQ(edited.Status, model::kTaskStatusWait);
  auto cleared = SaveTask({{"ID", id}, {"StartAt", "bad"}, {"NextExecAt", ""}, {"DayMax", "0"}, {"DayTime", "09:00:00"}});
  EXPECT_GE(cleared.StartAt, now);
  EXPECT_EQ(cleared.NextExecAt, 0);
  EXPECT_EQ(cleared.DayTime, 0);
  EXPECT_EQ(Tasks()[0].DayTime, 0);
  EXPECT_FALSE(cleared.Title.empty());

  MediaReleaseTasks out;
  // An impossible hour in DayTime is an error when a daily limit is set, whereas a malformed
  // StartAt is replaced by the current time.
  auto bad = Service().SaveByCtx(
      Form({{"MediaAccountID", "1"}, {"ExecPath", folder.string()}, {"DayMax", "1"}, {"DayTime", "25:00"}}), 1, out);
  EXPECT_FALSE(bad);
  auto untitled = SaveTask({{"Title", ""}});
  EXPECT_EQ(untitled.Title.size(), 36u);  // a random UUID
}

TEST_F(TasksServiceTest, SeveralAccountsEachGetAllItems) {
  MediaReleaseTasks out;
  // The empty entry between the commas is skipped, so two accounts remain. Each gets its own task
  // with all seven items, and out holds the last task saved.
  auto st = Service().SaveByCtx(Form({{"MediaAccountID_More", "1,,3"}, {"ExecPath", folder.string()}}), 1, out);
  ASSERT_TRUE(st) << st.error().Error();
  auto tasks = Tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].MediaAccountID, 1u);
  EXPECT_EQ(tasks[1].MediaAccountID, 3u);
  EXPECT_EQ(out.ID, tasks[1].ID);
  for (const auto& t : tasks) EXPECT_EQ(ItemsOf(t.ID).size(), 7u);
}

TEST_F(TasksServiceTest, DividedItemsGoToTheAccountsInOrder) {
  MediaReleaseTasks out;
  // Seven items over three accounts give two each with one left over, which goes to the first
  // account: 3, 2 and 2. Accounts are served in the posted order 3, 1, 2 and not by ID, and the
  // files stay in sequence. Unlike the undivided save, out is left without an ID.
  auto st = Service().SaveByCtx(Form({{"MediaAccountID_More", "3,1,2"},
                                      {"MediaAccountPartsTask", "true"},
                                      {"ExecPath", folder.string()}}),
                                1, out);
  ASSERT_TRUE(st) << st.error().Error();
  EXPECT_EQ(out.ID, 0u);
  auto tasks = Tasks();
  ASSERT_EQ(tasks.size(), 3u);
  const std::vector<std::vector<std::string>> want = {{"1", "2", "3"}, {"4", "5"}, {"6", "7"}};
  const std::uint64_t accounts[] = {3, 1, 2};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(tasks[k].MediaAccountID, accounts[k]);
    EXPECT_EQ(tasks[k].TotalCount, want[k].size());
    EXPECT_EQ(TitlesOf(ItemsOf(tasks[k].ID)), want[k]);
  }
}

TEST_F(TasksServiceTest, TooFewItemsToDivideRollsEverythingBack) {
  // Two files for three accounts leave one account without an item, the smallest shortage that
  // makes the division fail.
  WriteFile(dir.path() / "two" / "1.mp4", 1);
  WriteFile(dir.path() / "two" / "2.mp4", 1);
  MediaReleaseTasks out;
  auto st = Service().SaveByCtx(Form({{"MediaAccountID_More", "1,2,3"},
                                      {"MediaAccountPartsTask", "1"},
                                      {"ExecPath", dir / "two"}}),
                                1, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Error(), "任务数太少，无法被均分到每个账号");
  EXPECT_TRUE(Tasks().empty());

  // A failure on the last account of a plain multi-account save undoes the earlier tasks.
  WriteFile(dir.path() / "bad" / (std::string(31, 'a') + ".mp4"), 1);
  auto mixed = Service().SaveByCtx(Form({{"MediaAccountID_More", "1,2"}, {"ExecPath", dir / "bad"}}), 1, out);
  ASSERT_FALSE(mixed);
  EXPECT_TRUE(Tasks().empty());
  EXPECT_TRUE(repositories::MediaReleaseTasksItemsRepoGorm(db).GetList({})->empty());
}

TEST_F(TasksServiceTest, EditingRespectsWhatTheTaskHasDone) {
  auto task = SaveTask();
  auto id = std::to_string(task.ID);
  WriteFile(dir.path() / "other" / "9.mp4", 1);

  // Never started and waiting: account and folder follow the form, items are rebuilt.
  auto edited = SaveTask({{"ID", id}, {"MediaAccountID", "2"}, {"ExecPath", dir / "other"}});
  EXPECT_EQ(edited.ID, task.ID);
  EXPECT_EQ(edited.MediaAccountID, 2u);
  // The new folder's file is the only item left, which shows that the rebuild replaces the seven
  // old items and does not append to them.
  EXPECT_EQ(TitlesOf(ItemsOf(task.ID)), (std::vector<std::string>{"9"}));

  // Published once: account and folder stay whatever the form says.
  SetTaskColumns(task.ID, {{"success_count", std::int64_t{1}}, {"start_exec_at", std::int64_t{100}}});
  auto kept = SaveTask({{"ID", id}, {"MediaAccountID", "3"}, {"ExecPath", folder.string()}, {"Title", "new"}});
  EXPECT_EQ(kept.MediaAccountID, 2u);
  EXPECT_EQ(kept.ExecPath, dir / "other");
  EXPECT_EQ(kept.Title, "new");
  EXPECT_EQ(ItemsOf(task.ID).size(), 1u);

  // Paused with items: only the topic range reaches the items.
  SetTaskColumns(task.ID, {{"status", std::int64_t{3}}});
  // SaveTask still posts its default folder with seven files, so the single item found below
  // proves that a paused task with items is not rebuilt from the form.
  SaveTask({{"ID", id}, {"TagsTopicsMin", "2"}, {"TagsTopicsMax", "4"}});
  auto items = ItemsOf(task.ID);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].TagsTopicsMin, 2u);
  EXPECT_EQ(items[0].TagsTopicsMax, 4u);

  // Running: refused; another user's task: unknown.
  SetTaskColumns(task.ID, {{"status", std::int64_t{1}}});
  MediaReleaseTasks out;
  auto running = Service().SaveByCtx(Form({{"ID", id}, {"MediaAccountID", "1"}, {"ExecPath", folder.string()}}), 1, out);
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().Error(), "只能修改待发布或暂停中的任务");
  // User 2 posts account 4, which is theirs, so the account check passes and the refusal concerns
  // the task ID alone.
  auto foreign = Service().SaveByCtx(Form({{"ID", id}, {"MediaAccountID", "4"}, {"ExecPath", folder.string()}}), 2, out);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().Error(), "无效的ID");
}

TEST_F(TasksServiceTest, RefreshRewritesOnlyWaitingAndFailedItems) {
  auto task = SaveTask();
  auto items = ItemsOf(task.ID);
  ASSERT_EQ(items.size(), 7u);
  SetItemStatus(items[0].ID, model::kItemStatusSuccess);
  SetItemStatus(items[1].ID, model::kItemStatusFail);
  // The counters are set by hand to match the two statuses above, and the start time marks the
  // task as one that has already run.
  SetTaskColumns(task.ID, {{"success_count", std::int64_t{1}}, {"fail_count", std::int64_t{1}},
                           {"start_exec_at", std::int64_t{100}}});
  // New covers beside the published and the failed item, a new file, a vanished file.
  WriteFile(folder / "1.jpg", 1);
  WriteFile(folder / "2.jpg", 1);
  WriteFile(folder / "8.mp4", 8);
  fs::remove(folder / "7.mp4");

  auto loaded = Service().GetItem(task.ID);
  ASSERT_TRUE(loaded);
  auto st = Service().RefreshTaskItems(*loaded, "");
  ASSERT_TRUE(st) << st.error().Error();

  auto after = ItemsOf(task.ID);
  // The folder now holds seven videos, 1 to 6 and 8, while eight items are stored. A count taken
  // from the scan would give 7, so 8 shows that the stored items are counted.
  ASSERT_EQ(after.size(), 8u);  // 7.mp4 stays, 8.mp4 added
  EXPECT_EQ(after[0].ID, items[0].ID);
  EXPECT_EQ(after[0].Status, model::kItemStatusSuccess);
  // The published item keeps its empty cover although 1.jpg now lies beside its video. The failed
  // item next to it picks up 2.jpg and returns to waiting.
  EXPECT_EQ(after[0].Cover, "");
  EXPECT_EQ(after[1].ID, items[1].ID);
  EXPECT_EQ(after[1].Status, model::kItemStatusWait);
  EXPECT_EQ(after[1].Cover, (folder / "2.jpg").string());
  EXPECT_EQ(after[7].Title, "8");
  // Counters follow the items as stored, not only the files that were scanned.
  EXPECT_EQ(loaded->TotalCount, 8u);
  EXPECT_EQ(loaded->SuccessCount, 1u);
  EXPECT_EQ(loaded->FailCount, 0u);
  EXPECT_EQ(Tasks()[0].TotalCount, 8u);

  SetTaskColumns(task.ID, {{"status", std::int64_t{1}}});
  // Keeps the loaded copy in step with the row just changed, so both say the task is running.
  loaded->Status = 1;
  auto running = Service().RefreshTaskItems(*loaded, "");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().Error(), "只能刷新待发布或暂停中的任务");
  MediaReleaseTasks none;
  EXPECT_EQ(Service().RefreshTaskItems(none, "").error().Error(), "无效的任务");
}

TEST_F(TasksServiceTest, DeleteTasks) {
  auto mine = SaveTask({{"Title", "mine"}});
  auto running = SaveTask({{"Title", "busy"}});
  MediaReleaseTasks foreign;
  ASSERT_TRUE(Service().SaveByCtx(Form({{"MediaAccountID", "4"}, {"ExecPath", folder.string()}, {"Title", "theirs"}}),
                                  2, foreign));
  SetTaskColumns(running.ID, {{"status", std::int64_t{1}}});

  // Starts at a value no deletion can report, so the checks show that the service wrote the count.
  std::int64_t deleted = -1;
  // One refusal does not stop the others: the user's idle task is deleted, while the running one
  // and the other user's each add a line to the error. The empty entry before the first comma and
  // the unknown ID 9999 add none.
  auto st = Service().DeleteByCtx(
      Form({{"ID", fmt::format(",{},{},{},9999", mine.ID, running.ID, foreign.ID)}}), 1, deleted);
  ASSERT_FALSE(st);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(st.error().Error(), "运行中的任务【busy】不能被删除\ninvalid mediaReleaseTasks.【theirs】");
  EXPECT_TRUE(ItemsOf(mine.ID).empty());
  EXPECT_EQ(ItemsOf(running.ID).size(), 7u);
  // The running task and the other user's task remain, as Tasks counts the rows of all users.
  EXPECT_EQ(Tasks().size(), 2u);

  // A JSON body may carry the id as a number.
  global::RequestView json{"application/json", fmt::format(R"({{"ID": {}}})", running.ID)};
  SetTaskColumns(running.ID, {{"status", std::int64_t{0}}});
  ASSERT_TRUE(Service().DeleteByCtx(json, 1, deleted));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(Tasks().size(), 1u);

  auto empty = Service().DeleteByCtx(Form({{"ID", ",,"}}), 1, deleted);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Error(), "无选中数据");
}

TEST_F(TasksServiceTest, ItemDeleteAndSave) {
  auto task = SaveTask();
  auto items = ItemsOf(task.ID);
  SetItemStatus(items[0].ID, model::kItemStatusSuccess);
  SetItemStatus(items[1].ID, model::kItemStatusFail);
  MediaReleaseTasksItemsService service(db);

  struct Case {
    std::uint64_t id;
    std::string error;
  };
  const Case cases[] = {{items[0].ID, "无法删除该队列"}, {9999, "无效的数据"}};
  for (const auto& c : cases) {
    auto st = service.DeleteByCtx(Form({{"ID", std::to_string(c.id)}}));
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().Error(), c.error);
  }
  // ID 0 names no item and is accepted as nothing to do, unlike the unknown ID 9999 above.
  EXPECT_TRUE(service.DeleteByID(0));
  ASSERT_TRUE(service.DeleteByID(items[1].ID));
  auto recounted = Tasks()[0];
  // The test set only item statuses, not the task's counters, so these numbers must come from a
  // recount after the deletion: 7 - 1 = 6 items, one published, and none failed since the failed
  // one was deleted.
  EXPECT_EQ(recounted.TotalCount, 6u);
  EXPECT_EQ(recounted.SuccessCount, 1u);
  EXPECT_EQ(recounted.FailCount, 0u);

  // Posts a TasksID that fits no task; the task passed as the second argument has to win over it.
  // With id 0 the same body creates an item instead of editing one.
  auto body = [&](std::uint64_t id) {
    return Form({{"ID", std::to_string(id)}, {"TasksID", "999"}, {"FilePath", "/x.mp4"}, {"Cover", "/x.jpg"},
                 {"Title", "new"}, {"Desc", "d"}, {"Tags", "a,b"}});
  };
  // An edited published item waits again with the new texts.
  auto edited = service.SaveByCtx(body(items[0].ID), task.ID);
  ASSERT_TRUE(edited) << edited.error().Error();
  EXPECT_EQ(edited->Title, "new");
  EXPECT_EQ(edited->Status, model::kItemStatusWait);
  EXPECT_EQ(edited->TasksID, task.ID);

  auto created = service.SaveByCtx(body(0), task.ID);
  ASSERT_TRUE(created) << created.error().Error();
  EXPECT_EQ(created->UserID, 1u);
  EXPECT_EQ(Tasks()[0].TotalCount, 7u);

  auto otherTask = SaveTask();
  // Both tasks belong to user 1, so what is refused is the mismatch between the item and the task,
  // not the owner.
  auto foreignItem = service.SaveByCtx(body(items[2].ID), otherTask.ID);
  ASSERT_FALSE(foreignItem);
  EXPECT_EQ(foreignItem.error().Error(), "无效的ID");
  auto invalid = service.SaveByCtx(Form({{"Title", "only"}}), task.ID);
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().Error().find("文件路径"), std::string::npos);

  auto page = service.ListPage({{"Status", {"0"}}}, task.ID, 0, 3);
  ASSERT_TRUE(page);
  // The seven waiting items are the edited one, the five never touched and the one created. Total
  // counts every match, while the list is cut to the page size of three.
  EXPECT_EQ(page->Total, 7);
  ASSERT_EQ(page->List.size(), 3u);
  EXPECT_LT(page->List[0].ID, page->List[1].ID);
  auto byPath = service.GetByTasksID_FilePath(task.ID, (folder / "4.mp4").string());
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->Title, "4");
}

// The evidence of an item (its failed page) goes with the item or its task, once the
// deletion holds: a refused deletion, or one rolled back after the items were deleted,
// keeps it, and other tasks' evidence stays.
TEST_F(TasksServiceTest, DeletionTakesTheItemsEvidenceAlong) {
  // Must stay in scope before the first evidence is saved and until the last check, since the
  // store's location depends on the working directory.
  testing::WorkDir work;  // evidence lies under the working directory
  auto task = SaveTask({{"Title", "gone"}});
  auto other = SaveTask({{"Title", "other"}});
  auto items = ItemsOf(task.ID);
  auto otherItems = ItemsOf(other.ID);
  ASSERT_EQ(items.size(), 7u);
  EvidenceStore store;
  for (const auto& item : items) {
    // The key is the item ID as text, which is also the directory name looked for under the
    // store's root further down.
    EvidenceRecord r{.Key = std::to_string(item.ID), .ItemID = item.ID, .Operation = "release", .CreatedAt = 1};
    ASSERT_TRUE(store.Save(r, "png", "<html></html>"));
  }
  EvidenceRecord foreign{.Key = std::to_string(otherItems[0].ID), .ItemID = otherItems[0].ID, .CreatedAt = 1};
  ASSERT_TRUE(store.Save(foreign, "png", "<html></html>"));
  SetItemStatus(items[0].ID, model::kItemStatusSuccess);
  SetItemStatus(items[1].ID, model::kItemStatusFail);

  MediaReleaseTasksItemsService itemService(db);
  EXPECT_FALSE(itemService.DeleteByID(items[0].ID));  // published: refused
  EXPECT_TRUE(store.Has(items[0].ID));
  ASSERT_TRUE(itemService.DeleteByID(items[1].ID));
  EXPECT_FALSE(store.Has(items[1].ID));
  EXPECT_FALSE(fs::exists(store.Root() / std::to_string(items[1].ID)));

  // The task's row refuses to go: its items' deletion is rolled back, and so is nothing
  // of their evidence lost.
  ASSERT_TRUE(db.ExecScript("CREATE TRIGGER keep_tasks BEFORE DELETE ON media_release_tasks "
                            "BEGIN SELECT RAISE(ABORT, 'kept'); END"));
  // The trigger aborts the delete of the task row after its items were deleted in the same
  // operation. The database can restore the items but not files, so evidence may be removed only
  // once the deletion is final. Six items are left because items[1] was deleted earlier.
  EXPECT_FALSE(Service().DeleteByID_UserID(task.ID, 1));
  EXPECT_EQ(ItemsOf(task.ID).size(), 6u);
  // Starts at 2 because items[1] lost its evidence with its own deletion; items[0] is checked
  // separately below.
  for (std::size_t i = 2; i < items.size(); ++i) EXPECT_TRUE(store.Has(items[i].ID)) << i;
  EXPECT_TRUE(store.Has(items[0].ID));

  ASSERT_TRUE(db.ExecScript("DROP TRIGGER keep_tasks"));
  ASSERT_TRUE(Service().DeleteByID_UserID(task.ID, 1));
  // Deleting the task also takes the published item, which could not be deleted on its own, so the
  // evidence of all seven must be gone.
  for (const auto& item : items) EXPECT_FALSE(fs::exists(store.Root() / std::to_string(item.ID))) << item.ID;
  EXPECT_TRUE(store.Has(otherItems[0].ID));
}

TEST_F(TasksServiceTest, ListPageShowsOnlyTheUsersTasksNewestFirst) {
  auto a = SaveTask({{"Title", "a"}});
  auto b = SaveTask({{"Title", "b"}});
  MediaReleaseTasks foreign;
  ASSERT_TRUE(Service().SaveByCtx(Form({{"MediaAccountID", "4"}, {"ExecPath", folder.string()}}), 2, foreign));
  // The filter asks for user 2, but the user passed as an argument is 1 and takes precedence, so
  // the other user's task is neither listed nor counted.
  auto page = Service().ListPage({{"UserID", {"2"}}}, 1, 0, 10);
  ASSERT_TRUE(page) << page.error().Error();
  EXPECT_EQ(page->Total, 2);
  ASSERT_EQ(page->List.size(), 2u);
  EXPECT_EQ(page->List[0].ID, b.ID);
  EXPECT_EQ(page->List[1].ID, a.ID);
  EXPECT_EQ(page->List[0].MediaAccount.ID, 1u);
  auto none = Service().ListPage({{"TitleLike", {"zzz"}}}, 1, 0, 10);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Total, 0);
}

TEST_F(TasksServiceTest, PauseAndResumeCountOnlyRealChanges) {
  auto waiting = SaveTask({{"Title", "w"}});
  auto running = SaveTask({{"Title", "r"}});
  auto paused = SaveTask({{"Title", "p"}});
  auto resting = SaveTask({{"Title", "s"}});
  auto done = SaveTask({{"Title", "d"}});
  SetTaskColumns(running.ID, {{"status", std::int64_t{1}}});
  SetTaskColumns(paused.ID, {{"status", std::int64_t{3}}, {"err", std::string("登录失效")}});
  SetTaskColumns(resting.ID, {{"status", std::int64_t{4}}});
  SetTaskColumns(done.ID, {{"status", std::int64_t{2}}});
  MediaReleaseTasks foreign;
  foreign.UserID = 2;
  foreign.MediaAccountID = 4;
  foreign.Title = "f";
  // Created through the repository, as only the row is needed here: it has no items and skips the
  // form checks.
  ASSERT_TRUE(repositories::MediaReleaseTasksRepoGorm(db).Create(foreign));

  // Four entries change: waiting and running become paused (3), paused and resting become waiting
  // (0). The finished task, the other user's, the unknown 999 and the non-numeric x each add an
  // error line, and the empty entry is skipped.
  auto ids = fmt::format("{},,{},{},{},{},{},999,x", waiting.ID, running.ID, paused.ID, resting.ID, done.ID,
                         foreign.ID);
  std::int64_t changed = -1;
  auto st = Service().StopStartByCtx_UserID(Form({{"ID", ids}}), 1, changed);
  EXPECT_EQ(changed, 4);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Error(),
            "不能修改任务【d】已完成状态\n不是一个有效的任务\n不是一个有效的任务\n不是一个有效的任务");

  // Loads the row again at each call, so the checks read what was stored and not the copies
  // returned by SaveTask.
  auto status = [&](std::uint64_t id) { return Service().GetItem(id)->Status; };
  EXPECT_EQ(status(waiting.ID), 3);
  EXPECT_EQ(status(running.ID), 3);
  EXPECT_EQ(status(paused.ID), 0);
  EXPECT_EQ(Service().GetItem(paused.ID)->Err, "");
  EXPECT_EQ(status(resting.ID), 0);
  EXPECT_EQ(status(done.ID), 2);
  EXPECT_EQ(status(foreign.ID), 0);

  // Without a user the owner is not checked; without ids nothing happens.
  EXPECT_TRUE(Service().StopStartByCtx_UserID(Form({{"ID", std::to_string(foreign.ID)}}), 0, changed));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(status(foreign.ID), 3);
  // An empty selection succeeds with a count of 0 here, while DeleteByCtx reports an error when
  // its list holds no ID.
  EXPECT_TRUE(Service().StopStartByCtx_UserID(Form({{"ID", ""}}), 1, changed));
  EXPECT_EQ(changed, 0);
}

TEST_F(TasksServiceTest, SaveStatusWritesTheTimesItImplies) {
  auto task = SaveTask();
  // Changed in memory only. The stored title must stay "t", since SaveStatus writes the status,
  // the time it implies and the columns named in its last argument, such as "err" below, and not
  // the whole object.
  task.Title = "not saved";
  ASSERT_TRUE(Service().SaveStatus(task, 1));
  auto stored = *Service().GetItem(task.ID);
  EXPECT_EQ(stored.Status, 1);
  EXPECT_GT(stored.StartExecAt, 0);
  EXPECT_EQ(stored.Title, "t");
  task.Err = "why";
  ASSERT_TRUE(Service().SaveStatus(task, 2, {"err"}));
  stored = *Service().GetItem(task.ID);
  EXPECT_EQ(stored.Status, 2);
  EXPECT_GT(stored.EndExecAt, 0);
  EXPECT_EQ(stored.Err, "why");
  auto bad = Service().SaveStatus(task, 9);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Error(), "mediaReleaseTasksServ.SaveStatus invalid status");
  MediaReleaseTasks unsaved;
  // A task without an ID is refused and not inserted, which the row count below confirms.
  EXPECT_FALSE(Service().SaveStatus(unsaved, 0));
  EXPECT_EQ(Tasks().size(), 1u);
}

TEST_F(TasksServiceTest, ResetFailTaskRequeuesOnlyFailedItems) {
  auto task = SaveTask();
  auto items = ItemsOf(task.ID);
  SetItemStatus(items[0].ID, 2);
  SetItemStatus(items[1].ID, 3);
  SetItemStatus(items[2].ID, 3);
  EXPECT_EQ(Service().ResetFailTask(task).error().Error(), "该任务不可重启");  // still waiting

  SetTaskColumns(task.ID, {{"status", std::int64_t{2}}, {"success_count", std::int64_t{1}},
                           {"fail_count", std::int64_t{2}}});
  auto stale = task;  // the console's copy from before the run ended
  // The copy still says waiting with no failures, a state that was refused a few lines above.
  // Success here means the decision rests on the stored row and not on the object passed in.
  ASSERT_TRUE(Service().ResetFailTask(stale));
  auto stored = *Service().GetItem(task.ID);
  EXPECT_EQ(stored.Status, 0);
  EXPECT_EQ(stored.FailCount, 0u);
  EXPECT_EQ(stored.SuccessCount, 1u);
  std::vector<int> statuses;
  for (const auto& i : ItemsOf(task.ID)) statuses.push_back(i.Status);
  // The two failed items (3) return to waiting, the published one (2) keeps its status so that it
  // is not released twice, and the four waiting items are unchanged.
  EXPECT_EQ(statuses, (std::vector<int>{2, 0, 0, 0, 0, 0, 0}));

  // Complete with nothing failed and nothing left: not restartable.
  SetTaskColumns(task.ID, {{"status", std::int64_t{2}}, {"success_count", std::int64_t{7}},
                           {"fail_count", std::int64_t{0}}});
  auto complete = *Service().GetItem(task.ID);
  EXPECT_EQ(Service().ResetFailTask(complete).error().Error(), "该任务不可重启");
}

}  // namespace
}  // namespace vorelink::services
