// The account console's answers over real HTTP: ownership, the login polling, the clear of
// an account without login, works of other platforms, remarks, proxies, sync and the pages.
#include "AccountsConsole.h"

#include "appWeb/core/DataView.h"
#include "appWeb/core/Site.h"
#include "cloudApi/MediaAccountCloudApi.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "proxy_forward/ProxiesOnlineList.h"
#include "proxy_forward/ProxyTestKit.h"

namespace vorelink::accounts_console {
namespace {

namespace comm = media_release_comm;

// Returns the searched text itself when it is found. Compared with that same text, a failure
// prints what was missing and not the whole page.
std::string Contains(const std::string& body, const std::string& text) {
  return body.find(text) != std::string::npos ? text : "missing: " + text;
}

// Each route must treat another user's account as if it didn't exist: the item route gives the
// same answer for a foreign id as for the malformed "abc". A delete whose list holds no id at all,
// as in "ID=,", gets a message of its own.
TEST_F(AccountsConsole, AnotherUsersAccountCountsAsMissing) {
  auto foreign = StoredAccount("foreign_1", "别人的号", user_.ID + 1);
  const auto id = std::to_string(foreign.ID);
  struct Case {
    std::string method, path, body, msg;
  } cases[] = {
      {"GET", "/mediaAccount/item?API=1&ID=" + id, "", "数据未找到"},
      {"GET", "/mediaAccount/item?API=1&ID=abc", "", "数据未找到"},
      {"POST", "/mediaAccount/proxy", "ID=" + id + "&ProxyID=0", "无效的媒体账户"},
      {"POST", "/mediaAccount/clearVideo", "ID=" + id, "无效的账户id"},
      {"POST", "/mediaAccount/clearVideo", "", "无效的账户id"},
      {"GET", "/mediaAccount/openVideoPage?ID=" + id, "", "无效的媒体账户"},
      {"POST", "/mediaAccount/remark", "ID=" + id + "&Remark=x", "无效的账户"},
      {"POST", "/mediaAccount/delete", "ID=" + id, "无效的数据"},
      {"POST", "/mediaAccount/delete", "ID=,", "无选中数据"},
      {"POST", "/mediaAccount/add", "MediaType=DouYin&ID=" + id, "无效的媒体账户"},
      {"POST", "/mediaAccount/deleteKsVideo", "MediaAccountID=" + id + "&ID=1,2", "无效的媒体账户"},
  };
  for (const auto& c : cases) {
    auto answer = c.method == "GET" ? Get(c.path) : Post(c.path, c.body);
    EXPECT_EQ(answer["Code"], 1) << c.path << " " << answer.dump();
    EXPECT_EQ(answer["Msg"], c.msg) << c.path << " " << c.body;
  }
  // Nothing of the foreign account changed, and no browser was started for it.
  auto after = Stored(foreign.ID);
  EXPECT_EQ(after.UserID, user_.ID + 1);
  // The remark request above carried "x", so an empty remark shows that it was refused before
  // anything was stored.
  EXPECT_EQ(after.Remark, "");
  EXPECT_EQ(OurChromiumProcesses(), 0);

  // The page routes show it as missing too.
  auto [status, item] = Page("/mediaAccount/item?ID=" + id + "&MediaType=ShiPin");
  // The form still opens with status 200, but without the account's data; its platform then comes
  // from the MediaType in the query.
  EXPECT_EQ(status, 200);
  EXPECT_EQ(item.find("foreign_1"), std::string::npos);
  EXPECT_EQ(Contains(item, R"(<option value="ShiPin" selected>)"), R"(<option value="ShiPin" selected>)");
  auto [proxyStatus, proxyPage] = Page("/mediaAccount/proxy?ID=" + id);
  EXPECT_EQ(Contains(proxyPage, "无效的媒体账户"), "无效的媒体账户");
  auto [worksStatus, works] = Page("/mediaAccount/ksVideoInfo?ID=" + id);
  EXPECT_EQ(Contains(works, "无效的媒体账户"), "无效的媒体账户");
  // The only stored account belongs to the other user, and the total counts the current user's
  // accounts alone.
  EXPECT_EQ(Get("/mediaAccount/list?API=1")["Data"]["Page"]["Total"], 0);
}

TEST_F(AccountsConsole, OpenPlatformTypeIsRefusedBeforeAnyBrowser) {
  // The list of pending logins is shared by the whole process, so the size is compared with its
  // earlier value and not with zero.
  const auto pending = comm::LoginWaitSelectsSize();
  for (const std::string type : {"KuaiShou_OpenAPI", "TikTok", ""}) {
    auto answer = Post("/mediaAccount/add", "MediaType=" + type);
    EXPECT_EQ(answer["Code"], 1);
    EXPECT_EQ(answer["Msg"], "invalid mediaAccountType: " + type);
  }
  EXPECT_EQ(OurChromiumProcesses(), 0);
  EXPECT_EQ(comm::LoginWaitSelectsSize(), pending);
  // The profile folder may be absent or empty; either shows that no browser profile was made.
  EXPECT_FALSE(fs::exists(dir_ / "chrome-data") && !fs::is_empty(dir_ / "chrome-data"));
}

// The page polls with the login's id, and ShowErr tells it whether to go on. Code 1 with ShowErr
// false means keep waiting, Code 1 with ShowErr true is final, and Code 0 carries the account's
// fields. Success is handed out once: the entry is gone afterwards, and the next poll gets the
// same answer as an unknown id.
TEST_F(AccountsConsole, LoginPollingAnswersWaitThenSuccessOnceThenLost) {
  auto lost = Get("/mediaAccount/login-select?ID=no-such-login");
  EXPECT_EQ(lost, (json{{"Code", 1}, {"Msg", "登录信息丢失，请重试."}, {"Data", {{"ShowErr", true}}}}));

  comm::Qrcode code;
  code.Img = "data:image/png;base64,AAAA";
  code.Type = "base64";
  const auto id = comm::LoginWaitSelectsAdd(code);
  auto waiting = Get("/mediaAccount/login-select?ID=" + id);
  EXPECT_EQ(waiting, (json{{"Code", 1}, {"Msg", "login wait."}, {"Data", {{"ShowErr", false}}}}));
  EXPECT_EQ(Get("/mediaAccount/login-select?ID=" + id)["Data"]["ShowErr"], false) << "waiting does not end the login";

  // What the login task does once the account is stored.
  ASSERT_TRUE(comm::LoginWaitSelectsUpdate(id, [](comm::LoginWait& w) {
    // Clearing Err is what turns the next poll into a success; UserFields then becomes the Data of
    // that answer.
    w.Err.reset();
    w.UserFields = {.NickName = "小号", .Avatar = "https://a/b.png", .UniqueID = "u_77", .FansCount = 12};
  }));
  auto ok = Get("/mediaAccount/login-select?ID=" + id);
  EXPECT_EQ(ok["Code"], 0) << ok.dump();
  EXPECT_EQ(ok["Data"], (json{{"NickName", "小号"}, {"Avatar", "https://a/b.png"}, {"UniqueID", "u_77"}, {"FansCount", 12}}));
  EXPECT_EQ(Get("/mediaAccount/login-select?ID=" + id), lost);

  // A login that failed reports its own text as final.
  const auto failed = comm::LoginWaitSelectsAdd(code);
  // Any text other than the waiting one makes the answer final, so the page stops polling and
  // shows it.
  ASSERT_TRUE(comm::LoginWaitSelectsUpdate(failed, [](comm::LoginWait& w) { w.Err = sErr::New("登录账户必须是：a - b"); }));
  EXPECT_EQ(Get("/mediaAccount/login-select?ID=" + failed),
            (json{{"Code", 1}, {"Msg", "登录账户必须是：a - b"}, {"Data", {{"ShowErr", true}}}}));
  // The entry is removed by hand so that it can't outlast this test in the shared list.
  comm::LoginWaitSelectsDelete(failed);
}

TEST_F(AccountsConsole, ClearWithoutLoginOffersANewLoginAndWorksNeedTheOpenPlatform) {
  // Stored without a ChromeDataID, which stays 0 and marks an account that has no login session.
  auto account = StoredAccount("own_1", "自己的号");
  const auto id = std::to_string(account.ID);
  auto answer = Post("/mediaAccount/clearVideo", "ID=" + id);
  // The refusal also tells the page which window to open next: the login form for this same
  // account. ReloadSelf=true reaches that form as its data-reload-self attribute.
  json open = {{"Content", "/mediaAccount/item?ReloadSelf=true&ID=" + id},
               {"Title", "账户登录"},
               {"Width", "70%"},
               {"Height", "80%"},
               {"Type", ""}};
  EXPECT_EQ(answer, (json{{"Code", 1}, {"Msg", "账户未登录"}, {"Data", {{"_open_url", open}}}}));
  EXPECT_EQ(Stored(account.ID).GetMediaPhotoClearInfo().Status, 0) << "no clearing was started";

  // StoredAccount sets the type DouYin, which the works routes don't support. The page route
  // answers with an error page under status 200, the delete route with the same text as JSON.
  auto [status, works] = Page("/mediaAccount/ksVideoInfo?ID=" + id + "&Cursor=abc");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Contains(works, "不支持该类型"), "不支持该类型");
  EXPECT_EQ(Contains(works, "点击返回"), "点击返回") << "the error page";
  auto del = Post("/mediaAccount/deleteKsVideo", "MediaAccountID=" + id + "&ID=1");
  EXPECT_EQ(del["Msg"], "不支持该类型");

  // The works window needs a stored session.
  EXPECT_EQ(Get("/mediaAccount/openVideoPage?ID=" + id)["Msg"], "该媒体账户登录已失效");
  EXPECT_EQ(OurChromiumProcesses(), 0);
}

TEST_F(AccountsConsole, ListSearchRemarkProxyAndDelete) {
  // Three accounts belong to the user and a fourth, with the same nickname as the first, to
  // someone else. Only the second has a ChromeDataID, so it alone counts as logged in.
  auto a = StoredAccount("dy_alpha", "阿尔法");
  auto b = StoredAccount("dy_beta", "贝塔", 0, 5);
  StoredAccount("dy_gamma", "伽马");
  StoredAccount("other", "阿尔法", user_.ID + 1);

  auto all = Get("/mediaAccount/list?API=1&Size=2");
  ASSERT_EQ(all["Code"], 0) << all.dump();
  // The total covers all matches, not just the page: Size=2 returns two rows of three.
  EXPECT_EQ(all["Data"]["Page"]["Total"], 3);
  EXPECT_EQ(all["Data"]["Content"]["List"].size(), 2u);
  auto found = Get("/mediaAccount/list?API=1&MediaNickNameLike=%E5%B0%94");  // 尔
  // Two stored nicknames contain the searched character, but one is the other user's, so one row
  // is left.
  ASSERT_EQ(found["Data"]["Content"]["List"].size(), 1u);
  EXPECT_EQ(found["Data"]["Content"]["List"][0]["ID"], a.ID);
  EXPECT_EQ(found["Data"]["Content"]["List"][0]["MediaTypeDesc"], "抖音(视频+图文)");
  EXPECT_EQ(Get("/mediaAccount/list?API=1&MediaUniqueID=dy_beta")["Data"]["Content"]["List"][0]["ID"], b.ID);
  EXPECT_EQ(Get("/mediaAccount/list?API=1&MediaType=XiGua")["Data"]["Page"]["Total"], 0);

  // Remarks are trimmed; the page shows the mark of an account without session only.
  EXPECT_EQ(Post("/mediaAccount/remark", fmt::format("ID={}&Remark=++%E4%B8%BB%E5%8F%B7++", a.ID))["Code"], 0);
  EXPECT_EQ(Stored(a.ID).Remark, "主号");
  auto [status, list] = Page("/mediaAccount/list");
  ASSERT_EQ(status, 200);
  // Cuts a single table row out of the page, so a mark in another row can't satisfy a check. A
  // missing row gives an empty string, which would pass the check that the mark is absent; the
  // positive checks on the same row rule that out.
  auto row = [&](std::uint64_t id) {
    auto from = list.find(fmt::format("<tr data-id=\"{}\">", id));
    return from == std::string::npos ? std::string() : list.substr(from, list.find("</tr>", from) - from);
  };
  EXPECT_NE(row(a.ID).find("[需重新登录]"), std::string::npos);
  EXPECT_NE(row(a.ID).find(">登录</a>"), std::string::npos);
  EXPECT_EQ(row(b.ID).find("[需重新登录]"), std::string::npos);
  EXPECT_NE(row(b.ID).find(">重置登录</a>"), std::string::npos);
  EXPECT_NE(row(b.ID).find("/mediaAccount/openVideoPage?ID="), std::string::npos);

  // Proxies: one of this user's binds, another user's and a missing one do not, 0 unbinds.
  model::Proxy mine, theirs;
  mine.UserID = user_.ID;
  theirs.UserID = user_.ID + 1;
  for (auto* p : {&mine, &theirs}) {
    p->Addr = "127.0.0.1";
    p->Port = 1;
    // Both proxies are started further down, so each needs a local port of its own.
    p->LocalPort = proxytest::FreePort();
    p->Remark = "线路";
    ASSERT_TRUE(services::NewProxyServiceByOrm().Repo().Create(*p));
  }
  // Another user's proxy and one that doesn't exist get the same answer, so the reply doesn't tell
  // them apart.
  EXPECT_EQ(Post("/mediaAccount/proxy", fmt::format("ID={}&ProxyID={}", a.ID, theirs.ID))["Msg"], "无效的代理");
  EXPECT_EQ(Post("/mediaAccount/proxy", fmt::format("ID={}&ProxyID=9999", a.ID))["Msg"], "无效的代理");
  EXPECT_EQ(Post("/mediaAccount/proxy", fmt::format("ID={}&ProxyID={}", a.ID, mine.ID))["Code"], 0);
  EXPECT_EQ(Stored(a.ID).ProxyID, mine.ID);
  auto [pageStatus, proxyPage] = Page(fmt::format("/mediaAccount/proxy?ID={}", a.ID));
  EXPECT_EQ(pageStatus, 200);
  EXPECT_NE(proxyPage.find("确认提交"), std::string::npos);
  EXPECT_EQ(Get("/mediaAccount/list?API=1&MediaUniqueID=dy_alpha")["Data"]["Content"]["List"][0]["Proxy"]["ID"],
            mine.ID);
  // Leaving ProxyID out works like sending 0 and removes the binding.
  EXPECT_EQ(Post("/mediaAccount/proxy", fmt::format("ID={}", a.ID))["Code"], 0);
  EXPECT_EQ(Stored(a.ID).ProxyID, 0u);

  // Only running proxies of this user are offered on the login form.
  ASSERT_TRUE(services::NewProxyServiceByOrm().StartProxy(mine));
  ASSERT_TRUE(services::NewProxyServiceByOrm().StartProxy(theirs));
  auto online = [](std::uint64_t id) { return proxy_forward::ProxyOnlineList().HasProxyServer(id); };
  // A started proxy may take a moment to appear in the online list, so this waits up to 200 * 20
  // ms, or 4 seconds, and the assertion after it decides.
  for (int i = 0; i < 200 && !(online(mine.ID) && online(theirs.ID)); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(online(mine.ID) && online(theirs.ID));
  auto [itemStatus, item] = Page(fmt::format("/mediaAccount/item?ID={}", a.ID));
  EXPECT_EQ(itemStatus, 200);
  EXPECT_NE(item.find(fmt::format(R"(<option value="{}")", mine.ID)), std::string::npos);
  // The other user's proxy is running too, so its absence here is due to its owner and not to its
  // state.
  EXPECT_EQ(item.find(fmt::format(R"(<option value="{}")", theirs.ID)), std::string::npos);
  EXPECT_NE(item.find("mediaAccount/item.js?_t=1685694405"), std::string::npos);
  EXPECT_NE(item.find(R"(data-reload-self="false")"), std::string::npos);
  EXPECT_NE(Page("/mediaAccount/item?ReloadSelf=true").second.find(R"(data-reload-self="true")"), std::string::npos);

  auto detail = Get(fmt::format("/mediaAccount/item?API=1&ID={}", a.ID));
  EXPECT_EQ(detail["Data"]["Item"]["MediaNickName"], "阿尔法");

  // Batch delete removes exactly the chosen accounts of this user.
  EXPECT_EQ(Post("/mediaAccount/delete", fmt::format("ID={},{}", a.ID, b.ID))["Code"], 0);
  auto rest = Get("/mediaAccount/list?API=1");
  ASSERT_EQ(rest["Data"]["Content"]["List"].size(), 1u);
  EXPECT_EQ(rest["Data"]["Content"]["List"][0]["MediaUniqueID"], "dy_gamma");
}

TEST_F(AccountsConsole, SyncBringsCloudCopiesInWithoutSession) {
  model::MediaAccount copy;
  copy.UserID = user_.ID;
  copy.UserUniqueID = user_.UniqueID;
  copy.MediaType = "XiGua";
  copy.MediaUniqueID = "xg_1";
  copy.MediaNickName = "西瓜号";
  // The copy goes straight to the cloud under the user's token and is not stored locally, so the
  // account can only appear in the list through the sync.
  ASSERT_TRUE(cloudApi::MediaAccountCloudApi().Push(user_.GetToken(), copy));
  EXPECT_EQ(Get("/mediaAccount/syncAccount")["Code"], 0);
  auto list = Get("/mediaAccount/list?API=1");
  ASSERT_EQ(list["Data"]["Content"]["List"].size(), 1u);
  EXPECT_EQ(list["Data"]["Content"]["List"][0]["MediaNickName"], "西瓜号");
  // A login session doesn't travel with the cloud copy: the account arrives with 0 and needs a new
  // login on this machine.
  EXPECT_EQ(list["Data"]["Content"]["List"][0]["ChromeDataID"], 0);
  EXPECT_NE(Page("/mediaAccount/list").second.find("粉丝数："), std::string::npos);
}

}  // namespace
}  // namespace vorelink::accounts_console

namespace vorelink::accounts_console {
namespace {

// The works page as the open platform's accounts get it: a row per work and the next-page
// form carrying the last work's id.
TEST(AccountsPages, WorksPageListsWorksAndTheNextCursor) {
  appWeb::Site site(appWeb::SiteOptions{});
  appWeb::DataView dv;
  // The two works cover both forms of a row: one with a view count and markup in its caption, one
  // still pending.
  dv.Data["List"] = appWeb::Json::array({appWeb::Json{{"PhotoID", "p1"}, {"Caption", "<b>第一条</b>"}, {"ViewCount", 5}},
                                          appWeb::Json{{"PhotoID", "p2"}, {"Caption", "第二条"}, {"Pending", true}}});
  dv.Data["Count"] = 2;
  // The cursor is the id of the last listed work; the form must send it back together with the
  // account's id to ask for the next page.
  dv.Data["Cursor"] = "p2";
  dv.Data["MediaAccountID"] = 42;
  auto html = site.Templates().Render("mediaAccount/ks_video_info.html", dv.ToJson());
  ASSERT_TRUE(html.has_value()) << html.error().Error();
  EXPECT_NE(html->find(R"(value="p1")"), std::string::npos);
  EXPECT_NE(html->find("&lt;b&gt;第一条"), std::string::npos) << "captions are escaped";
  EXPECT_NE(html->find("审核中"), std::string::npos);
  EXPECT_NE(html->find(R"(name="Cursor" value="p2")"), std::string::npos);
  EXPECT_NE(html->find(R"(name="MediaAccountID" value="42")"), std::string::npos);
}

}  // namespace
}  // namespace vorelink::accounts_console
