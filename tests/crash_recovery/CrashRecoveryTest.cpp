// The program killed in the middle of a publication and started again: the start-up repair
// puts the item and the task back in the queue with correct counters, no browser of the
// killed run survives, and the next run publishes the item.
//
// The program is the real build/vorelink in a temporary working directory; the cloud
// emulator and the DouYin simulator run in this process. The account is logged in through
// the simulator's QR page first (a visible window: the suite runs under Xvfb).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "CloudEmulator.h"
#include "config/Config.h"
#include "global/Ports.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "services/MediaAccountService.h"
#include "services/MediaReleaseTasksService.h"
#include "services/ServiceHooks.h"
#include "services/UserService.h"
#include "simulators/douyin/DouYinSimulator.h"
#include "support/Processes.h"

// Handed to posix_spawn so that the child sees the variables set here with setenv.
extern char** environ;

namespace vorelink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPhone = "13800000000";
constexpr const char* kPassword = "secret";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}


// Draws random ports until IsPortOpen accepts one. The port is not held afterwards, so it is
// passed straight to a Program.
int FreePort() {
  for (;;) {
    int port = global::GetRandomPort();
    if (global::IsPortOpen(port)) return port;
  }
}

template <typename F>
bool WaitUntil(F&& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last look after the limit, so a condition that came true during the final sleep still
  // counts. The wait can therefore run past the limit by a sleep and the time done() takes.
  return done();
}

// The program as a child process with its output in a file of the working directory.
class Program {
 public:
  // The directory given here only places the log. The child inherits the working directory of this
  // process, which SetUp has switched to the same place, and so finds the vorelink.json and
  // vorelink.db prepared there.
  Program(const fs::path& dir, int port, const std::string& logName) : log_(dir / logName) {
    const std::string exe = VORELINK_BINARY_DIR "/vorelink";
    std::vector<std::string> args = {exe, "-port", std::to_string(port)};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open: descriptor 1 must already be the log file when 2 is made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    ::setenv("VORELINK_NO_BROWSER", "1", 1);
    // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    // A failed ASSERT leaves the test early; this keeps the child from outliving it.
    if (pid_ > 0) Stop(SIGKILL);
  }
  std::string Output() const { return ReadFile(log_); }
  // Signals the child and then waits without a time limit until it has ended. Clearing pid_ keeps
  // the destructor from signalling a process that is already reaped.
  void Stop(int sig) {
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
};

struct Row {
  // The -1 marks a row that was not read, which a real status or counter of 0 could not be told
  // from.
  std::int64_t status = -1, success = -1, fail = -1, total = -1;
};

class CrashRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY"); !d || !*d) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ::setenv("VORELINK_PAGE_SLEEP_SCALE", "0.05", 1);
    std::random_device rd;
    oldDir_ = fs::current_path();
    dir_ = fs::temp_directory_path() / fmt::format("vorelink-crash-{}-{:x}", ::getpid(), rd());
    fs::create_directories(dir_ / "videos");
    // Must precede any Program, which takes its working directory from this process.
    fs::current_path(dir_);

    cloud_emulator::Options o;
    o.users = {{kPhone, kPassword}};
    cloud_ = std::make_unique<cloud_emulator::CloudEmulator>(o);
    ASSERT_TRUE(cloud_->Start().has_value());
    ASSERT_TRUE(sim_.Start());
    // Written after both servers have started, since their addresses are known only then. The same
    // file configures this process and the children.
    nlohmann::json cfg = {{"endpoints",
                           {{"cloud", cloud_->BaseUrl()},
                            {"douyin.creator", sim_.Origin()},
                            {"douyin.imageService", sim_.Origin()}}}};
    std::ofstream(dir_ / "vorelink.json") << cfg.dump();
    ASSERT_TRUE(config::LoadConfigFile((dir_ / "vorelink.json").string()).has_value());
    ASSERT_TRUE(orm::SetSqliteDB((dir_ / "vorelink.db").string(), orm::LogLevel::Silent));
    ASSERT_TRUE(migrates::RunMigrations(orm::GetDb()));
    auto user = services::NewUserServiceByOrm().Login(kPhone, kPassword);
    ASSERT_TRUE(user.has_value()) << user.error().Error();
    userID_ = user->ID;
    // The task form checks the account's login with the account service.
    services::InstallServiceHooks();
  }
  // gtest calls this after a skipped or failed SetUp too, hence the null check on cloud_ and the
  // error codes instead of exceptions. Background account work is awaited first, while the
  // simulator and database it may use still exist.
  void TearDown() override {
    services::WaitMediaAccountTasks();
    sim_.Stop();
    if (cloud_) cloud_->Stop();
    orm::ResetSqliteDB();
    config::ResetConfigFile();
    std::error_code ec;
    fs::current_path(oldDir_, ec);
    fs::remove_all(dir_, ec);
  }

  // A DouYin account logged in through the simulator's QR page.
  std::uint64_t LoggedInAccount() {
    auto qr = services::NewMediaAccountServiceByOrm().LoginQrNew(userID_, "DouYin", 0, 0);
    EXPECT_TRUE(qr.has_value());
    if (!qr) return 0;
    sim_.SimulateScan();
    bool done = WaitUntil([&] { return !media_release_comm::LoginWaitSelectsCheckSuccess(qr->ID).Err; }, 60s);
    EXPECT_TRUE(done) << "the QR login did not finish";
    // The account row is read below, so the background work of the login has to be finished first.
    services::WaitMediaAccountTasks();
    // Stays 0 when no account has its browser data yet, which the test takes as a failed login.
    std::uint64_t id = 0;
    (void)orm::GetDb().Query("SELECT id FROM media_account WHERE chrome_data_id > 0", {},
                             [&](const orm::Statement& st) { id = static_cast<std::uint64_t>(st.ColumnInt(0)); });
    return id;
  }

  std::uint64_t TaskOfTwoVideos(std::uint64_t accountID) {
    for (int i = 1; i <= 2; ++i) {
      // The files hold 2048 filler bytes, not real video.
      std::ofstream(dir_ / "videos" / fmt::format("{}@第{}条@测试.mp4", i, i)) << std::string(2048, 'v');
    }
    services::MediaReleaseTasksValidator form;
    form.Title = "崩溃恢复";
    form.MediaAccountID = accountID;
    form.ExecPath = (dir_ / "videos").string();
    // A time in the past makes the task due as soon as a program runs.
    form.StartAt = "2020-01-01 00:00:00";
    form.Interval = 1;
    form.IntervalMax = 1;
    form.IntervalNum = 1;
    form.TagsTopicsMin = 1;
    form.TagsTopicsMax = 1;
    model::MediaReleaseTasks task;
    auto saved = services::NewMediaReleaseTasksServiceByOrm().SaveByForm(form, userID_, task);
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().Error());
    return task.ID;
  }

  // Reads the database the child is working on, which is how the test follows the task from
  // outside the program.
  Row TaskRow(std::uint64_t id) {
    Row r;
    (void)orm::GetDb().Query(
        "SELECT status, success_count, fail_count, total_count FROM media_release_tasks WHERE id = ?",
        {static_cast<std::int64_t>(id)}, [&](const orm::Statement& st) {
          r = {st.ColumnInt(0), st.ColumnInt(1), st.ColumnInt(2), st.ColumnInt(3)};
        });
    return r;
  }
  // Sorted by id, so a position in the result stands for the same item each time: {1, 0} means the
  // first is running and the second still waiting.
  std::vector<std::int64_t> ItemStatuses(std::uint64_t taskID) {
    std::vector<std::int64_t> out;
    (void)orm::GetDb().Query("SELECT status FROM media_release_tasks_items WHERE tasks_id = ? ORDER BY id",
                             {static_cast<std::int64_t>(taskID)},
                             [&](const orm::Statement& st) { out.push_back(st.ColumnInt(0)); });
    return out;
  }

  std::unique_ptr<cloud_emulator::CloudEmulator> cloud_;
  simulators::douyin::DouYinSimulator sim_;
  fs::path oldDir_, dir_;
  std::uint64_t userID_ = 0;
};

TEST_F(CrashRecoveryTest, KilledMidPublicationResumesAfterRestart) {
  const auto accountID = LoggedInAccount();
  ASSERT_NE(accountID, 0u);
  const auto taskID = TaskOfTwoVideos(accountID);
  ASSERT_NE(taskID, 0u);
  ASSERT_EQ(TaskRow(taskID).total, 2);

  // The first upload hangs long enough to kill the program in the middle of it.
  auto slow = sim_.Options();
  // 120 s is twice the 60 s allowed below for the upload to appear, so the kill lands while it is
  // still hanging.
  slow.UploadDelayMs = 120000;
  sim_.SetOptions(slow);
  sim_.ClearRecords();
  {
    Program first(dir_, FreePort(), "first.log");
    ASSERT_TRUE(WaitUntil([&] { return sim_.Count("upload") > 0; }, 60s)) << first.Output();
    EXPECT_EQ(TaskRow(taskID).status, 1);
    EXPECT_EQ(ItemStatuses(taskID), (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(testing::ChromiumProcessesBelow(dir_), 1);
    // SIGKILL cannot be caught, so the program gets no chance to tidy its rows or close its
    // browser.
    first.Stop(SIGKILL);
  }
  EXPECT_TRUE(WaitUntil([&] { return testing::ChromiumProcessesBelow(dir_) == 0; }, 15s))
      << "a browser of the killed program survived";
  // With nothing published before the kill, the count of 2 at the end shows that each item went
  // out once, the interrupted one included.
  EXPECT_EQ(sim_.Count("publish"), 0u);

  // Default options take the upload delay away again, so the second run can finish.
  sim_.SetOptions({});
  Program second(dir_, FreePort(), "second.log");
  // Right after the start-up tasks the killed item is waiting again and the task with it;
  // the first runner tick comes a few seconds later.
  ASSERT_TRUE(WaitUntil([&] { return second.Output().find("执行启动前任务完成") != std::string::npos; }, 30s))
      << second.Output();
  auto repaired = TaskRow(taskID);
  EXPECT_EQ(repaired.status, 0);
  // The interrupted item must count neither as a success nor as a failure.
  EXPECT_EQ(repaired.success + repaired.fail, 0);
  EXPECT_EQ(ItemStatuses(taskID), (std::vector<std::int64_t>{0, 0}));

  ASSERT_TRUE(WaitUntil([&] { return TaskRow(taskID).status == 2; }, 120s)) << second.Output();
  auto done = TaskRow(taskID);
  EXPECT_EQ(done.success, 2);
  EXPECT_EQ(done.fail, 0);
  EXPECT_EQ(done.total, 2);
  EXPECT_EQ(ItemStatuses(taskID), (std::vector<std::int64_t>{2, 2}));
  EXPECT_EQ(sim_.Count("publish"), 2u);
  second.Stop(SIGINT);
  // Needs no polling, unlike after the SIGKILL: Stop has waited for an orderly exit, by which time
  // the browsers must be closed.
  EXPECT_EQ(testing::ChromiumProcessesBelow(dir_), 0);
}

}  // namespace
}  // namespace vorelink
