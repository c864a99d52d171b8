// The proxy service on a real SQLite file with real forwarders in front of the recording
// upstream proxy of the forwarder tests.
#include "services/ProxyService.h"

#include <gtest/gtest.h>

#include "config/Config.h"
#include "global/TempDir.h"
#include "global/TimeFormat.h"
#include "model/MediaAccount.h"
#include "model/MediaReleaseTasks.h"
#include "orm/Db.h"
#include "proxy_forward/ProxiesOnlineList.h"
#include "proxy_forward/ProxyTestKit.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"

namespace vorelink::services {
namespace {

using namespace std::chrono_literals;
using proxytest::FreePort;
using proxytest::HeaderValue;
using proxytest::RecordingUpstream;

// Drives the proxy service with posted forms and checks the result in the database, in the
// registry of running forwarders and in the requests the upstream recorded. NewForm supplies valid
// fields, Form and Encode turn them into a request body, and Save passes that to SaveByCtx. A
// forwarder comes online some time after its start was accepted, so tests poll with WaitUntil
// before relying on it; a stop through the service is checked at once. Database, registry and
// config are reached through global functions, so SetUp must prepare them before a service is
// used, and TearDown stops the forwarders and resets the config.
std::string Encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // The loop variable is unsigned because isalnum is undefined for negative values, and UTF-8
    // bytes would be negative where char is signed. Everything outside this set is escaped byte by
    // byte: a space, 0x20, gives the digits 2 and 0 and becomes %20.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

global::RequestView Form(const std::map<std::string, std::string>& fields) {
  global::RequestView r;
  r.contentType = "application/x-www-form-urlencoded";
  // Only values are encoded, so keys must be plain names. The body is still empty at the first
  // field, which therefore gets no ampersand: {"ID": "0", "Port": "2"} becomes ID=0&Port=2.
  for (const auto& [k, v] : fields) r.body += (r.body.empty() ? "" : "&") + k + "=" + Encode(v);
  return r;
}

template <class T>
void CreateTable(const orm::Handle& db) {
  // The table is built from the model's own schema, so a new model column reaches these tests
  // without a change here.
  const auto& info = T::Schema().info;
  std::string sql = "CREATE TABLE \"" + info.name + "\" (";
  for (std::size_t i = 0; i < info.columns.size(); ++i) sql += (i ? "," : "") + info.columns[i].Definition();
  // A failed ASSERT leaves only this function; SetUp itself carries on with its next line.
  ASSERT_TRUE(db.ExecScript(sql + ")"));
}

// Polls every 20 ms on the steady clock, so a change of the system time cannot shorten or stretch
// the limit.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline catches a condition that came true during the final sleep.
  return cond();
}

class ProxyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orm::SetSqliteDB((dir.path() / "vorelink.db").string(), orm::LogLevel::Error));
    auto db = orm::GetDb();
    CreateTable<model::Proxy>(db);
    CreateTable<model::MediaAccount>(db);
    CreateTable<model::MediaReleaseTasks>(db);
    // Gives the test an empty registry, so no forwarder is online before the test saves or starts
    // one.
    InitProxyOnlineList(global::Context::Background());
    auto json = dir.path() / "vorelink.json";
    // The doubled braces are fmt escapes for single ones; only the lone pair takes the port. The
    // stream is a temporary, closed at the end of this statement, so the file is complete when it
    // is loaded below.
    std::ofstream(json) << fmt::format(R"({{"endpoints": {{"proxyTest": "http://127.0.0.1:{}"}}}})", FreePort());
    ASSERT_TRUE(config::LoadConfigFile(json.string()));
  }
  void TearDown() override {
    // Stops every forwarder of this test before the next one makes a fresh registry.
    InitProxyOnlineList(global::Context::Background());
    // The loaded config is not part of the fixture and would otherwise carry this test's endpoint
    // beyond it.
    config::ResetConfigFile();
  }

  // ID 0 creates a record, and AutoEnable 1 makes a save start the forwarder, so tests that want
  // it idle pass 0. An empty ExpiredAt sets no expiry. Entries in extra replace the defaults of
  // the same key.
  std::map<std::string, std::string> NewForm(int localPort, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> f = {{"ID", "0"},
                                            {"PType", "1"},
                                            {"Addr", "127.0.0.1"},
                                            {"Port", std::to_string(upstream.Port())},
                                            {"LocalPort", std::to_string(localPort)},
                                            {"Username", "alice"},
                                            {"Password", "s3cret"},
                                            {"AutoEnable", "1"},
                                            {"ExpiredAt", ""},
                                            {"Remark", "r"}};
    for (auto& [k, v] : extra) f[k] = v;
    return f;
  }
  model::Proxy Save(const std::map<std::string, std::string>& form, std::uint64_t user = 1) {
    model::Proxy out;
    auto st = service().SaveByCtx(Form(form), user, out);
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one. A refused save therefore marks the test failed, but the caller still goes on with the
    // record.
    EXPECT_TRUE(st) << st.error().Error();
    return out;
  }
  // Reads the stored record anew, so it shows what was written and not what a test still holds. A
  // deleted record comes back with ID 0.
  model::Proxy Load(std::uint64_t id) { return *service().GetItem(id); }
  static ProxyService service() { return NewProxyServiceByOrm(); }
  // Asks the registry, not the database: a stored proxy counts as online only while its forwarder
  // is registered.
  static bool Online(std::uint64_t id) { return proxy_forward::ProxyOnlineList().HasProxyServer(id); }

  testing::TempDir dir;
  // Members are destroyed after TearDown and in reverse order, so the forwarders stop first, then
  // the upstream goes, and the folder with the database goes last.
  RecordingUpstream upstream;
};

TEST_F(ProxyServiceTest, SaveRefusesBadFormsInOrder) {
  auto taken = Save(NewForm(FreePort(), {{"AutoEnable", "0"}}));
  auto foreign = Save(NewForm(FreePort(), {{"AutoEnable", "0"}, {"Port", "1"}}), 2);
  auto duplicate = fmt::format("用户id.代理地址.代理端口.已存在:1.127.0.0.1.{}.", upstream.Port());
  struct Case {
    std::map<std::string, std::string> change;
    std::string message;  // a prefix of the error
  };
  // The cases up to the expiry one keep the default port or address the first record already uses,
  // apart from the empty address, so they also show that these errors are reported ahead of the
  // duplicate. The cases with Port 2 avoid the duplicate, leaving the local port as the only
  // fault. The last case changes nothing and so meets the duplicate itself.
  const std::vector<Case> cases = {
      {{{"Addr", ""}}, " 代理地址"},
      {{{"ID", std::to_string(foreign.ID)}}, "无效的ID"},
      {{{"ID", "999"}}, "无效的ID"},
      {{{"AutoEnable", "2"}}, "无效的自启动状态"},
      {{{"PType", "2"}}, "无效的代理类型"},
      {{{"ExpiredAt", "2025-13-45 99:00:00"}}, "无效的过期时间: "},
      {{{"Port", "2"}, {"LocalPort", std::to_string(upstream.Port())}}, "本地端口无效或已被占用"},
      {{{"Port", "2"}, {"LocalPort", "0"}}, "本地端口无效或已被占用"},
      // An edit does not test whether the port is free, but it does test its range.
      {{{"ID", std::to_string(taken.ID)}, {"LocalPort", "0"}}, "本地端口无效或已被占用"},
      {{{"ID", std::to_string(taken.ID)}, {"LocalPort", "65536"}}, "本地端口无效或已被占用"},
      {{}, duplicate},
  };
  for (const auto& c : cases) {
    model::Proxy out;
    // Each case gets a free local port of its own, so a port error can come only from a case that
    // overrides LocalPort.
    auto st = service().SaveByCtx(Form(NewForm(FreePort(), c.change)), 1, out);
    ASSERT_FALSE(st) << c.message;
    // Compares a prefix because the expiry message continues with details after its colon.
    EXPECT_TRUE(st.error().Error().starts_with(c.message)) << st.error().Error();
  }
  // The same triple on the record's own ID is fine, and so is an edit whose local port is
  // taken: the port is only tested when the forwarder starts.
  Save(NewForm(upstream.Port(), {{"ID", std::to_string(taken.ID)}, {"AutoEnable", "0"}}));
  // A past expiry is accepted; such a proxy then cannot start.
  auto past = Save(NewForm(FreePort(), {{"Port", "3"}, {"ExpiredAt", "2020-01-02 03:04:05"}}));
  EXPECT_EQ(global::FormatDateTime(past.ExpiredAt), "2020-01-02 03:04:05");
  EXPECT_EQ(service().StartProxy(past).error().Error(), "代理已过期");
  EXPECT_FALSE(Online(past.ID));
}

TEST_F(ProxyServiceTest, SavedProxyServesWithCredentialsAndHidesItsPassword) {
  auto saved = Save(NewForm(FreePort()));
  // Save returns before the forwarder is registered, and the check below needs it running.
  ASSERT_TRUE(WaitUntil([&] { return Online(saved.ID); }));
  ASSERT_TRUE(CanUse_CheckProxyUrl(Load(saved.ID)));
  auto heads = upstream.Heads();
  ASSERT_FALSE(heads.empty());
  // A client talking to a proxy puts the whole URL in the request line, so this form shows that
  // the request arrived as a proxy request and not as a direct one.
  EXPECT_TRUE(heads.back().starts_with("GET http://127.0.0.1:")) << heads.back();
  EXPECT_NE(heads.back().find("/testproxy HTTP/1.1"), std::string::npos);
  // Basic authentication joins user name and password with a colon and encodes them in base64; the
  // upstream must receive the pair from the form.
  EXPECT_EQ(HeaderValue(heads.back(), "Proxy-Authorization"), "Basic YWxpY2U6czNjcmV0");

  auto show = Load(saved.ID).ShowMap();
  EXPECT_EQ(show["Password"], kProxyPasswordMask);
  EXPECT_EQ(show["IsOnline"], true);
  EXPECT_EQ(show["CanUse"], true);
  EXPECT_EQ(show["ProxyUrl"], fmt::format("http://127.0.0.1:{}", upstream.Port()));
  // Uses contains because reading the key with square brackets would insert it.
  EXPECT_FALSE(show.contains("ExpiredTime"));

  // Posting the mask back keeps the password; an empty field clears it.
  auto edit = NewForm(saved.LocalPort, {{"ID", std::to_string(saved.ID)}, {"Password", std::string(kProxyPasswordMask)}});
  Save(edit);
  EXPECT_EQ(Load(saved.ID).Password, "s3cret");
  // The form carries no creation time, so an edit that overwrote the whole row from the form would
  // lose it.
  EXPECT_NE(Load(saved.ID).CreatedAt, 0);
  edit["Password"] = "";
  Save(edit);
  EXPECT_EQ(Load(saved.ID).Password, "");
  // The mask stands only for a password that exists; a cleared one is shown empty.
  EXPECT_EQ(Load(saved.ID).ShowMap()["Password"], "");
}

TEST_F(ProxyServiceTest, StartStopAndTheirErrors) {
  auto p = Save(NewForm(FreePort(), {{"AutoEnable", "0"}}));
  EXPECT_FALSE(Online(p.ID));
  EXPECT_EQ(service().StopProxy(p.ID).error().Error(), "该代理不在线");
  ASSERT_TRUE(service().StartProxy(p));
  // The second start is refused as already started only once the first forwarder is in the
  // registry.
  ASSERT_TRUE(WaitUntil([&] { return Online(p.ID); }));
  EXPECT_EQ(service().StartProxy(p).error().Error(), "代理已启动");
  EXPECT_EQ(Load(p.ID).Err, "");

  // No polling follows: when StopProxy returns, the forwarder must be out of the registry and the
  // reason already stored.
  ASSERT_TRUE(service().StopProxy(p.ID));
  EXPECT_FALSE(Online(p.ID));
  EXPECT_FALSE(Load(p.ID).CanUse());
  EXPECT_EQ(Load(p.ID).Err, "代理已关闭: http: Server closed");

  // The local port taken by someone else: refused, and the reason kept in Err.
  auto busy = Load(p.ID);
  // Only this copy changes. StartProxy takes the port from the record it is given, while the error
  // is stored under the record's ID, where Load finds it.
  busy.LocalPort = upstream.Port();
  auto st = service().StartProxy(busy);
  auto expected = fmt::format("端口{}已被占用或无效", upstream.Port());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Error(), expected);
  EXPECT_EQ(Load(p.ID).Err, expected);
}

TEST_F(ProxyServiceTest, TwoSimultaneousStartsLeaveOneServer) {
  auto p = Save(NewForm(FreePort(), {{"AutoEnable", "0"}}));
  // Both calls must pass the "already started" check for the registry to settle it, so
  // the race is run until it happens (nearly always at the first go).
  for (int round = 0; round < 20; ++round) {
    sErr::Status a, b;
    std::thread other([&] { b = service().StartProxy(p); });
    a = service().StartProxy(p);
    // The join must come before b is read, since the other thread writes it.
    other.join();
    ASSERT_TRUE(WaitUntil([&] { return Online(p.ID); }));
    // Two successes mean that both calls got past the check. The losing start then fails later, in
    // the registry, so its error appears in Err and not in either status.
    if (a && b) {
      EXPECT_TRUE(WaitUntil([&] { return Load(p.ID).Err == "该服务已启动"; })) << Load(p.ID).Err;
      EXPECT_EQ(proxy_forward::ProxyOnlineList().IDs(), std::vector<std::uint64_t>{p.ID});
      EXPECT_TRUE(CheckProxyUrl(p));
      return;
    }
    // One start was refused early, so this round showed no race; the proxy is stopped to give the
    // next round the same starting point.
    ASSERT_TRUE(service().StopProxy(p.ID));
  }
  // Without an overlap nothing was proved either way, so the test is skipped rather than passed or
  // failed.
  GTEST_SKIP() << "the two starts never overlapped";
}

TEST_F(ProxyServiceTest, SavingControlsTheRunningForwarder) {
  auto p = Save(NewForm(FreePort()));
  ASSERT_TRUE(WaitUntil([&] { return Online(p.ID); }));
  auto edit = NewForm(p.LocalPort, {{"ID", std::to_string(p.ID)}, {"AutoEnable", "0"}});

  // Auto start off: the forwarder keeps running and only its expiry changes; the sweeper
  // then stops it within about two seconds of that time.
  edit["ExpiredAt"] = global::FormatDateTime(global::NowUnix() + 2);
  Save(edit);
  EXPECT_TRUE(Online(p.ID));
  // Expiry lies 2 s ahead and the sweep may take about 2 s more, roughly 4 s in all; the limit of
  // 6 s leaves slack.
  ASSERT_TRUE(WaitUntil([&] { return !Online(p.ID); }, 6s));
  EXPECT_EQ(Load(p.ID).Err, "代理已关闭: http: Server closed");

  // Auto start on: saving starts it again.
  edit["AutoEnable"] = "1";
  // The expiry set above has passed by now, so it must be cleared or the proxy could not start.
  edit["ExpiredAt"] = "";
  Save(edit);
  ASSERT_TRUE(WaitUntil([&] { return Online(p.ID); }));

  // Saving an expired proxy stops its forwarder.
  edit["ExpiredAt"] = "2020-01-01 00:00:00";
  Save(edit);
  // Checked without waiting, as the save itself stops the forwarder and does not leave that to the
  // sweeper.
  EXPECT_FALSE(Online(p.ID));
}

TEST_F(ProxyServiceTest, DeleteUnbindsAccountsAndTasksAndStopsTheForwarder) {
  auto mine = Save(NewForm(FreePort()));
  auto theirs = Save(NewForm(FreePort(), {{"AutoEnable", "0"}}), 2);
  ASSERT_TRUE(WaitUntil([&] { return Online(mine.ID); }));
  model::MediaAccount account;
  account.UserID = 1;
  // Ties the account to the proxy, as the task below is, so that deleting the proxy has references
  // to clear.
  account.ProxyID = mine.ID;
  ASSERT_TRUE(repositories::MediaAccountRepoGorm(orm::GetDb()).Create(account));
  model::MediaReleaseTasks task;
  task.UserID = 1;
  task.ProxyID = mine.ID;
  ASSERT_TRUE(repositories::MediaReleaseTasksRepoGorm(orm::GetDb()).Create(task));

  // Empty, zero, non-numeric and foreign IDs all report success and delete nothing, so a caller
  // cannot tell from the status whether a record was removed.
  for (const std::string& posted : std::vector<std::string>{"", "0", "abc", std::to_string(theirs.ID)}) EXPECT_TRUE(service().DeleteByCtx(posted, 1));
  EXPECT_NE(Load(theirs.ID).ID, 0u) << "another user's proxy is not deleted";

  ASSERT_TRUE(service().DeleteByCtx(std::to_string(mine.ID), 1));
  EXPECT_EQ(Load(mine.ID).ID, 0u);
  EXPECT_FALSE(Online(mine.ID));
  // The account and the task survive the deletion; only their proxy reference goes back to 0.
  EXPECT_EQ(repositories::MediaAccountRepoGorm(orm::GetDb()).GetByID(account.ID)->ProxyID, 0u);
  EXPECT_EQ(repositories::MediaReleaseTasksRepoGorm(orm::GetDb()).GetByID(task.ID)->ProxyID, 0u);
}

TEST_F(ProxyServiceTest, AutoStartAndListings) {
  auto on = Save(NewForm(FreePort(), {{"AutoEnable", "0"}}));
  auto off = Save(NewForm(FreePort(), {{"AutoEnable", "0"}, {"Port", "2"}}));
  auto expired = Save(NewForm(FreePort(), {{"Port", "3"}, {"ExpiredAt", "2020-01-01 00:00:00"}}));
  // User 2 may reuse the address and port of user 1's first proxy, because the duplicate check
  // includes the user. This record must also stay out of user 1's listing below.
  Save(NewForm(FreePort(), {{"AutoEnable", "0"}}), 2);
  // Switch auto start back on without starting it, as a record from an earlier run.
  repositories::ProxySearchWhere whereOn;
  whereOn.ID = std::to_string(on.ID);
  // Writes the column directly, since saving the form with AutoEnable 1 would start the forwarder
  // and leave AutoStart nothing to do.
  ASSERT_TRUE(repositories::ProxyRepoGorm(orm::GetDb())
                  .UpdateByWhere(whereOn, repositories::UpdateValues{{"auto_enable", orm::Value(std::int64_t{1})}}));

  service().AutoStart(1);
  ASSERT_TRUE(WaitUntil([&] { return Online(on.ID); }));
  EXPECT_FALSE(Online(off.ID));
  EXPECT_FALSE(Online(expired.ID));
  auto running = service().ListStatusYes();
  ASSERT_TRUE(running);
  // Must be an ASSERT: front() on an empty list is undefined.
  ASSERT_EQ(running->size(), 1u);
  EXPECT_EQ(running->front().ID, on.ID);

  auto page = service().ListPage({}, 1, 0, 2);
  ASSERT_TRUE(page);
  // Total counts all three of user 1's proxies although the page holds only two.
  EXPECT_EQ(page->Total, 3);
  ASSERT_EQ(page->List.size(), 2u);
  EXPECT_EQ(page->List[0].ID, expired.ID);  // newest first
  EXPECT_EQ(page->List[1].ID, off.ID);
  auto byID = service().ListPage({{"ID", {std::to_string(on.ID)}}}, 1, 0, 20);
  ASSERT_TRUE(byID);
  ASSERT_EQ(byID->List.size(), 1u);
  // User 3 owns no proxies, and that gives an empty list, not an error.
  EXPECT_TRUE(service().ListPage({}, 3, 0, 20)->List.empty());
}

}  // namespace
}  // namespace vorelink::services
