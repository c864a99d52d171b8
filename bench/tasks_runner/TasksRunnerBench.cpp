// Cost of one scheduler tick of the task runner with 10,000 tasks and 1,000,000 items in
// the database: a tick that finds nothing due, and a tick that takes a task and publishes
// one item through an adapter that answers at once (the browser is left out). Goal: a
// tick under 5 ms. The reference, measured in the same run, is one read of a task by its
// id. The pick query's plan is printed: it must search the user/status index.
//
// Run by hand: build-*/bench/tasks_runner/bench_tasks_runner [tasks] [items]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "global/TimeFormat.h"
#include "logs/Logs.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "services/MediaReleaseTasksService.h"
#include "services/SettingsService.h"
#include "services/UserService.h"

namespace fs = std::filesystem;
using namespace vorelink;

namespace {

class InstantPlatform : public media_release_comm::MediaReleasePlatform {
 public:
  sErr::Result<int> ClearVideo() override { return 0; }
  void Close() override {}
  sErr::Status DeleteVideo(std::string_view) override { return sErr::Ok(); }
  std::shared_ptr<browser_driver::ChromeDriver> GetChromeDpDriver() override { return nullptr; }
  std::string GetMediaType() const override { return "DouYin"; }
  media_release_comm::UserFields GetUserFields() const override { return {}; }
  sErr::Status LoginOK() override { return sErr::Ok(); }
  sErr::Result<media_release_comm::Qrcode> LoginQr() override { return media_release_comm::Qrcode{}; }
  void LoginSuccessAfter() override {}
  sErr::Status OpenVideoPage() override { return sErr::Ok(); }
  sErr::Status ReleaseContent(media_release_comm::ReleaseFile&) override { return sErr::Ok(); }
  sErr::Status WaitLogin(const global::Context&) override { return sErr::Ok(); }
};

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double median = 0, p90 = 0;
};
Stats Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 9 / 10]};
}

template <class R>
void Must(const R& st, const char* what) {
  if (!st) {
    std::fprintf(stderr, "%s: %s\n", what, st.error().Error().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long tasks = argc > 1 ? std::atol(argv[1]) : 10000;
  const long items = argc > 2 ? std::atol(argv[2]) : 1000000;
  std::string pattern = (fs::temp_directory_path() / "vorelink-bench-runner-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const auto oldDir = fs::current_path();
  fs::current_path(dir);
  logs::IsPrintLog = false;

  Must(orm::SetSqliteDB((dir / "bench.db").string(), orm::LogLevel::Silent), "open");
  auto db = orm::GetDb();
  Must(migrates::RunMigrations(db), "migrate");
  Must(services::SettingsService(db).ReloadSettings(), "settings");
  model::User user;
  user.Phone = "13800000000";
  user.Token = "bench-token";
  user.TokenStatus = 1;
  Must(services::UserService(db).Save(user), "user");
  Must(services::WriteUserTokenFile("bench-token"), "token file");
  std::ofstream(dir / "v.mp4") << "video";

  // All tasks belong to the logged-in user: complete ones, paused ones, and waiting ones
  // that are not due yet. Items are spread evenly over the tasks.
  const auto now = global::NowUnix();
  auto fill = std::chrono::steady_clock::now();
  auto tx = orm::Transaction::Begin(db);
  Must(tx, "begin");
  const auto& fillDb = tx->Tx();
  Must(fillDb.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
               "INSERT INTO media_release_tasks (title, user_id, media_account_id, media_type, exec_path, status, "
               "start_at, next_exec_at, total_count, created_at, updated_at) "
               "SELECT 'task' || i, ?, 1, 'DouYin', ?, CASE i % 10 WHEN 0 THEN 0 WHEN 1 THEN 3 ELSE 2 END, "
               "?, ? + 3600, ? / ?, ?, ? FROM n",
               {std::int64_t{tasks}, static_cast<std::int64_t>(user.ID), dir.string(), now - 3600, now,
                std::int64_t{items}, std::int64_t{tasks}, now, now})
           ,
       "tasks");
  Must(fillDb.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
               "INSERT INTO media_release_tasks_items (user_id, tasks_id, file_path, file_size, title, status, "
               "created_at, updated_at) "
               "SELECT ?, (i - 1) % ? + 1, ?, 5, 'item' || i, CASE WHEN i <= ? THEN 2 ELSE 0 END, ?, ? FROM n",
               {std::int64_t{items}, static_cast<std::int64_t>(user.ID), std::int64_t{tasks},
                (dir / "v.mp4").string(), std::int64_t{items / 2}, now, now})
           ,
       "items");
  Must(tx->Commit(), "commit");
  Must(db.ExecScript("ANALYZE"), "analyze");
  model::MediaAccount account;
  account.UserID = user.ID;
  account.MediaType = "DouYin";
  account.MediaUniqueID = "bench";
  account.ChromeDataID = 1;
  Must(repositories::MediaAccountRepoGorm(db).Create(account), "account");
  std::printf("database: %ld tasks, %ld items, filled in %.1f s\n", tasks, items,
              Ms(std::chrono::steady_clock::now() - fill) / 1000);

  // The pick query and its plan.
  auto where = services::MediaReleaseTasksService::DueTasksWhere(user.ID, now);
  repositories::MediaReleaseTasksRepoGorm repo(db);
  auto q = repo.GetSearchWhereTx(where);
  q.Limit(1);
  std::string sql = "SELECT * FROM \"media_release_tasks\"" + q.WhereSql() + q.TailSql();
  std::printf("pick query: %s\nplan:\n", sql.c_str());
  (void)db.Query("EXPLAIN QUERY PLAN " + sql, q.Args(),
                 [](const orm::Statement& st) { std::printf("  %s\n", st.ColumnText(3).c_str()); });

  services::MediaReleaseTasksService svc(db);
  svc.SetPlatformFactory([](model::MediaAccount&)
                             -> sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> {
    return std::make_unique<InstantPlatform>();
  });

  constexpr int kRuns = 200;
  std::vector<double> reference, commit, idle, take;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    (void)repo.GetByID(static_cast<std::uint64_t>(1 + i % tasks));
    reference.push_back(Ms(std::chrono::steady_clock::now() - t0));
  }
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    (void)db.Exec("UPDATE media_release_tasks SET updated_at = ? WHERE id = ?", {now + i, std::int64_t{1}});
    commit.push_back(Ms(std::chrono::steady_clock::now() - t0));
  }
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    svc.RunCron();
    idle.push_back(Ms(std::chrono::steady_clock::now() - t0));
  }
  for (int i = 0; i < kRuns; ++i) {
    // One waiting task (of those ending in 0) becomes due; it publishes one item.
    std::int64_t id = 10 * (i % (tasks / 10)) + 10;
    Must(db.Exec("UPDATE media_release_tasks SET next_exec_at = 0, status = 0 WHERE id = ?", {id})
             ,
         "due");
    auto t0 = std::chrono::steady_clock::now();
    svc.RunCron();
    take.push_back(Ms(std::chrono::steady_clock::now() - t0));
  }
  std::int64_t published = 0;
  (void)db.Query("SELECT count(*) FROM media_release_tasks WHERE success_count > 0", {},
                 [&](const orm::Statement& st) { published = st.ColumnInt(0); });

  auto ref = Summary(reference), c = Summary(commit), a = Summary(idle), b = Summary(take);
  std::printf("reference (task by id):        median %.3f ms\n", ref.median);
  std::printf("reference (one-row commit):    median %.3f ms\n", c.median);
  std::printf("tick, nothing due:             median %.3f ms, p90 %.3f ms, %.1fx reference\n", a.median, a.p90,
              a.median / ref.median);
  // Taking a task writes four times (take-over, item running, item outcome, task saved),
  // each a durable commit of its own.
  std::printf("tick taking a task (no browser): median %.3f ms, p90 %.3f ms, %.1f one-row commits (%lld tasks ran)\n",
              b.median, b.p90, b.median / c.median, static_cast<long long>(published));
  std::printf("goal: tick < 5 ms: nothing due %s, taking a task %s\n", a.median < 5 ? "met" : "NOT met",
              b.median < 5 ? "met" : "NOT met");

  orm::ResetSqliteDB();
  fs::current_path(oldDir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
