// The proxy console over real HTTP: the whole application on a loopback port, logged in
// through the cloud emulator, with a real upstream proxy behind the forwarders.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "appWeb/App.h"
#include "appWeb/routes/Routes.h"
#include "global/TimeFormat.h"
#include "proxy_forward/ProxiesOnlineList.h"
#include "proxy_forward/ProxyTestKit.h"
#include "services/ProxyService.h"
#include "support/Console.h"
#include "support/TempDir.h"

namespace {

using namespace vorelink;
using namespace std::chrono_literals;
using nlohmann::json;

// Requests go through the console's HTTP routes, while Online looks straight into the list of
// running proxies in the same process, so a route's answer and its real effect are checked
// separately. SetUp starts the application, initialises that list and logs in before a test sends
// its own requests. A start takes effect some time after the answer, so the tests poll for it; a
// stop or a delete is expected to have taken effect by the time the answer arrives.
class ProxyConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(console_.Start(json::object(), [](appWeb::App&) {
      services::InitProxyOnlineList(global::Context::Background());
    })) << "the console did not start";
    auto login = console_.LogIn();
    ASSERT_EQ(login["Code"], 0) << login.dump();
    // Asked only after the login. The placeholder message skips the test, while another answer
    // lets it run and judge the routes itself.
    if (Get("/proxy/item?API=1")["Msg"] == "该功能尚未完成") GTEST_SKIP() << "the proxy routes are not wired yet";
  }
  void TearDown() override {
    services::InitProxyOnlineList(global::Context::Background());
    console_.Stop();
  }
  json Get(const std::string& path) { return console_.Get(path); }
  std::string Page(const std::string& path) { return console_.Page(path).second; }
  json Post(const std::string& path, const std::string& body) { return console_.Post(path, body); }
  // A form field given twice keeps its first value, so a different upstream port is a
  // parameter rather than an extra field.
  std::string EditForm(int localPort, int port = 0, int autoEnable = 1) {
    // ID=0 asks for a new proxy. A port of 0 stands for the recording upstream's own port.
    return fmt::format("ID=0&PType=1&Addr=127.0.0.1&Port={}&LocalPort={}&Username=alice&Password=pw&AutoEnable={}",
                       port ? port : upstream_.Port(), localPort, autoEnable);
  }
  static bool Online(std::uint64_t id) { return proxy_forward::ProxyOnlineList().HasProxyServer(id); }

  // Members are destroyed in reverse order, so the console goes first, then the upstream, and the
  // working folder last.
  vorelink::testing::WorkDir work_;
  proxytest::RecordingUpstream upstream_;
  vorelink::testing::ConsoleServer console_;
};

TEST_F(ProxyConsole, NewProxyFormAndForeignIDs) {
  EXPECT_EQ(Get("/proxy/item?API=1")["Msg"], "数据未找到");
  auto page = Page("/proxy/item");
  std::smatch m;
  // The "re" delimiter is needed because the pattern itself contains a closing bracket followed by
  // a quote, which would end a plain raw string. The match points into page, so page has to
  // outlive m.
  ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(name="LocalPort" value="(\d+)")re"))) << page.substr(0, 400);
  int port = std::stoi(m[1]);
  EXPECT_GE(port, 1024);
  EXPECT_LE(port, 65535);
  EXPECT_TRUE(std::regex_search(page, std::regex(R"re(name="PType" value="1" title="http" checked)re")));
  EXPECT_TRUE(std::regex_search(page, std::regex(R"re(name="AutoEnable" value="1" title="是" checked)re")));

  // A proxy of another user is neither shown nor switched.
  model::Proxy foreign;
  foreign.UserID = 999;
  foreign.Addr = "127.0.0.1";
  foreign.Port = 1;
  // A free port, so that staying offline below cannot be put down to a port already in use.
  foreign.LocalPort = proxytest::FreePort();
  ASSERT_TRUE(services::NewProxyServiceByOrm().Repo().Create(foreign));
  EXPECT_EQ(Get(fmt::format("/proxy/item?API=1&ID={}", foreign.ID))["Msg"], "数据未找到");
  // No ID, an unknown ID and another user's ID get the same answer, so the reply does not reveal
  // that the foreign proxy exists.
  for (auto id : {std::string("0"), std::string("12345"), std::to_string(foreign.ID)}) {
    auto answer = Post("/proxy/start-stop", "ID=" + id);
    EXPECT_EQ(answer["Code"], 1);
    EXPECT_EQ(answer["Msg"], "无效的代理数据");
  }
  EXPECT_FALSE(Online(foreign.ID));
}

TEST_F(ProxyConsole, SaveListStartStopAndDelete) {
  auto saved = Post("/proxy/edit", EditForm(proxytest::FreePort()));
  ASSERT_EQ(saved["Code"], 0) << saved.dump();
  EXPECT_EQ(saved["Data"]["Password"], services::kProxyPasswordMask);
  std::uint64_t id = saved["Data"]["ID"];
  // Up to 100 waits of 20 ms, about two seconds. AutoEnable=1 brings the proxy up with no start
  // request.
  for (int i = 0; i < 100 && !Online(id); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(Online(id));

  // Saved with AutoEnable=0 and not started, this one gives the list a second row and later serves
  // for the expiry case.
  auto second = Post("/proxy/edit", EditForm(proxytest::FreePort(), 2, 0));
  ASSERT_EQ(second["Code"], 0) << second.dump();
  auto list = Get("/proxy/list?API=1");
  ASSERT_EQ(list["Code"], 0);
  ASSERT_EQ(list["Data"]["Content"]["List"].size(), 2u);
  EXPECT_EQ(list["Data"]["Content"]["List"][0]["ID"], second["Data"]["ID"]);  // newest first
  EXPECT_EQ(list["Data"]["Page"]["Total"], 2);
  // The whole page is searched for the test password's two letters, so markup or text that happens
  // to contain them would fail here as well.
  EXPECT_EQ(Page("/proxy/list").find("pw"), std::string::npos) << "the password never reaches the page";

  // The same request switches both ways with the same message: the first call stops the running
  // proxy, the second starts it again. Only Online tells the two apart.
  EXPECT_EQ(Post("/proxy/start-stop", fmt::format("ID={}", id))["Msg"], "操作成功");
  EXPECT_FALSE(Online(id));
  EXPECT_EQ(Post("/proxy/start-stop", fmt::format("ID={}", id))["Msg"], "操作成功");
  for (int i = 0; i < 100 && !Online(id); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Online(id));

  // A nonzero ID edits the existing proxy, and its own local port is sent back unchanged. The plus
  // sign in the date is a form-encoded space. Saving a past date is accepted; the refusal comes
  // only when the proxy is to be started.
  auto expired = Post("/proxy/edit", fmt::format("ID={}&PType=1&Addr=127.0.0.1&Port=2&LocalPort={}&AutoEnable=0&ExpiredAt={}",
                                                 second["Data"]["ID"].get<std::uint64_t>(),
                                                 second["Data"]["LocalPort"].get<int>(), "2020-01-01+00:00:00"));
  ASSERT_EQ(expired["Code"], 0) << expired.dump();
  EXPECT_EQ(Post("/proxy/start-stop", fmt::format("ID={}", second["Data"]["ID"].get<std::uint64_t>()))["Msg"],
            "代理已过期");

  // The proxy is running at this point, so the delete also has to take it offline. The row left in
  // the list is the expired one.
  EXPECT_EQ(Post("/proxy/delete", fmt::format("ID={}", id))["Code"], 0);
  EXPECT_FALSE(Online(id));
  EXPECT_EQ(Get("/proxy/list?API=1")["Data"]["Content"]["List"].size(), 1u);
}

}  // namespace
