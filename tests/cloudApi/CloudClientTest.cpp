// The real client against the cloud emulator over loopback: headers, bodies, bad answers,
// time-outs, the proxy, and every cloud operation's request and answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloudApi/CloudApiComm.h"
#include "cloudApi/MediaAccountCloudApi.h"
#include "cloudApi/MediaReleaseTaskCloudAPi.h"
#include "cloudApi/UserCloudApi.h"
#include "cloudApi/VersionCloudApi.h"
#include "cloudApi/CloudTestEnv.h"

namespace vorelink::cloudApi {
namespace {

using cloud_emulator::FailMode;
using testing_cloud::CloudTestEnv;
using testing_cloud::kPassword;
using testing_cloud::kPhone;

// Each test starts with its own emulator and scratch directory, both owned by env. emu refers into
// env, so env has to stay declared first.
class CloudClient : public ::testing::Test {
 protected:
  CloudTestEnv env;
  cloud_emulator::CloudEmulator& emu = env.Emulator();

  std::string LoginToken() {
    auto user = UserCloudApi().Login(kPhone, kPassword);
    EXPECT_TRUE(user.has_value()) << user.error().Error();
    return user ? user->GetToken() : "";
  }
  // Takes a copy of the emulator's newest record, so it must be read before another request is
  // sent. With nothing recorded it fails the test and returns a default record.
  cloud_emulator::RecordedRequest LastRequest() {
    auto all = emu.Requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? cloud_emulator::RecordedRequest{} : all.back();
  }
};

TEST_F(CloudClient, ContentTypeRuleAndTokenHeader) {
  struct Case {
    std::string method;
    std::optional<std::string> header;  // nullopt: key absent
    std::optional<std::string> want;    // nullopt: no Content-Type sent
  };
  // Whether the key was added matters, not only its value: GET and POST without it both get the
  // form type, while application/json passes through unchanged.
  const Case cases[] = {
      {"GET", std::nullopt, "application/x-www-form-urlencoded"},
      {"POST", std::nullopt, "application/x-www-form-urlencoded"},
      {"GET", "", std::nullopt},
      {"POST", "", std::nullopt},
      {"POST", "application/json", "application/json"},
  };
  for (const auto& c : cases) {
    Request req = CloudApiComm::NewRequest();
    req.SetMethod(c.method).SetPath(c.method == "GET" ? "version" : "task");
    if (c.header) req.AddHeader("Content-Type", *c.header);
    if (c.method == "POST") req.SetBody("{}");
    (void)req.DoReq();
    auto got = LastRequest();
    EXPECT_EQ(got.contentType, c.want) << c.method << " header=" << c.header.value_or("<absent>");
    EXPECT_FALSE(got.token.has_value());
  }

  Request withToken = CloudApiComm::NewRequest();
  withToken.SetPath("version").SetUserToken("tok123");
  ASSERT_TRUE(withToken.DoReq().has_value());
  EXPECT_EQ(LastRequest().token, "tok123");
  EXPECT_EQ(LastRequest().form.count("token"), 0u);  // never in the query or the form

  // A CR LF inside the token would end its header line and start another, so DoReq has to return
  // an error.
  Request injected = CloudApiComm::NewRequest();
  injected.SetPath("version").SetUserToken("tok\r\nX-Evil: 1");
  EXPECT_FALSE(injected.DoReq().has_value());
}

TEST_F(CloudClient, MultipartBodyCarriesFieldsAndFileWithItsBoundary) {
  auto file = env.Dir() / "cover.jpg";
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the body builder opens the file.
  std::ofstream(file) << "JPEGDATA";
  Request req = CloudApiComm::NewRequest();
  req.SetMethod("POST").SetPath("task");
  // The last member of a part says whether its value is plain text or a path to read. For the
  // path, only the file name cover.jpg travels with the part, not its directory.
  ASSERT_TRUE(req.SetBodyByReqBody({{"caption", "标题 #tag", false}, {"cover", file.string(), true}}));
  (void)req.DoReq();
  auto got = LastRequest();
  ASSERT_TRUE(got.contentType.has_value());
  EXPECT_TRUE(got.contentType->starts_with("multipart/form-data; boundary=")) << *got.contentType;
  EXPECT_EQ(got.form["caption"], "标题 #tag");
  EXPECT_EQ(got.form["cover"], "cover.jpg");
  EXPECT_EQ(got.body, "JPEGDATA");
}

TEST_F(CloudClient, BadAnswersGiveTheirOwnErrors) {
  // A 16-byte plaintext ending in '"': keep the initialisation vector and the first block
  // only, and the last byte decrypted is no padding.
  std::string unpadded = emu.Envelope(200, "", nlohmann::json(std::string(14, 'x')));
  {
    auto doc = nlohmann::json::parse(unpadded);
    // Hex doubles the length, so 64 digits are 32 bytes: 16 of vector and 16 of text. The full
    // block of padding that followed is cut off, and the last byte left is the quote, 34, above
    // the largest padding length of 16.
    doc["data"] = doc["data"].get<std::string>().substr(0, 64);
    unpadded = doc.dump();
  }
  // ok means DoReq succeeds; marked means the error counts as ErrRespBusinessFail. An answer that
  // is a readable envelope but refused or undecodable is marked, one that is no JSON at all is
  // not.
  struct Case {
    std::string body;
    bool ok;
    bool marked;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"<html><body>502 Bad Gateway</body></html>", false, false, "DoReq: parseBody err "},
      {R"({"code":500,"msg":"服务器繁忙","data":""})", false, true, "code:500, msg:服务器繁忙\n响应业务失败"},
      {R"({"code":200,"msg":"","data":"not-hex"})", false, true, "encoding/hex"},
      {unpadded, false, true, "crypto/aes"},
      {R"({"code":200,"msg":"ok","data":""})", true, false, ""},
  };
  for (const auto& c : cases) {
    // Replaces just the next answer, still with HTTP status 200, so each outcome comes from the
    // body alone.
    emu.FailNext(1, FailMode::Raw, 200, c.body);
    Request req = CloudApiComm::NewRequest();
    req.SetPath("version");
    auto resp = req.DoReq();
    ASSERT_EQ(resp.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(resp->GetData(), "");
      continue;
    }
    const auto& text = resp.error().Error();
    EXPECT_TRUE(text.starts_with(c.wantPrefix)) << text;
    EXPECT_EQ(sErr::Is(resp.error(), sErr::ErrRespBusinessFail), c.marked) << text;
    if (!c.marked) {
      EXPECT_TRUE(text.ends_with(", body:" + c.body)) << text;
    }
  }
}

TEST_F(CloudClient, HangingOrClosedHostEndsWithATransportError) {
  // The bounds become 500 and 1000 ms, well under the 5 s checked below. CloudTestEnv's destructor
  // sets the longer ones again for later tests.
  CloudTestEnv::ShortTimeouts();
  emu.FailNext(1, FailMode::Hang);
  auto start = std::chrono::steady_clock::now();
  auto hung = UserCloudApi().Pull("tok");
  auto took = std::chrono::steady_clock::now() - start;
  // Released before the first ASSERT, since a failing one leaves the test at once and the request
  // would stay held until teardown.
  emu.ReleaseHangs();
  ASSERT_FALSE(hung.has_value());
  EXPECT_FALSE(sErr::Is(hung.error(), sErr::ErrRespBusinessFail));
  // Leaves out the first letter so that both "Timed out" and "timed out" match.
  EXPECT_NE(hung.error().Error().find("imed out"), std::string::npos) << hung.error().Error();
  EXPECT_LT(took, std::chrono::seconds(5));

  int port = emu.Port();
  emu.Stop();
  env.WriteConfig(fmt::format("http://127.0.0.1:{}", port));
  auto closed = UserCloudApi().Login(kPhone, kPassword);
  ASSERT_FALSE(closed.has_value());
  EXPECT_FALSE(sErr::Is(closed.error(), sErr::ErrRespBusinessFail));
}

// A peer that answers with more than any cloud answer needs is cut off, whether it
// announces the length or streams without end.
TEST_F(CloudClient, OversizedAnswerIsCutOff) {
  httplib::Server big;
  big.Get("/announced", [](const httplib::Request&, httplib::Response& res) {
    // One byte past the limit: 16 << 20 is 16777216, and the announced length is 16777217.
    res.set_content(std::string((16u << 20) + 1, 'x'), "application/json");
  });
  big.Get("/streamed", [](const httplib::Request&, httplib::Response& res) {
    // The provider never signals the end, so the chunks of 1 MiB go on until the client hangs up
    // and the write fails.
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      static const std::string block(1 << 20, 'x');
      return sink.write(block.data(), block.size());
    });
  });
  int port = big.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { big.listen_after_bind(); });
  for (const char* path : {"announced", "streamed"}) {
    Request req;
    req.Host = fmt::format("http://127.0.0.1:{}", port);
    req.SetPath(path);
    auto resp = req.DoReq();
    ASSERT_FALSE(resp.has_value()) << path;
    EXPECT_EQ(resp.error().Error(), fmt::format("GET \"http://127.0.0.1:{}/{}\": 响应内容超过16MB", port, path));
  }
  big.stop();
  serving.join();
}

TEST_F(CloudClient, CallGoesThroughThePerCallProxy) {
  httplib::Server proxy;
  std::string seenTarget;
  std::mutex mu;
  // For plain HTTP a client sends a proxy the absolute URL as its target, hence a pattern that
  // matches everything.
  proxy.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seenTarget = req.target;
    res.set_content(emu.Envelope(200, "via proxy", std::nullopt), "application/json");
  });
  int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { proxy.listen_after_bind(); });

  Request req;
  // The .invalid domain is reserved and never resolves, so an answer can only have come through
  // the proxy.
  req.Host = "http://cloud.invalid";
  req.SetPath("version").SetProxyUrl(fmt::format("http://127.0.0.1:{}", port));
  auto resp = req.DoReq();
  // The thread is joined before the ASSERT below: returning early with it still joinable would end
  // the whole test program.
  proxy.stop();
  serving.join();
  ASSERT_TRUE(resp.has_value()) << resp.error().Error();
  EXPECT_EQ(resp->GetMsg(), "via proxy");
  std::lock_guard lock(mu);
  EXPECT_EQ(seenTarget, "http://cloud.invalid/version");
}

TEST_F(CloudClient, UserLoginAndPull) {
  // A wrong password is a readable answer with code 400, so it carries the business mark that
  // transport errors lack.
  auto refused = UserCloudApi().Login(kPhone, "wrong");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(sErr::Is(refused.error(), sErr::ErrRespBusinessFail));
  EXPECT_TRUE(refused.error().Error().starts_with("code:400, msg:")) << refused.error().Error();

  auto user = UserCloudApi().Login(kPhone, kPassword);
  ASSERT_TRUE(user.has_value()) << user.error().Error();
  auto login = LastRequest();
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.path, "post-user-login");
  EXPECT_EQ(login.body, "password=secret&phone=13800000000");
  EXPECT_EQ(user->Username, kPhone);
  EXPECT_FALSE(user->UniqueID.empty());
  EXPECT_EQ(user->GetToken().size(), 32u);
  EXPECT_GT(user->TokenExpired, 0);

  auto pulled = UserCloudApi().Pull(user->GetToken());
  ASSERT_TRUE(pulled.has_value()) << pulled.error().Error();
  EXPECT_EQ(pulled->UniqueID, user->UniqueID);
  EXPECT_EQ(LastRequest().method, "GET");
  EXPECT_EQ(LastRequest().token, user->GetToken());
}

TEST_F(CloudClient, MediaAccountPushPullDelete) {
  std::string token = LoginToken();
  MediaAccountCloudApi api;
  model::MediaAccount a;
  a.MediaType = "DouYin";
  a.MediaUniqueID = "dy-1";
  a.MediaNickName = "抖音号";
  auto pushedA = api.Push(token, a);
  ASSERT_TRUE(pushedA.has_value()) << pushedA.error().Error();
  auto form = LastRequest().form;
  EXPECT_EQ(form["terrace_id"], "DouYin");
  EXPECT_EQ(form["only"], "dy-1");
  EXPECT_EQ(form["name"], "抖音号");
  // No avatar was set on the account, and the push sends a dash in its place.
  EXPECT_EQ(form["avatar"], "-");
  EXPECT_FALSE(pushedA->UniqueID.empty());
  EXPECT_EQ(pushedA->SyncStatus, 1);

  // Keeps dy-1 as its MediaUniqueID and changes the type, so the two entries pulled below show
  // that accounts are told apart by type too.
  model::MediaAccount b = a;
  b.MediaType = "KuaiShou";
  b.MediaAvatar = "http://img/b.png";
  auto pushedB = api.Push(token, b);
  ASSERT_TRUE(pushedB.has_value());
  EXPECT_EQ(LastRequest().form["avatar"], "http://img/b.png");

  auto list = api.Pull(token);
  ASSERT_TRUE(list.has_value()) << list.error().Error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].MediaType, "KuaiShou");

  ASSERT_TRUE(api.Delete(token, {pushedA->UniqueID, pushedB->UniqueID}));
  EXPECT_EQ(LastRequest().form["id"], pushedA->UniqueID + "," + pushedB->UniqueID);
  // The fallback holds one account, so a failed pull cannot pass for an empty list.
  EXPECT_TRUE(api.Pull(token).value_or(std::vector<model::MediaAccount>(1)).empty());

  auto expired = api.Pull("unknown-token");
  ASSERT_FALSE(expired.has_value());
  EXPECT_TRUE(sErr::Is(expired.error(), sErr::ErrRespBusinessFail));
}

TEST_F(CloudClient, PushItemSendsTheTaskJsonText) {
  std::string token = LoginToken();
  model::MediaReleaseTasksItems item;
  item.TasksID = 7;
  item.Title = "t";
  item.Desc = "d";
  item.Tags = "x,y";
  ASSERT_TRUE(MediaReleaseTaskCloudAPi().PushItem(token, "XiaoHongShu", item));
  auto tasks = emu.Pushed()["tasks"];
  ASSERT_EQ(tasks.size(), 1u);
  // Compared as text, so key order counts. The channel comes from the argument, the rest from the
  // item, and TasksID goes out as the number 7.
  EXPECT_EQ(tasks[0]["raw"], R"({"list":[{"channel":"XiaoHongShu","content":"d","tag":"x,y","title":"t"}],"task_id":7})");
}

TEST_F(CloudClient, VersionAndItsReport) {
  emu.SetVersion(140, "2.7.0", "http://dl/2.7.0", "新版本");
  // Asked before any login: reading the latest version needs no token, while the report below
  // sends one.
  auto v = VersionCloudApi().GetLastVersion();
  ASSERT_TRUE(v.has_value()) << v.error().Error();
  EXPECT_EQ(v->VersionNum, 140);
  EXPECT_EQ(v->Title, "2.7.0");
  EXPECT_EQ(v->DownloadUrl, "http://dl/2.7.0");
  EXPECT_EQ(v->Desc, "新版本");

  std::string token = LoginToken();
  ASSERT_TRUE(VersionCloudApi().PushCurrentVersion(token));
  EXPECT_EQ(emu.Pushed()["versions"][0]["version"], "2.6.2");
}

TEST_F(CloudClient, EmulatorControlEndpointDrivesTheCodeRelay) {
  httplib::Client control("127.0.0.1", emu.Port());
  auto set = control.Post("/control/oauth-code", R"({"state":"s-1","code":"c-9"})", "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(control.Post("/control/oauth-code", R"({"state":5})", "application/json")->status, 400);

  // Asks the relay through the real client. A question mark stands for a failed request or an
  // answer without a code, so neither can be mistaken for a relayed value.
  auto codeOf = [&](const std::string& state) {
    Request req = CloudApiComm::NewRequest();
    req.SetPath("kuaishou-code").AddQuery("state", state);
    auto resp = req.DoReq();
    EXPECT_TRUE(resp.has_value());
    return resp ? nlohmann::json::parse(resp->GetData()).value("code", "?") : "?";
  };
  EXPECT_EQ(codeOf("s-1"), "c-9");
  EXPECT_EQ(codeOf("other"), "");

  // A count of 1 spoils only the next request: the first version call is refused with 503, the
  // second goes through.
  ASSERT_TRUE(control.Post("/control/fail", R"({"count":1,"mode":"refuse","code":503,"msg":"维护中"})",
                           "application/json"));
  auto refused = VersionCloudApi().GetLastVersion();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Error().starts_with("code:503, msg:维护中"));
  EXPECT_TRUE(VersionCloudApi().GetLastVersion().has_value());

  auto requests = control.Get("/control/requests");
  ASSERT_TRUE(requests);
  // Two relay lookups and two version calls make four, and the check is a minimum.
  EXPECT_GE(nlohmann::json::parse(requests->body).size(), 4u);
}

}  // namespace
}  // namespace vorelink::cloudApi
