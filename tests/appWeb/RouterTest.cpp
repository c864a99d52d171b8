// The request chain over real HTTP on a loopback port: guard, recovery, 404 rules, static
// files, client address.
#include "appWeb/core/Router.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "appWeb/core/Response.h"
#include "appWeb/core/Site.h"

using namespace vorelink::appWeb;

namespace {

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Group(router_, "")
        .Get("/ok", [](Ctx& ctx) { ctx.Text("ok"); })
        .Get("/boom", [](Ctx&) -> void { throw std::runtime_error("handler fault"); })
        .Get("/ip", [](Ctx& ctx) { ctx.Text(ctx.ClientIP()); })
        .Get("/url",
             [](Ctx& ctx) {
               SetCtxUrlParams(ctx, "Page", "7");
               ctx.Text(ctx.URL() + "|" + (IsApiReq(ctx) ? "api" : "page") + "|" + ctx.QueryValue("Page"));
             })
        .Post("/post", [](Ctx& ctx) { WriteResponse(ctx, NewSuccessResponse(Json{{"v", ctx.FormValue("v")}})); });
    Group(router_, "/gated", {[](Ctx& ctx) {
            ctx.Text("stopped", 401);
            return false;
          }})
        .Get("/x", [](Ctx& ctx) { ctx.Text("not reached"); });
    server_.Get(".*", [this](const httplib::Request& q, httplib::Response& r) { Serve(q, r); });
    server_.Post(".*", [this](const httplib::Request& q, httplib::Response& r) { Serve(q, r); });
    server_.Options(".*", [this](const httplib::Request& q, httplib::Response& r) { Serve(q, r); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    router_.SetOptions(RouterOptions{port_, false, false});
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  void Serve(const httplib::Request& q, httplib::Response& r) {
    Ctx ctx(q, r, site_);
    router_.Serve(ctx);
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  Site site_{SiteOptions{}};
  Router router_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(RouterTest, UnknownAddressRedirectsPagesAndAnswers404ToAjax) {
  auto page = client_->Get("/no/such/page");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 302);
  // The client library hands the Location header over decoded.
  EXPECT_EQ(page->get_header_value("Location"), "/err?Msg=页面未找到");
  auto ajax = client_->Get("/no/such/page", {{"X-Requested-With", "XMLHttpRequest"}});
  ASSERT_TRUE(ajax);
  EXPECT_EQ(ajax->status, 404);
  // A route of another method is unknown too.
  EXPECT_EQ(client_->Post("/ok", "", "text/plain")->status, 302);
}

TEST_F(RouterTest, ThrowingHandlerAnswers500AndTheServerGoesOn) {
  auto boom = client_->Get("/boom");
  ASSERT_TRUE(boom);
  EXPECT_EQ(boom->status, 500);
  auto ok = client_->Get("/ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "ok");
}

TEST_F(RouterTest, MiddlewareCanStopTheChain) {
  auto res = client_->Get("/gated/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, "stopped");
}

TEST_F(RouterTest, GuardRefusesOtherSitesAndAllowsTheConsoleItself) {
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    httplib::Headers headers;
    int want;
  } cases[] = {
      {"plain post (no browser headers)", "POST", "/post", {}, 200},
      {"own origin post", "POST", "/post", {{"Origin", ""}}, 200},
      {"foreign origin post", "POST", "/post", {{"Origin", "http://evil.example"}}, 403},
      {"null origin post", "POST", "/post", {{"Origin", "null"}}, 403},
      {"other local port", "POST", "/post", {{"Origin", "http://localhost:1"}}, 403},
      {"cross-site form post", "POST", "/post", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site form post", "POST", "/post", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"same-origin post", "POST", "/post", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"cross-site image", "GET", "/ok", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"},
                                          {"Sec-Fetch-Dest", "image"}}, 403},
      {"cross-site link navigation", "GET", "/ok", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
                                                    {"Sec-Fetch-Dest", "document"}}, 200},
      {"rebound host name", "GET", "/ok", {{"Host", "evil.example:80"}}, 403},
      {"preflight from a foreign origin", "OPTIONS", "/post", {{"Origin", "http://evil.example"}}, 403},
      {"preflight from the console", "OPTIONS", "/post", {{"Origin", ""}}, 204},
  };
  for (auto& c : cases) {
    httplib::Headers headers = c.headers;
    for (auto& [k, v] : headers) {
      if (k == "Origin" && v.empty()) v = Origin();
    }
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = headers;
    if (std::string(c.method) == "POST") {
      req.body = "v=1";
      req.set_header("Content-Type", "application/x-www-form-urlencoded");
    }
    auto res = client_->send(req);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.want) << c.what;
    EXPECT_NE(res->get_header_value("Access-Control-Allow-Origin"), "*") << c.what;
    if (res->status != 403 && headers.count("Origin")) {
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), Origin()) << c.what;
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Credentials"), "true") << c.what;
    }
  }
  auto res = client_->Post("/post", "v=%E4%B8%AD+1", "application/x-www-form-urlencoded");
  EXPECT_EQ(res->body, R"({"Code":0,"Msg":"操作成功","Data":{"v":"中 1"}})");
}

TEST_F(RouterTest, ClientAddressAndQueryRewrite) {
  EXPECT_EQ(client_->Get("/ip")->body, "127.0.0.1");
  EXPECT_EQ(client_->Get("/ip", {{"X-Forwarded-For", "10.0.0.2, 10.0.0.3"}})->body, "10.0.0.2");
  EXPECT_EQ(client_->Get("/ip", {{"X-Real-Ip", "10.0.0.9"}, {"X-Forwarded-For", "10.0.0.2"}})->body, "10.0.0.9");
  EXPECT_EQ(client_->Get("/url?b=2&API=true&Page=1")->body, "/url?API=true&Page=7&b=2|api|7");
  EXPECT_EQ(client_->Get("/url?API=yes")->body, "/url?API=yes&Page=7|page|7");
}

TEST_F(RouterTest, StaticFilesStayInsideTheirTree) {
  auto helper = client_->Get("/static/views/js/helper.js");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->status, 200);
  EXPECT_EQ(helper->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(client_->Get("/static/layui/layui.js")->status, 200);
  EXPECT_EQ(client_->Get("/static/jquery.min.js")->status, 200);
  EXPECT_EQ(client_->Get("/static/views/js/formComponents/jquery.form.min.js")->status, 200);
  for (const char* path : {"/static/../CMakeLists.txt", "/static/%2e%2e/%2e%2e/etc/passwd", "/static/views//js/helper.js",
                           "/static/nope.js"}) {
    auto res = client_->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

}  // namespace
