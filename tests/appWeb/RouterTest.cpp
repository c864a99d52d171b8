// The request chain over real HTTP on a loopback port: guard, recovery, 404 rules, static
// files, client address, body limit.
#include "appWeb/core/Router.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "appWeb/core/HttpServer.h"
#include "appWeb/core/Response.h"
#include "appWeb/core/Site.h"

using namespace vorelink::appWeb;

namespace {

// Each test gets a fresh fixture, and with it its own server, port and action counter. The server
// runs on a second thread while the test body acts as its client.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Group(router_, "")
        .Get("/ok", [](Ctx& ctx) { ctx.Text("ok"); })
        .Get("/boom", [](Ctx&) -> void { throw std::runtime_error("handler fault"); })
        .Get("/ip", [](Ctx& ctx) { ctx.Text(ctx.ClientIP()); })
        .Get("/url",
             [](Ctx& ctx) {
               // Page is replaced before URL() and QueryValue() are read, so both report 7
               // whatever the request sent.
               SetCtxUrlParams(ctx, "Page", "7");
               ctx.Text(ctx.URL() + "|" + (IsApiReq(ctx) ? "api" : "page") + "|" + ctx.QueryValue("Page"));
             })
        .Post("/post", [](Ctx& ctx) { WriteResponse(ctx, NewSuccessResponse(Json{{"v", ctx.FormValue("v")}})); })
        .Post("/size", [](Ctx& ctx) { ctx.Text(std::to_string(ctx.Raw().body.size())); })
        .GetAction("/act", [this](Ctx& ctx) {
          // Counts the runs, so a test can tell a handler that never ran from one whose answer was
          // replaced. The counter is atomic because the handler runs outside the test's thread.
          ++actions_;
          ctx.Text("acted");
        });
    // A middleware that returns false ends the chain, so it has to write the answer itself first.
    Group(router_, "/gated", {[](Ctx& ctx) {
            ctx.Text("stopped", 401);
            return false;
          }})
        .Get("/x", [](Ctx& ctx) { ctx.Text("not reached"); });
    // Port 0 lets the system choose a free port. Listen hands back the real number, which the
    // router options and the client below both need, so binding has to come first.
    auto port = server_.Listen("127.0.0.1", 0);
    ASSERT_TRUE(port);
    port_ = *port;
    // Set before the serving thread starts, so the options don't change while a request is being
    // handled.
    router_.SetOptions(RouterOptions{port_, false, false});
    thread_ = std::thread([this] { server_.Serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  void TearDown() override {
    // Shutdown has to come before the join, because the thread is inside Serve until the server
    // stops.
    server_.Shutdown(vorelink::global::Clock::now() + std::chrono::seconds(5));
    // If listening failed, SetUp returned before the thread was created, and joining a thread that
    // was never started would throw.
    if (thread_.joinable()) thread_.join();
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // 1 << 20 is 1048576 bytes, small enough for the tests to send bodies beyond it.
  static constexpr size_t kTestBodyLimit = 1 << 20;
  std::atomic<int> actions_{0};
  Site site_{SiteOptions{}};
  Router router_;
  // Members are initialised in the order of declaration, so the site and the router must stay
  // above the server that is built from them.
  HttpServer server_{router_, site_, HttpServerOptions{kTestBodyLimit}};
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

// The X-Requested-With header decides the form of the answer: a page request is sent on to the
// error page with a message, a script's request gets a bare 404 it can test for. The client
// doesn't follow redirects by default, so the 302 itself is visible.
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

// An exception that left the serving thread would end the whole process, so the second request
// shows that it was caught within the first one.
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

// Requests without browser headers and those from the console's own origin pass; a foreign Origin,
// the literal null and another local port are refused, and so is a foreign Host even on a plain
// GET. An ordinary GET route still accepts a link followed from another site but not an image. An
// action route refuses both, unless the Referer shows the console under its other loopback name.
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
      // GET routes that act take no navigation or image from another site.
      {"action, typed or bookmarked", "GET", "/act", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}}, 200},
      {"action from the console's page", "GET", "/act", {{"Sec-Fetch-Site", "same-origin"}, {"Referer", "/"}}, 200},
      {"action, no browser headers", "GET", "/act", {}, 200},
      {"action by cross-site navigation", "GET", "/act", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
                                                          {"Sec-Fetch-Dest", "document"}}, 403},
      {"action by same-site image", "GET", "/act", {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Dest", "image"}}, 403},
      {"action, foreign referer only", "GET", "/act", {{"Referer", "http://evil.example/page"}}, 403},
      {"action, foreign origin only", "GET", "/act", {{"Origin", "http://evil.example"}}, 403},
      {"action, other local port", "GET", "/act", {{"Referer", "http://127.0.0.1:1/"}}, 403},
      {"action, console under its other loopback name", "GET", "/act",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"},
        {"Referer", "/other-name"}},
       200},
  };
  for (auto& c : cases) {
    httplib::Headers headers = c.headers;
    // The port is chosen at run time, so the table can't spell these addresses. An empty Origin
    // turns into this server's origin, the Referer "/" into its root, and "/other-name" into the
    // same port under localhost.
    for (auto& [k, v] : headers) {
      if (k == "Origin" && v.empty()) v = Origin();
      if (k == "Referer" && v == "/") v = Origin() + "/";
      if (k == "Referer" && v == "/other-name") v = "http://localhost:" + std::to_string(port_) + "/";
    }
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = headers;
    if (std::string(c.method) == "POST") {
      req.body = "v=1";
      req.set_header("Content-Type", "application/x-www-form-urlencoded");
    }
    // Read anew for each case, since the allowed action cases raise the counter; a refused one
    // must leave it where it was.
    int actionsBefore = actions_;
    auto res = client_->send(req);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.want) << c.what;
    if (c.want == 403) {
      EXPECT_EQ(actions_, actionsBefore) << c.what;
    }
    // Browsers don't accept the wildcard together with credentials, so an allowed origin has to be
    // named in full, as the checks below expect.
    EXPECT_NE(res->get_header_value("Access-Control-Allow-Origin"), "*") << c.what;
    if (res->status != 403 && headers.count("Origin")) {
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), Origin()) << c.what;
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Credentials"), "true") << c.what;
    }
  }
  // In a form body %E4%B8%AD is the UTF-8 encoding of one character and the plus sign is a space.
  // The comparison also fixes the order Code, Msg, Data and that the text is not escaped in the
  // JSON.
  auto res = client_->Post("/post", "v=%E4%B8%AD+1", "application/x-www-form-urlencoded");
  EXPECT_EQ(res->body, R"({"Code":0,"Msg":"操作成功","Data":{"v":"中 1"}})");
}

TEST_F(RouterTest, BodyOverTheLimitIsRefusedAndTheConnectionGoesOn) {
  // The limit is inclusive: a body of exactly 1048576 bytes still reaches the handler.
  std::string atLimit(kTestBodyLimit, 'a');
  auto ok = client_->Post("/size", atLimit, "text/plain");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, std::to_string(kTestBodyLimit));

  struct Case {
    const char* what;
    httplib::Headers headers;
    int want;
  } cases[] = {
      {"same origin, one byte over", {{"Origin", ""}}, 413},
      {"cross-site, refused before reading", {{"Sec-Fetch-Site", "cross-site"}}, 403},
  };
  // Both cases send the same body, one byte too long, so the 403 of the second shows that the
  // guard decides before the size does.
  std::string over(kTestBodyLimit + 1, 'a');
  for (auto& c : cases) {
    httplib::Headers headers = c.headers;
    for (auto& [k, v] : headers) {
      if (k == "Origin" && v.empty()) v = Origin();
    }
    auto res = client_->Post("/size", headers, over, "text/plain");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.want) << c.what;
    // The same kept-alive connection serves the next request: the refused body was not
    // left behind to be read as one.
    auto next = client_->Get("/ok");
    ASSERT_TRUE(next) << c.what;
    EXPECT_EQ(next->status, 200) << c.what;
  }

  // A chunked body has no declared length: the limit counts what arrives.
  size_t sent = 0;
  // Sends pieces of 64 KiB until more than twice the limit has gone out: 32 pieces make exactly 2
  // MiB, which is not yet more, so a 33rd would follow if the server kept reading.
  auto provider = [&](size_t, httplib::DataSink& sink) {
    if (sent > 2 * kTestBodyLimit) {
      sink.done();
      return true;
    }
    std::string piece(64 * 1024, 'b');
    sent += piece.size();
    return sink.write(piece.data(), piece.size());
  };
  auto res = client_->Post("/size", provider, "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);

  // Multipart fields count against the same limit and are read as form values below it.
  auto form = client_->Post("/post", httplib::MultipartFormDataItems{{"v", "multi", "", ""}});
  ASSERT_TRUE(form);
  EXPECT_EQ(form->body, R"({"Code":0,"Msg":"操作成功","Data":{"v":"multi"}})");
  // The value alone is one byte over the limit, before the multipart boundaries and part headers
  // are added.
  auto bigForm = client_->Post("/post", httplib::MultipartFormDataItems{{"v", over, "", ""}});
  ASSERT_TRUE(bigForm);
  EXPECT_EQ(bigForm->status, 413);
}

TEST_F(RouterTest, ClientAddressAndQueryRewrite) {
  // X-Real-Ip wins over X-Forwarded-For, of which the first entry counts; without either header
  // the address of the connection is used.
  EXPECT_EQ(client_->Get("/ip")->body, "127.0.0.1");
  EXPECT_EQ(client_->Get("/ip", {{"X-Forwarded-For", "10.0.0.2, 10.0.0.3"}})->body, "10.0.0.2");
  EXPECT_EQ(client_->Get("/ip", {{"X-Real-Ip", "10.0.0.9"}, {"X-Forwarded-For", "10.0.0.2"}})->body, "10.0.0.9");
  // Keys come out in byte order, capitals before small letters, so b moves to the end. Only the
  // first of these two requests counts as an API call: API=true does, API=yes does not.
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
  // The second path hides its dots in percent encoding, so the rule has to hold for the decoded
  // path too. A refused path and a missing file look alike: a plain 404, not the redirect that an
  // unknown page address gets.
  for (const char* path : {"/static/../CMakeLists.txt", "/static/%2e%2e/%2e%2e/etc/passwd", "/static/views//js/helper.js",
                           "/static/nope.js"}) {
    auto res = client_->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

}  // namespace
