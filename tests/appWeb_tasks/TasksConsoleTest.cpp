// The release task and item console over real HTTP: the whole application on a loopback
// port, logged in through the cloud emulator, with accounts, tasks and items seeded in the
// database and the account login check trusting stored session records.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "appWeb/App.h"
#include "appWeb/core/Ctx.h"
#include "config/Config.h"
#include "global/XmlScanner.h"
#include "global/ZipReader.h"
#include "global/ZipWriter.h"
#include "global/TimeOfDay.h"
#include "orm/Db.h"
#include "services/MediaReleaseTasksService.h"
#include "services/SettingsService.h"
#include "services/TaskFolderScan.h"
#include "services/UserService.h"
#include "support/Console.h"
#include "support/TaskRecords.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace vorelink;
using nlohmann::json;
using taskstest::SeedAccount;
using taskstest::SeedItem;
using taskstest::SeedTask;

// Owner id for the seeded rows that belong to somebody else. The tests rely on it differing from
// userID_, the id of the logged-in user.
constexpr std::uint64_t kOtherUser = 424242;

// The texts of row 1 of the first worksheet of an .xlsx file.
std::vector<std::string> HeaderRow(const std::string& path) {
  auto zip = global::ZipReader::OpenFile(path, {64 << 20, "too large"});
  // A file that can't be opened gives an empty row, so the caller's comparison with the wanted
  // titles fails instead of crashing here.
  if (!zip) return {};
  auto readPart = [&zip](const char* name) {
    const auto* entry = zip->Find(name);
    // A part that is absent or can't be read counts as empty text. A workbook without a shared
    // string table therefore leaves the string list empty and still gets its cells read.
    return entry ? zip->Read(*entry).value_or("") : std::string();
  };
  // Each element's text under the elements of the given names, in document order.
  auto texts = [](const std::string& xml, std::string_view item, std::string_view stopAfter) {
    std::vector<std::pair<std::string, std::string>> out;  // (type attribute, text)
    global::XmlScanner scanner(xml);
    for (auto token = scanner.Next(); token != global::XmlScanner::Token::End && token != global::XmlScanner::Token::Error;
         token = scanner.Next()) {
      // Each opening tag named item starts a new entry, and its "t" attribute is kept as the type,
      // or "" when it has none.
      if (token == global::XmlScanner::Token::Open && scanner.Name() == item) out.emplace_back(scanner.Attr("t").value_or(""), "");
      // Text goes to the latest entry, so a string split over several runs inside one "si" is
      // joined again. Text before the first item has no entry to go to and is dropped.
      if (token == global::XmlScanner::Token::Text && !out.empty()) scanner.AppendText(out.back().second);
      // Stopping at the first closing stopAfter tag is what limits the cells to row 1: with "row"
      // the scan ends before the second row begins. With "sst" it runs through the whole string
      // table.
      if (token == global::XmlScanner::Token::Close && scanner.Name() == stopAfter) break;
    }
    return out;
  };
  std::vector<std::string> strings;
  // Every "si" adds an entry, even one without text, so a position in this vector equals the index
  // that cells use to refer to a shared string.
  for (auto& [_, text] : texts(readPart("xl/sharedStrings.xml"), "si", "sst")) strings.push_back(text);
  std::vector<std::string> out;
  for (auto& [type, v] : texts(readPart("xl/worksheets/sheet1.xml"), "c", "row")) {
    // A cell of type "s" holds an index into the shared strings and not its own text: with t="s"
    // and the value 2, the title is strings[2]. Other cells carry their text directly.
    if (type == "s") {
      auto i = std::stoul(v);
      // An index past the end of the table becomes an empty title, which keeps the column
      // positions intact and shows up as a mismatch in the caller.
      out.push_back(i < strings.size() ? strings[i] : "");
    } else {
      out.push_back(v);
    }
  }
  return out;
}

// Each test gets its own console server, logged-in user and folder of videos. Tests seed rows
// straight into the database, act through HTTP, then check both the JSON answer and the stored
// rows, since an answer alone doesn't prove that nothing was changed.
class TasksConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // The login checker is installed through the start callback. With it, the outcome of a login
    // check follows the flag that a test passes to SeedAccount.
    ASSERT_TRUE(console_.Start(json::object(), [](appWeb::App&) { taskstest::InstallSessionRecordLoginChecker(); }))
        << "the console did not start";
    client_ = &console_.Client();
    client_->set_url_encode(false);  // the paths below are encoded already
    auto login = console_.LogIn();
    ASSERT_EQ(login["Code"], 0) << login.dump();
    // The id is read back through the user service after the login, because the rows seeded as the
    // user's own must carry exactly the id the console filters by.
    auto user = services::NewUserServiceByOrm().GetUserByTokenFile();
    ASSERT_TRUE(user);
    userID_ = user->ID;
    ASSERT_NE(userID_, 0u);

    // A folder of two videos for the tasks that scan one.
    folder_ = work_.path() / "videos";
    // Tests depend on this folder holding exactly two videos: a saved or refreshed task is
    // expected to have two items, and the import template two data rows, with the "1@" file first.
    fs::create_directories(folder_);
    std::ofstream(folder_ / "1@第一条@描述一.mp4") << std::string(2048, 'a');
    std::ofstream(folder_ / "2@第二条@描述二.mp4") << std::string(4096, 'b');
  }
  void TearDown() override {
    // The checker was set through a free function and doesn't belong to the fixture, so it is
    // cleared explicitly here and can't carry over into a later test of the same process.
    services::SetDefaultMediaAccountLoginChecker(nullptr);
    console_.Stop();
  }
  json Get(const std::string& path) { return console_.Get(path); }
  // Gives the whole response, for tests that look at the status and headers as well as the body.
  httplib::Result Raw(const std::string& path) { return client_->Get(path); }
  std::string Page(const std::string& path) { return console_.Page(path).second; }
  json Post(const std::string& path, const std::string& body) { return console_.Post(path, body); }
  // Reads the task from the database, bypassing the console. A failed read gives a default task,
  // so tests that must tell a deleted row from a kept one compare the ID.
  static model::MediaReleaseTasks Stored(std::uint64_t id) {
    auto task = repositories::MediaReleaseTasksRepoGorm().GetByID(id);
    return task ? *task : model::MediaReleaseTasks{};
  }
  // Form for a new task (ID=0) on the two-video folder. The accounts argument is one id or several
  // joined by commas. The folder appears in its escaped form, which the spreadsheet test searches
  // for to put another path in its place.
  std::string TaskForm(const std::string& accounts) {
    return "ID=0&Title=&MediaAccountID_More=" + accounts + "&ExecPath=" + appWeb::QueryEscape(folder_.string()) +
           "&MediaAccountPartsTask=false&TagsTopicsMin=1&TagsTopicsMax=1&Interval=60&IntervalMax=120&IntervalNum=1"
           "&DayMax=&DayTime=&SuccessRemoveFile=0&FailItemReset=1&StartAt=&NextExecAt=";
  }

  // Declared before the console so that it is destroyed after it: members go in reverse order, and
  // the files in this directory outlive the server that reads them.
  vorelink::testing::WorkDir work_;
  vorelink::testing::ConsoleServer console_;
  // Borrowed from console_ and not owned, so it is usable only after SetUp has started the
  // console.
  httplib::Client* client_ = nullptr;
  fs::path folder_;
  std::uint64_t userID_ = 0;
};

TEST_F(TasksConsole, ListAndDetailShowOnlyTheUsersTasks) {
  auto mine = SeedAccount(userID_, "mine", true);
  auto theirs = SeedAccount(kOtherUser, "theirs", true);
  auto own = SeedTask(userID_, mine, "我的任务", model::kTaskStatusWait);
  auto foreign = SeedTask(kOtherUser, theirs, "别人的任务", model::kTaskStatusWait);

  // Asking for the other user's tasks in the query changes nothing.
  for (const std::string& query : std::vector<std::string>{"", "&UserID=" + std::to_string(kOtherUser)}) {
    auto list = Get("/mediaReleaseTasks/list?API=1" + query);
    ASSERT_EQ(list["Code"], 0) << list.dump();
    ASSERT_EQ(list["Data"]["Content"]["List"].size(), 1u) << query;
    EXPECT_EQ(list["Data"]["Content"]["List"][0]["ID"], own.ID);
    EXPECT_EQ(list["Data"]["Content"]["List"][0]["MediaAccount"]["MediaNickName"], "mine");
    // The total is checked beside the rows, because a count taken without the user filter would
    // say 2 while the list still showed one task.
    EXPECT_EQ(list["Data"]["Page"]["Total"], 1);
  }

  EXPECT_EQ(Get("/mediaReleaseTasks/item?API=1&ID=" + std::to_string(own.ID))["Data"]["Item"]["Title"], "我的任务");
  // A foreign id, zero and an id that was never seeded must get the same answer, so the reply
  // doesn't reveal that another user's task exists.
  for (auto id : {foreign.ID, std::uint64_t{0}, std::uint64_t{99999}}) {
    auto answer = Get("/mediaReleaseTasks/item?API=1&ID=" + std::to_string(id));
    EXPECT_EQ(answer["Code"], 1) << id;
    EXPECT_EQ(answer["Msg"], "数据未找到") << id;
  }
  // The page of a foreign task is the empty form for a new task, offering only own accounts.
  auto page = Page("/mediaReleaseTasks/item?ID=" + std::to_string(foreign.ID));
  EXPECT_EQ(page.find("别人的任务"), std::string::npos);
  // The hidden ID must be 0 and not the requested one. Saving this form then means creating a
  // task, never writing to the foreign one.
  EXPECT_NE(page.find(R"(name="ID" value="0")"), std::string::npos);
  EXPECT_NE(page.find("MediaAccountID_More"), std::string::npos);
  EXPECT_NE(page.find("/static/views/js/mediaReleaseTasks/item.js"), std::string::npos);
  EXPECT_NE(page.find("/static/views/js/formComponents/form.common.js"), std::string::npos);
  // The account choices carry the account id in data-value, so these two lines show that the own
  // account is offered and the foreign one is not.
  EXPECT_NE(page.find(R"(data-value=")" + std::to_string(mine.ID) + "\""), std::string::npos);
  EXPECT_EQ(page.find(R"(data-value=")" + std::to_string(theirs.ID) + "\""), std::string::npos);

  // The user's own task renders with its account select and the read-only extras.
  auto own_page = Page("/mediaReleaseTasks/item?form-disabled=1&ID=" + std::to_string(own.ID));
  EXPECT_NE(own_page.find("我的任务"), std::string::npos);
  EXPECT_NE(own_page.find(R"(name="MediaAccountID")"), std::string::npos);
  EXPECT_NE(own_page.find("重试次数"), std::string::npos);
  EXPECT_NE(Page("/mediaReleaseTasks/list").find("我的任务"), std::string::npos);
}

TEST_F(TasksConsole, ChangesToForeignTasksAreRefused) {
  auto theirs = SeedAccount(kOtherUser, "theirs", true);
  // A completed task with a failed item is a state in which the owner's reset succeeds, as the
  // reset test below shows. The refusal here therefore comes from the ownership and not from the
  // task's state.
  auto foreign = SeedTask(kOtherUser, theirs, "别人的任务", model::kTaskStatusComplete, folder_.string());
  SeedItem(foreign, "失败一条", model::kItemStatusFail);
  auto id = std::to_string(foreign.ID);

  // Foreign, zero, missing and non-numeric ids must all end in the same refusal. The literals are
  // wrapped in std::string because the braced list needs a single element type.
  for (const auto& body : {"ID=" + id, std::string("ID=0"), std::string(""), std::string("ID=abc")}) {
    auto reset = Post("/mediaReleaseTasks/reset", body);
    EXPECT_EQ(reset, json::parse(R"({"Code":1,"Msg":"不是一个有效的任务","Data":null})")) << body;
  }
  EXPECT_EQ(Post("/mediaReleaseTasks/refresh", "ID=" + id)["Msg"], "无效的任务");
  auto stop = Post("/mediaReleaseTasks/stopStart", "ID=" + id);
  EXPECT_EQ(stop["Code"], 1);
  auto del = Post("/mediaReleaseTasks/delete", "ID=" + id);
  EXPECT_EQ(del["Code"], 1);
  EXPECT_NE(del["Msg"].get<std::string>().find("别人的任务"), std::string::npos) << del.dump();

  auto stored = Stored(foreign.ID);
  EXPECT_EQ(stored.ID, foreign.ID);
  // A reset that got through would have turned Complete into Wait, so the unchanged status shows
  // that the refusals had no effect on the row.
  EXPECT_EQ(stored.Status, model::kTaskStatusComplete);

  // Saving with the id of a foreign task or a foreign account changes nothing either.
  auto edit = Post("/mediaReleaseTasks/edit", "ID=" + id + "&MediaAccountID=" + std::to_string(theirs.ID) +
                                                  "&ExecPath=" + appWeb::QueryEscape(folder_.string()));
  EXPECT_EQ(edit["Code"], 1) << edit.dump();
  EXPECT_EQ(Stored(foreign.ID).UserID, kOtherUser);
}

// Delete and stopStart take several ids joined by commas and handle them one by one. Code is 1
// when none of them was changed and 0 as soon as one was, while Msg carries the refusals in both
// cases. Code 0 alone therefore doesn't mean that every id was handled.
TEST_F(TasksConsole, CountedAnswersOfDeleteAndPauseResume) {
  auto mine = SeedAccount(userID_, "mine", true);
  auto done = SeedTask(userID_, mine, "已完成任务", model::kTaskStatusComplete);
  auto waiting = SeedTask(userID_, mine, "等待任务", model::kTaskStatusWait);
  auto running = SeedTask(userID_, mine, "运行任务", model::kTaskStatusIng);
  auto spare = SeedTask(userID_, mine, "可删任务", model::kTaskStatusWait);

  // Only refusals: a failure naming the task and its state.
  auto only = Post("/mediaReleaseTasks/stopStart", "ID=" + std::to_string(done.ID));
  EXPECT_EQ(only["Code"], 1);
  EXPECT_EQ(only["Msg"], "不能修改任务【已完成任务】已完成状态");
  // A refusal beside a change: success carrying the refusal, and the change is made.
  auto mixed = Post("/mediaReleaseTasks/stopStart", fmt::format("ID={},{}", done.ID, waiting.ID));
  EXPECT_EQ(mixed["Code"], 0);
  EXPECT_EQ(mixed["Msg"], "不能修改任务【已完成任务】已完成状态");
  // stopStart is a toggle: the same request turns Wait into UserStop here and back into Wait
  // below.
  EXPECT_EQ(Stored(waiting.ID).Status, model::kTaskStatusUserStop);
  // Everything changed: plain success; the paused task runs again.
  auto resume = Post("/mediaReleaseTasks/stopStart", fmt::format("ID={}", waiting.ID));
  EXPECT_EQ(resume["Code"], 0);
  EXPECT_EQ(resume["Msg"], "操作成功");
  EXPECT_EQ(Stored(waiting.ID).Status, model::kTaskStatusWait);

  auto del = Post("/mediaReleaseTasks/delete", fmt::format("ID={},{}", spare.ID, running.ID));
  EXPECT_EQ(del["Code"], 0);
  EXPECT_EQ(del["Msg"], "运行中的任务【运行任务】不能被删除");
  // The spare task is gone although the running task in the same request was refused, so one
  // refusal doesn't undo the other deletions.
  EXPECT_EQ(Stored(spare.ID).ID, 0u);
  EXPECT_EQ(Stored(running.ID).ID, running.ID);
  auto none = Post("/mediaReleaseTasks/delete", fmt::format("ID={}", running.ID));
  EXPECT_EQ(none["Code"], 1);
  EXPECT_EQ(none["Msg"], "运行中的任务【运行任务】不能被删除");
  // This task was paused and resumed above, so it is waiting again and can be deleted without a
  // refusal.
  EXPECT_EQ(Post("/mediaReleaseTasks/delete", fmt::format("ID={}", waiting.ID))["Msg"], "操作成功");
}

TEST_F(TasksConsole, SaveOffersTheLoginOfAnExpiredAccount) {
  auto fresh = SeedAccount(userID_, "fresh", true);
  // The third argument decides whether the account's login counts as valid, and false makes this
  // the expired one.
  auto expired = SeedAccount(userID_, "expired", false);

  // One account, or the expired one among several: the login offer, and nothing saved.
  for (const auto& accounts : {std::to_string(expired.ID), fmt::format("{},{}", fresh.ID, expired.ID)}) {
    auto answer = Post("/mediaReleaseTasks/edit", TaskForm(accounts));
    EXPECT_EQ(answer["Code"], 1) << accounts;
    EXPECT_EQ(answer["Msg"], "该媒体账户登录已失效");
    // The doubled braces are fmt's escapes for literal ones, so only the pair after "ID=" is
    // filled in. The offer must name the expired account even when the valid one comes first in
    // the list.
    EXPECT_EQ(answer["Data"]["_open_url"],
              json::parse(fmt::format(R"({{"Content":"/mediaAccount/item?ReloadSelf=true&ID={}","Title":"账户登录",)"
                                      R"("Width":"70%","Height":"80%","Type":""}})",
                                      expired.ID)));
  }
  // The same check for the form with a single MediaAccountID field in place of the
  // MediaAccountID_More list.
  auto single = Post("/mediaReleaseTasks/edit",
                     "ID=0&MediaAccountID=" + std::to_string(expired.ID) + "&ExecPath=" +
                         appWeb::QueryEscape(folder_.string()) + "&Interval=60&IntervalMax=120");
  EXPECT_EQ(single["Data"]["_open_url"]["Content"], "/mediaAccount/item?ReloadSelf=true&ID=" + std::to_string(expired.ID));
  // The list is still empty after the mixed request too, so no task is created for the valid
  // account when another one in the same request has expired.
  EXPECT_EQ(Get("/mediaReleaseTasks/list?API=1")["Data"]["Content"]["List"].size(), 0u);

  // Other failures carry no login offer.
  auto foreignAccount = SeedAccount(kOtherUser, "theirs", true);
  auto refused = Post("/mediaReleaseTasks/edit", TaskForm(std::to_string(foreignAccount.ID)));
  EXPECT_EQ(refused["Code"], 1);
  EXPECT_TRUE(refused["Data"].is_null()) << refused.dump();

  auto saved = Post("/mediaReleaseTasks/edit", TaskForm(std::to_string(fresh.ID)));
  ASSERT_EQ(saved["Code"], 0) << saved.dump();
  // With only the valid account the same form is accepted. TotalCount is 2 because saving scans
  // the folder and finds its two videos.
  EXPECT_EQ(saved["Data"]["MediaAccountID"], fresh.ID);
  EXPECT_EQ(saved["Data"]["TotalCount"], 2);
  EXPECT_EQ(saved["Data"]["FailItemReset"], 1);
}

TEST_F(TasksConsole, ImportTemplateDownloadAndItsErrors) {
  // The date uses slashes where the accepted form further down is "2024-01-02 08:00:00". The
  // failure arrives as a page with status 200, so the status can't be used to detect it.
  auto bad = Raw("/mediaReleaseTasks/importTemplate?CrontabAt=2024/01/02");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 200);
  EXPECT_NE(bad->body.find("无效的时间格式："), std::string::npos) << bad->body.substr(0, 300);
  EXPECT_NE(bad->body.find("点击返回"), std::string::npos) << "the error page, not an envelope";
  auto missing = Raw("/mediaReleaseTasks/importTemplate?Path=" + appWeb::QueryEscape((work_.path() / "nope").string()));
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->body.find("点击返回"), std::string::npos);
  // The client returns "" for a header that isn't there. A failed download must not have this one,
  // or the browser would save the error page as a file.
  EXPECT_EQ(missing->get_header_value("Content-Disposition"), "");

  // The spaces around the path are deliberate: the route must trim them, or the folder would not
  // be found.
  auto ok = Raw("/mediaReleaseTasks/importTemplate?Path=" + appWeb::QueryEscape(" " + folder_.string() + " ") +
                "&CrontabAt=" + appWeb::QueryEscape("2024-01-02 08:00:00"));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200);
  ASSERT_EQ(ok->get_header_value("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
      << ok->body.substr(0, 2000);
  EXPECT_EQ(ok->get_header_value("Content-Disposition"), "attachment; filename=\"Vorelink任务导入模板.xlsx\"");
  // The count is checked on its own because get_header_value returns a single value and would hide
  // a Content-Length that was sent twice.
  EXPECT_EQ(ok->get_header_value_count("Content-Length"), 1u);
  EXPECT_EQ(ok->get_header_value("Content-Length"), std::to_string(ok->body.size()));

  auto file = work_.path() / "template.xlsx";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back below.
  std::ofstream(file, std::ios::binary) << ok->body;
  std::vector<std::string> want;
  for (const auto& [column, title] : services::ImportTemplateTitles()) want.push_back(title);
  EXPECT_EQ(want.size(), 14u);
  // HeaderRow reads the titles from the XML itself, since the rows from ParseXLSX use the titles
  // as keys and leave out the header row. The comparison covers the order of the columns too.
  EXPECT_EQ(HeaderRow(file.string()), want);
  auto rows = global::ParseXLSX(file.string());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["文件路径"], (folder_ / "1@第一条@描述一.mp4").string());
  EXPECT_EQ((*rows)[1]["定时发布"], "2024-01-02 08:00:00");
}

TEST_F(TasksConsole, ItemListFiltersByCompletionDate) {
  auto mine = SeedAccount(userID_, "mine", true);
  auto task = SeedTask(userID_, mine, "任务", model::kTaskStatusComplete);
  auto midnight = global::Str2Time("2006-01-02", "2024-01-02");
  ASSERT_TRUE(midnight);
  // The three completion times surround the limit: one second before midnight, midnight itself and
  // one hour after it. An off-by-one in either comparison changes which ids come back.
  auto before = SeedItem(task, "前一天", model::kItemStatusSuccess, *midnight - 1);
  auto atMidnight = SeedItem(task, "零点", model::kItemStatusSuccess, *midnight);
  auto later = SeedItem(task, "当天", model::kItemStatusSuccess, *midnight + 3600);
  auto theirs = SeedAccount(kOtherUser, "theirs", true);
  auto foreignTask = SeedTask(kOtherUser, theirs, "别人的任务", model::kTaskStatusWait);
  SeedItem(foreignTask, "别人的", model::kItemStatusWait);

  // Returns the ids in the order the list gives them, and the comparison below is sensitive to
  // that order. A null list yields no ids.
  auto ids = [&](const std::string& query) {
    std::vector<std::uint64_t> out;
    auto answer = Get("/mediaReleaseTasksItems/list?API=1&" + query);
    for (const auto& item : answer["Data"]["Content"]["List"]) out.push_back(item["ID"]);
    return out;
  };
  auto t = "TaskID=" + std::to_string(task.ID);
  struct Case {
    std::string query;
    std::vector<std::uint64_t> want;
  };
  // Both limits include their own second, and a bare date means the midnight that starts the day.
  // EndAtElt=2024-01-02 thus keeps the item at 00:00:00 but drops the one at 01:00, and using the
  // same date for both limits leaves only the midnight item. A foreign, zero or non-numeric TaskID
  // gives an empty list.
  const std::vector<Case> cases = {
      {t, {before.ID, atMidnight.ID, later.ID}},
      {t + "&EndAtEgt=2024-01-02", {atMidnight.ID, later.ID}},
      {t + "&EndAtElt=2024-01-02", {before.ID, atMidnight.ID}},
      {t + "&EndAtEgt=2024-01-02&EndAtElt=2024-01-02", {atMidnight.ID}},
      {t + "&EndAtEgt=" + std::to_string(*midnight + 1), {later.ID}},  // already seconds: as given
      {"TaskID=" + std::to_string(foreignTask.ID), {}},
      {"TaskID=0", {}},
      {"TaskID=abc", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.want) << c.query;

  // The page keeps the typed date in its links and search form.
  auto page = Page("/mediaReleaseTasksItems/list?" + t + "&EndAtEgt=2024-01-02");
  EXPECT_NE(page.find("当天"), std::string::npos);
  // The item from the day before is missing from the page, so the filter applies to the rendered
  // page as well as to the JSON list.
  EXPECT_EQ(page.find("前一天"), std::string::npos);
  EXPECT_NE(page.find(R"(name="TaskID" value=")" + std::to_string(task.ID) + "\""), std::string::npos);
}

TEST_F(TasksConsole, ItemEditDeleteAndDetailStayWithinOwnTasks) {
  auto mine = SeedAccount(userID_, "mine", true);
  auto task = SeedTask(userID_, mine, "任务", model::kTaskStatusWait);
  auto waiting = SeedItem(task, "等待", model::kItemStatusWait);
  auto running = SeedItem(task, "执行中", model::kItemStatusIng);
  auto theirs = SeedAccount(kOtherUser, "theirs", true);
  auto foreignTask = SeedTask(kOtherUser, theirs, "别人的任务", model::kTaskStatusWait);
  auto foreignItem = SeedItem(foreignTask, "别人的", model::kItemStatusWait);

  EXPECT_EQ(Get("/mediaReleaseTasksItems/item?API=1&ID=" + std::to_string(waiting.ID))["Data"]["Item"]["Title"], "等待");
  EXPECT_EQ(Get("/mediaReleaseTasksItems/item?API=1&ID=" + std::to_string(foreignItem.ID))["Msg"], "数据未找到");
  EXPECT_EQ(Page("/mediaReleaseTasksItems/item?ID=" + std::to_string(foreignItem.ID)).find("别人的"), std::string::npos);
  EXPECT_NE(Page("/mediaReleaseTasksItems/item?ID=" + std::to_string(waiting.ID)).find(R"(value="等待")"),
            std::string::npos);

  struct Case {
    std::string body;
    int code;
    std::string msg;
  };
  const auto own = std::to_string(task.ID), other = std::to_string(foreignTask.ID);
  // With ID=0 it is the foreign task that is refused. With the id of a foreign item the answer is
  // about the ID, whether TaskID names the foreign task or the user's own, so an own TaskID
  // doesn't open the way to somebody else's item.
  const std::vector<Case> edits = {
      {"TaskID=" + other + "&ID=0&Title=x&FilePath=/a.mp4&Cover=/a.jpg&Desc=d&Tags=t", 1, "不是一个有效的任务"},
      {"TaskID=" + other + "&ID=" + std::to_string(foreignItem.ID) + "&Title=x&FilePath=/a.mp4&Cover=/a.jpg&Desc=d&Tags=t", 1, "无效的ID"},
      {"TaskID=" + own + "&ID=" + std::to_string(foreignItem.ID) + "&Title=x&FilePath=/a.mp4&Cover=/a.jpg&Desc=d&Tags=t", 1, "无效的ID"},
      {"TaskID=" + own + "&ID=" + std::to_string(waiting.ID) + "&Title=改过&FilePath=/a.mp4&Cover=/b.jpg&Desc=d&Tags=t",
       0, "操作成功"},
  };
  for (const auto& c : edits) {
    auto answer = Post("/mediaReleaseTasksItems/edit", c.body);
    EXPECT_EQ(answer["Code"], c.code) << c.body << " " << answer.dump();
    EXPECT_EQ(answer["Msg"], c.msg) << c.body;
  }
  auto stored = repositories::MediaReleaseTasksItemsRepoGorm().GetByID(foreignItem.ID);
  EXPECT_EQ(stored->Title, "别人的");
  auto edited = repositories::MediaReleaseTasksItemsRepoGorm().GetByID(waiting.ID);
  EXPECT_EQ(edited->Title, "改过");
  EXPECT_EQ(edited->Cover, "/b.jpg");

  // Zero or no ID counts as success with nothing deleted, while a foreign id and an unknown one
  // share one refusal. The cases run in order against the same rows, and only the last one removes
  // an item.
  const std::vector<Case> deletes = {
      {"ID=0", 0, "操作成功"},
      {"", 0, "操作成功"},
      {"ID=" + std::to_string(foreignItem.ID), 1, "无效的数据"},
      {"ID=99999", 1, "无效的数据"},
      {"ID=" + std::to_string(running.ID), 1, "无法删除该队列"},
      {"ID=" + std::to_string(waiting.ID), 0, "操作成功"},
  };
  for (const auto& c : deletes) {
    auto answer = Post("/mediaReleaseTasksItems/delete", c.body);
    EXPECT_EQ(answer["Code"], c.code) << c.body << " " << answer.dump();
    EXPECT_EQ(answer["Msg"], c.msg) << c.body;
  }
  EXPECT_EQ(repositories::MediaReleaseTasksItemsRepoGorm().GetByID(foreignItem.ID)->ID, foreignItem.ID);
  // Looking up a deleted item still gives a value that can be dereferenced, and ID 0 marks it as
  // gone.
  EXPECT_EQ(repositories::MediaReleaseTasksItemsRepoGorm().GetByID(waiting.ID)->ID, 0u);
  // The task started with two items. The waiting one was deleted and the running one refused,
  // which leaves 1.
  EXPECT_EQ(Stored(task.ID).TotalCount, 1u) << "the task is recounted after a delete";
}

TEST_F(TasksConsole, ResetAndRefreshOfOwnTasks) {
  auto mine = SeedAccount(userID_, "mine", true);
  auto done = SeedTask(userID_, mine, "完成任务", model::kTaskStatusComplete, folder_.string());
  auto failed = SeedItem(done, "失败", model::kItemStatusFail);
  SeedItem(done, "成功", model::kItemStatusSuccess);
  ASSERT_TRUE(services::NewMediaReleaseTasksServiceByOrm().ResetExecCountItem(done));

  auto reset = Post("/mediaReleaseTasks/reset", "ID=" + std::to_string(done.ID));
  EXPECT_EQ(reset["Code"], 0) << reset.dump();
  EXPECT_EQ(Stored(done.ID).Status, model::kTaskStatusWait);
  EXPECT_EQ(repositories::MediaReleaseTasksItemsRepoGorm().GetByID(failed.ID)->Status, model::kItemStatusWait);

  // A waiting task is refreshed from its folder: its two videos become items.
  auto waiting = SeedTask(userID_, mine, "等待任务", model::kTaskStatusWait, (work_.path() / "elsewhere").string());
  auto refreshed = Post("/mediaReleaseTasks/refresh",
                        "ID=" + std::to_string(waiting.ID) + "&Path=" + appWeb::QueryEscape(" " + folder_.string()));
  EXPECT_EQ(refreshed["Code"], 0) << refreshed.dump();
  auto items = Get("/mediaReleaseTasksItems/list?API=1&TaskID=" + std::to_string(waiting.ID));
  EXPECT_EQ(items["Data"]["Content"]["List"].size(), 2u) << items.dump();
  EXPECT_EQ(Post("/mediaReleaseTasks/refresh", "ID=0")["Msg"], "无效的任务");
}

// A spreadsheet beyond the reader's limits is answered with the reader's reason, both when
// a task is saved on it and when a task is refreshed from it; the console keeps serving.
TEST_F(TasksConsole, OversizedSpreadsheetIsRefusedWithItsReason) {
  auto mine = SeedAccount(userID_, "mine", true);
  std::string sheet = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  // 101 rows of 10,000 cells make 1,010,000, just over the limit of one million named in the
  // expected message, while 100 rows would only reach it. Empty four-character cells keep the
  // sheet at roughly 4 MB, so it is the number of cells that is tested.
  for (int r = 0; r < 101; ++r) {
    sheet += "<row>";
    for (int i = 0; i < 10'000; ++i) sheet += "<c/>";
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  const std::string workbook =
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  // The reader gets from the workbook to the sheet through this part: the sheet entry names rId1,
  // and rId1 points to worksheets/sheet1.xml. The three names must agree for the cells to be
  // reached at all.
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" )"
      R"(Target="worksheets/sheet1.xml"/></Relationships>)";
  auto path = (work_.path() / "cells.xlsx").string();
  global::ZipWriter zip;
  // Pointers avoid copying the large sheet into the list, and the strings they point to live until
  // the end of the test.
  const std::vector<std::pair<const char*, const std::string*>> parts = {
      {"xl/workbook.xml", &workbook}, {"xl/_rels/workbook.xml.rels", &rels}, {"xl/worksheets/sheet1.xml", &sheet}};
  for (const auto& [name, content] : parts) ASSERT_TRUE(zip.Add(name, *content).has_value());
  std::ofstream(path, std::ios::binary) << zip.Finish().value();
  const std::string reason = "xlsx文件过大: 单元格超过100万个";

  auto form = TaskForm(std::to_string(mine.ID));
  // Swaps the folder in the ready form for the spreadsheet. Both sides are escaped the same way,
  // since the form holds only the escaped path. If it were not found, replace would throw and fail
  // the test.
  form.replace(form.find(appWeb::QueryEscape(folder_.string())), appWeb::QueryEscape(folder_.string()).size(),
               appWeb::QueryEscape(path));
  auto saved = Post("/mediaReleaseTasks/edit", form);
  EXPECT_EQ(saved["Code"], 1);
  EXPECT_EQ(saved["Msg"], reason) << saved.dump();

  // The task is seeded on the valid folder, so the refusal can only come from the spreadsheet
  // passed as Path.
  auto waiting = SeedTask(userID_, mine, "等待任务", model::kTaskStatusWait, folder_.string());
  auto refreshed = Post("/mediaReleaseTasks/refresh", "ID=" + std::to_string(waiting.ID) + "&Path=" + appWeb::QueryEscape(path));
  EXPECT_EQ(refreshed["Code"], 1);
  EXPECT_EQ(refreshed["Msg"], reason) << refreshed.dump();
  EXPECT_EQ(Get("/mediaReleaseTasks/list?API=1")["Code"], 0);
}

}  // namespace
