// One page of a task's items through the repository against hand-written prepared
// statements on the same database, in the same run. Also reports the time of a fresh
// migration and the database size.
//
//   storage_bench [items] [tasks]      defaults: 1000000 items, 10000 tasks
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "repositories/MediaReleaseTasksItemsRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"

using namespace vorelink;  // NOLINT
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Ends the process on the first failure, since figures from a half-built database would mean
// nothing. The label says which step failed.
void Check(const sErr::Status& st, const char* what) {
  if (!st) {
    std::fprintf(stderr, "%s: %s\n", what, st.error().Error().c_str());
    std::exit(1);
  }
}

// Fills a freshly migrated database in one transaction, which spares a commit per row over a
// million inserts. It counts on the fresh tables numbering their rows from 1, because tasks refer
// to account 1 and items to tasks 1 up to the given count.
void BuildData(const orm::Handle& db, int tasks, int items) {
  auto tx = orm::Transaction::Begin(db);
  Check(tx ? sErr::Ok() : sErr::Status(sErr::Fail(tx.error())), "begin");
  // The inserts go through the transaction's own handle, so they become part of it and are visible
  // to other connections after the commit.
  const auto& h = tx->Tx();
  Check(h.Exec("INSERT INTO media_account (user_id, user_unique_id, media_type, media_unique_id, media_nick_name,"
               " media_avatar) VALUES (1, 'u', 'DouYin', 'm', 'nick', 'a')")
            ? sErr::Ok()
            : sErr::Status(sErr::Fail("account")),
        "account");
  for (int t = 1; t <= tasks; ++t) {
    auto r = h.Exec(
        "INSERT INTO media_release_tasks (title, user_id, media_account_id, media_type, exec_path, created_at,"
        " updated_at) VALUES (?, 1, 1, 'DouYin', '/videos', ?, ?)",
        {"task " + std::to_string(t), std::int64_t{1700000000}, std::int64_t{1700000000}});
    if (!r) Check(sErr::Fail(r.error()), "task");
  }
  // A fixed seed yields the same data on every run, so results can be compared. main uses a
  // different seed for choosing pages.
  std::mt19937 rng(7);
  for (int i = 0; i < items; ++i) {
    // Gives 1 to tasks, so tasks must be at least 1. Items of one task end up scattered through
    // the table instead of side by side; the defaults average 1000000 / 10000 = 100 per task.
    std::int64_t task = 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(tasks));
    auto r = h.Exec(
        "INSERT INTO media_release_tasks_items (user_id, tasks_id, file_path, file_size, title, \"desc\", tags,"
        " status, extra_data, created_at, updated_at) VALUES (1, ?, ?, ?, ?, 'a description', 'a,b,c', ?, "
        "'{\"Params\":{\"Addr\":\"x\"}}', 1700000000, 1700000000)",
        {task, "/videos/file" + std::to_string(i) + ".mp4", std::int64_t{1048576 + i}, "title " + std::to_string(i),
         std::int64_t{i % 4}});
    if (!r) Check(sErr::Fail(r.error()), "item");
  }
  Check(tx->Commit(), "commit");
}

// Filled by both paths so that main can compare them. The hand-written path leaves some task and
// account fields unset, so just selected fields are comparable.
struct Page {
  std::int64_t total = 0;
  std::vector<model::MediaReleaseTasksItems> items;
  model::MediaReleaseTasks task;
};

// Does the work of one page view: count, list, then the task with its account. The repositories
// and search conditions are built anew on each call, so that cost is part of the measured time.
Page ByRepository(std::uint64_t taskID, int offset) {
  Page p;
  repositories::MediaReleaseTasksItemsRepoGorm items;
  repositories::MediaReleaseTasksRepoGorm tasks;
  repositories::MediaReleaseTasksItemsSearchWhere w;
  w.TasksID = std::to_string(taskID);
  // Newest first and 20 rows, the same order and limit as the SQL in HandWritten; change both
  // together or the comparison in main fails.
  w.IDSort = "desc";
  w.SelectParams.Offset = offset;
  w.SelectParams.Limit = 20;
  p.total = *items.GetTotalCount(w);
  p.items = *items.GetList(w);
  repositories::MediaReleaseTasksSearchWhere tw;
  tw.ID = std::to_string(taskID);
  // Has the account loaded along with the task; the counterpart in HandWritten is the separate
  // account_ statement.
  tw.SelectParams.Preload = {{"MediaAccount", nullptr}};
  p.task = *tasks.GetByWhere(tw);
  return p;
}

// The same three reads with statements prepared once, reading the same columns.
class HandWritten {
 public:
  explicit HandWritten(const std::string& path) {
    // A second connection to the same file, apart from the ORM's. The flags do not include
    // creation, so the database must already exist.
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    // Waits up to 5 seconds for a lock held by the other connection instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    Prepare(&count_, "SELECT count(*) FROM media_release_tasks_items WHERE tasks_id = ?");
    // Names the columns in schema order, which Run relies on when it reads them by position:
    // adding or moving a schema column means renumbering there. The quotes are needed because desc
    // is an SQL keyword.
    std::string cols;
    for (const auto& c : model::MediaReleaseTasksItems::Schema().info.columns) {
      cols += (cols.empty() ? "\"" : ",\"") + c.name + "\"";
    }
    Prepare(&page_, "SELECT " + cols +
                        " FROM media_release_tasks_items WHERE tasks_id = ? ORDER BY id DESC"
                        " LIMIT 20 OFFSET ?");
    std::string tcols;
    for (const auto& c : model::MediaReleaseTasks::Schema().info.columns) {
      tcols += (tcols.empty() ? "\"" : ",\"") + c.name + "\"";
    }
    Prepare(&task_, "SELECT " + tcols + " FROM media_release_tasks WHERE id = ? LIMIT 1");
    std::string acols;
    for (const auto& c : model::MediaAccount::Schema().info.columns) {
      acols += (acols.empty() ? "\"" : ",\"") + c.name + "\"";
    }
    Prepare(&account_, "SELECT " + acols + " FROM media_account WHERE id = ?");
  }
  ~HandWritten() {
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // some. Finalizing a null pointer does nothing.
    for (auto* st : {count_, page_, task_, account_}) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  // Binds, steps and resets each statement in turn. Parameters are numbered from 1 and result
  // columns from 0. The task is read before the account because its row supplies the account id.
  Page Run(std::uint64_t taskID, int offset) {
    Page p;
    sqlite3_bind_int64(count_, 1, static_cast<sqlite3_int64>(taskID));
    if (sqlite3_step(count_) == SQLITE_ROW) p.total = sqlite3_column_int64(count_, 0);
    // A stepped statement must be reset before it can be bound again on the next call; resetting
    // also ends its read.
    sqlite3_reset(count_);
    sqlite3_bind_int64(page_, 1, static_cast<sqlite3_int64>(taskID));
    sqlite3_bind_int(page_, 2, offset);
    while (sqlite3_step(page_) == SQLITE_ROW) {
      auto& it = p.items.emplace_back();
      it.ID = static_cast<std::uint64_t>(sqlite3_column_int64(page_, 0));
      it.UserID = static_cast<std::uint64_t>(sqlite3_column_int64(page_, 1));
      it.TasksID = static_cast<std::uint64_t>(sqlite3_column_int64(page_, 2));
      it.FilePath = Text(page_, 3);
      it.FileSize = sqlite3_column_int64(page_, 4);
      it.ItemType = static_cast<std::uint8_t>(sqlite3_column_int(page_, 5));
      it.Title = Text(page_, 6);
      it.Desc = Text(page_, 7);
      it.Cover = Text(page_, 8);
      it.Goods = Text(page_, 9);
      it.Tags = Text(page_, 10);
      it.Status = static_cast<std::uint8_t>(sqlite3_column_int(page_, 11));
      it.Err = Text(page_, 12);
      it.TagsTopicsMin = static_cast<std::uint32_t>(sqlite3_column_int(page_, 13));
      it.TagsTopicsMax = static_cast<std::uint32_t>(sqlite3_column_int(page_, 14));
      it.TagsTopicsReal = static_cast<std::uint32_t>(sqlite3_column_int(page_, 15));
      it.StartAt = sqlite3_column_int64(page_, 16);
      it.EndAt = sqlite3_column_int64(page_, 17);
      it.CrontabAt = sqlite3_column_int64(page_, 18);
      it.BgMusic = Text(page_, 19);
      it.IsTransport = static_cast<std::uint8_t>(sqlite3_column_int(page_, 20));
      it.PublishID = Text(page_, 21);
      it.ExtraData = Text(page_, 22);
      it.CreatedAt = sqlite3_column_int64(page_, 23);
      it.UpdatedAt = sqlite3_column_int64(page_, 24);
    }
    sqlite3_reset(page_);
    sqlite3_bind_int64(task_, 1, static_cast<sqlite3_int64>(taskID));
    if (sqlite3_step(task_) == SQLITE_ROW) {
      p.task.ID = static_cast<std::uint64_t>(sqlite3_column_int64(task_, 0));
      p.task.Title = Text(task_, 1);
      p.task.UserID = static_cast<std::uint64_t>(sqlite3_column_int64(task_, 2));
      p.task.MediaAccountID = static_cast<std::uint64_t>(sqlite3_column_int64(task_, 3));
      p.task.MediaType = Text(task_, 4);
      p.task.ExecPath = Text(task_, 5);
      int n = sqlite3_column_count(task_);
      // Reading these columns makes this path pay for them as the repository does, and adding them
      // to a member gives the values a use.
      for (int i = 6; i < n; ++i) sink_ += sqlite3_column_int64(task_, i);  // the remaining numeric columns
    }
    sqlite3_reset(task_);
    sqlite3_bind_int64(account_, 1, static_cast<sqlite3_int64>(p.task.MediaAccountID));
    if (sqlite3_step(account_) == SQLITE_ROW) {
      p.task.MediaAccount.ID = static_cast<std::uint64_t>(sqlite3_column_int64(account_, 0));
      p.task.MediaAccount.UniqueID = Text(account_, 1);
      int n = sqlite3_column_count(account_);
      // Each column overwrites the one before, because the aim is to pay for reading and copying
      // the text. The final Remark carries no meaning; main compares the account's ID.
      for (int i = 2; i < n; ++i) p.task.MediaAccount.Remark = Text(account_, i);
    }
    sqlite3_reset(account_);
    return p;
  }

 private:
  // Copies the text, because SQLite's pointer lasts only until the statement moves on. The byte
  // count is asked for after the text, since fetching the text may convert the value. NULL becomes
  // an empty string.
  static std::string Text(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string();
  }
  // Exits on an error such as a missing table, so the schema must be migrated before a HandWritten
  // is constructed.
  void Prepare(sqlite3_stmt** st, const std::string& sql) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db_));
      std::exit(1);
    }
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *count_ = nullptr, *page_ = nullptr, *task_ = nullptr, *account_ = nullptr;
  std::int64_t sink_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int items = argc > 1 ? std::atoi(argv[1]) : 1000000;
  int tasks = argc > 2 ? std::atoi(argv[2]) : 10000;
  // The random suffix keeps this run away from the files of another.
  auto dir =
      std::filesystem::temp_directory_path() / ("vorelink-storage-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "vorelink.db").string();
  // Sets the process-wide database. ByRepository constructs its repositories without passing a
  // handle, so this has to come first. Silent logging keeps log output out of the timings.
  Check(orm::SetSqliteDB(path, orm::LogLevel::Silent), "open");
  auto db = orm::GetDb();

  auto t0 = Clock::now();
  Check(migrates::RunMigrations(db), "migrate");
  double migrateMs = Ms(Clock::now() - t0);

  t0 = Clock::now();
  BuildData(db, tasks, items);
  double buildMs = Ms(Clock::now() - t0);

  // Constructed after the migration and the commit: preparing needs the tables, and this
  // connection sees committed rows.
  HandWritten hand(path);
  constexpr int kRounds = 2000;
  std::mt19937 rng(11);
  std::vector<std::pair<std::uint64_t, int>> pages;
  // Chosen in advance so that both paths read identical pages and random numbers stay out of the
  // timing. Offsets are 0, 20 or 40, the first three pages of a task.
  for (int i = 0; i < kRounds; ++i) pages.emplace_back(1 + rng() % static_cast<unsigned>(tasks), 20 * (rng() % 3));
  // Warm both paths, and check they read the same page.
  for (int i = 0; i < 50; ++i) {
    auto a = ByRepository(pages[i].first, pages[i].second);
    auto b = hand.Run(pages[i].first, pages[i].second);
    // Sizes are compared before the last items are, so back() is not called on an empty list.
    // ExtraData sits near the end of the column list, which makes it a good probe for shifted
    // column positions.
    if (a.total != b.total || a.items.size() != b.items.size() ||
        (!a.items.empty() && a.items.back().ExtraData != b.items.back().ExtraData) ||
        a.task.MediaAccount.ID != b.task.MediaAccount.ID) {
      std::fprintf(stderr, "repository and hand-written pages differ\n");
      return 1;
    }
  }
  // Interleave the two in blocks so that drift on a shared machine hits both alike.
  Clock::duration repoTime{}, handTime{};
  std::size_t sink = 0;
  // 2000 rounds make 20 blocks of 100 for each path. kRounds has to stay a multiple of 100, or the
  // inner loops would run past the end of pages.
  for (int block = 0; block < kRounds; block += 100) {
    auto a = Clock::now();
    for (int i = block; i < block + 100; ++i) sink += ByRepository(pages[i].first, pages[i].second).items.size();
    // One reading ends the repository's span and starts the hand-written one, so no time falls
    // between them.
    auto b = Clock::now();
    for (int i = block; i < block + 100; ++i) sink += hand.Run(pages[i].first, pages[i].second).items.size();
    auto c = Clock::now();
    repoTime += b - a;
    handTime += c - b;
  }
  // Mean per page in microseconds: 400 ms over 2000 rounds gives 200.
  double repoUs = Ms(repoTime) * 1000.0 / kRounds;
  double handUs = Ms(handTime) * 1000.0 / kRounds;

  std::uintmax_t size = 0;
  // In write-ahead mode part of the data can still sit in the side files, so they are added in. A
  // file that does not exist sets the error code and is skipped.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    auto s = std::filesystem::file_size(path + suffix, ec);
    if (!ec) size += s;
  }
  std::printf("data: %d tasks, %d items (built in %.0f ms)\n", tasks, items, buildMs);
  std::printf("fresh migration: %.1f ms\n", migrateMs);
  std::printf("database size: %.1f MB\n", static_cast<double>(size) / 1024.0 / 1024.0);
  std::printf("page of 20 items (count + list + task with account), mean of %d:\n", kRounds);
  std::printf("  hand-written prepared statements: %8.1f us\n", handUs);
  std::printf("  repository:                       %8.1f us\n", repoUs);
  std::printf("  ratio repository / hand-written:  %8.2f x (goal <= 1.30)\n", repoUs / handUs);
  // Printing the sum gives the page reads a visible result, so they cannot be dropped as unused
  // work. It counts the item rows of both paths together.
  std::printf("(%zu rows read)\n", sink);

  // Lets go of the process-wide database before its directory is deleted.
  orm::ResetSqliteDB();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
