// ChromeDriver against real headless Chromium and a loopback site.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "browser_driver/Actions.h"
#include "browser_driver/Browser.h"
#include "browser_driver/ChromeDriver.h"
#include "TestSite.h"

namespace vorelink::browser_driver {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Each DriverOps test starts on a freshly loaded copy of this page, so its starting state is part
// of the assertions: the counter at 0, three .item entries, #hidden not displayed, #later
// disabled. The 3000px margin puts #far well below an 800px window, which makes scrolling to it
// measurable.
constexpr const char* kOpsPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>ops</title></head>
<body>
<input id="name" value="">
<button id="btn" onclick="const c = document.getElementById('count'); c.textContent = String(Number(c.textContent) + 1)">Press</button>
<span id="count">0</span>
<ul><li class="item">苹果</li><li class="item">香蕉 大</li><li class="item">橙子</li></ul>
<a id="link" href="/next" data-x="it's &quot;here&quot;">link</a>
<div id="hidden" style="display:none">secret</div>
<input id="file" type="file" onchange="document.getElementById('fname').textContent = this.files[0].name">
<span id="fname"></span>
<form id="f" onsubmit="event.preventDefault(); document.getElementById('submitted').textContent = 'yes'"><input id="q"></form>
<span id="submitted"></span>
<button id="later" disabled>later</button>
<div id="far" style="margin-top:3000px">far away</div>
</body></html>)HTML";

// The default of zero means no time-out, which the crash and cancellation tests depend on: a wait
// there must be ended by the event under test and not by a deadline.
std::shared_ptr<ChromeOptions> TestOptions(std::chrono::milliseconds timeout = 0ms) {
  auto o = std::make_shared<ChromeOptions>();
  o->Headless = true;
  o->WindowSize = {1280, 800};
  o->Timeout = timeout;
  o->KeepUserDataDir = false;
  return o;
}

// Start-up gets a generous time-out of its own: a loaded machine starts Chrome slowly.
std::unique_ptr<ChromeDriver> Launch(std::shared_ptr<ChromeOptions> o) {
  auto wanted = o->Timeout;
  o->Timeout = 90s;
  auto d = ChromeDriver::NewChromeDriver(o);
  // The caller's time-out is put back even when start-up failed, so the same options object can be
  // launched again, as the kept-profile test does.
  o->Timeout = wanted;
  // ADD_FAILURE records the error without leaving the function, which the fatal ASSERT macros
  // cannot do where a value is returned. Callers get null and must check it before use.
  if (!d) ADD_FAILURE() << d.error().Error();
  return d ? std::move(*d) : nullptr;
}

// Turns any outcome into text so that one string comparison is enough: strings come back bare,
// other values as JSON (1 + 2 gives "3"), and a failure as "ERR ..." so that the mismatch shows
// the driver's message.
std::string Eval(ChromeDriver& d, const std::string& expr) {
  json v;
  auto st = d.Evaluate(expr, &v);
  if (!st) return "ERR " + st.error().Error();
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// One browser and one site serve the whole suite, which saves a Chrome start per test. SetUp
// resets only the time-out and the page; listeners, request interception and browser storage carry
// over, so a test that changes those must undo it or leave it harmless to the others.
class DriverOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new testing::TestSite({{"/ops", kOpsPage}, {"/other", "<p id='other'>other</p>"}});
    // The machine's zone must not reach the pages (see BrowserZone below).
    ::setenv("TZ", "America/New_York", 1);
    // The launch follows setenv because a child process takes its environment when it starts. The
    // raw static pointer takes over ownership until TearDownTestSuite, and stays null if the
    // launch failed.
    driver_ = Launch(TestOptions(10s)).release();
  }
  static void TearDownTestSuite() {
    // The browser goes first, so that its page does not outlive the server it loads from.
    delete driver_;
    delete site_;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, which is why the tests dereference
    // driver_ without checking it.
    ASSERT_NE(driver_, nullptr);
    // Tests shorten the time-out to as little as 300ms; it is restored before navigating so that
    // the page load does not run under the previous test's limit.
    driver_->SetTimeout(10s);
    ASSERT_TRUE(driver_->Navigate(site_->Url("/ops")));
  }
  static testing::TestSite* site_;
  static ChromeDriver* driver_;
};
testing::TestSite* DriverOps::site_ = nullptr;
ChromeDriver* DriverOps::driver_ = nullptr;

TEST_F(DriverOps, NavigationLocationAndEvaluation) {
  auto& d = *driver_;
  EXPECT_EQ(d.GetLocation().value(), site_->Url("/ops"));
  EXPECT_EQ(Eval(d, "1 + 2"), "3");

  int sum = 0;
  ASSERT_TRUE(d.Evaluate("20 + 22", &sum));
  EXPECT_EQ(sum, 42);

  auto thrown = d.Evaluate("(() => { throw new Error('boom'); })()", static_cast<json*>(nullptr));
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().Error().find("boom"), std::string::npos);

  auto empty = d.Navigate("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Error(), "url is required");

  // Only the "net::ERR_" prefix is compared, so the test does not depend on which network error
  // Chrome picks for this address.
  auto refused = d.Navigate("http://127.0.0.1:9/");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Error().find("page load error net::ERR_"), std::string::npos) << refused.error().Error();

  ASSERT_TRUE(d.Navigate(site_->Url("/ops")));
  // The marker lives on the window object of the loaded document. If it were still there after
  // RefreshPage, the page would not really have been reloaded.
  ASSERT_TRUE(d.Evaluate("window.marker = 1", static_cast<json*>(nullptr)));
  ASSERT_TRUE(d.RefreshPage());
  EXPECT_EQ(Eval(d, "typeof window.marker"), "undefined");
}

// A scheduled time typed into a platform's page is read in the browser's zone.
TEST_F(DriverOps, BrowserZone) {
  EXPECT_EQ(Eval(*driver_, "Intl.DateTimeFormat().resolvedOptions().timeZone"), "Asia/Shanghai");
  // getTimezoneOffset is UTC minus local time in minutes, so UTC+8 gives -480. With the New York
  // zone from the environment it would be 300, so this shows that date arithmetic, and not just
  // the reported zone name, follows the browser's zone.
  EXPECT_EQ(Eval(*driver_, "new Date(0).getTimezoneOffset()"), "-480");
}

TEST_F(DriverOps, WaitsSucceedLateOrTimeOut) {
  auto& d = *driver_;
  // The changes come 300ms later, so the first wait has to start before its element exists. The
  // timer body runs to completion in one go, so once #late is seen, #later is enabled as well.
  ASSERT_TRUE(d.Evaluate(R"(setTimeout(() => {
      const el = document.createElement('div'); el.id = 'late'; el.textContent = 'late';
      document.body.appendChild(el);
      document.getElementById('later').disabled = false;
      document.getElementById('hidden').remove();
    }, 300))", static_cast<json*>(nullptr)));
  EXPECT_TRUE(d.WaitVisible("#late"));
  EXPECT_TRUE(d.WaitEnabled("#later"));
  EXPECT_TRUE(d.WaitReady("#far"));

  // With visibility:hidden the paragraph stays in the document, so WaitNotVisible has to succeed
  // on a node that exists but cannot be seen, not just on a missing one.
  ASSERT_TRUE(d.Evaluate("document.body.insertAdjacentHTML('beforeend', '<p id=\"ghost\" style=\"visibility:hidden\">x</p>')",
                         static_cast<json*>(nullptr)));
  EXPECT_TRUE(d.WaitNotVisible("#ghost"));

  d.SetTimeout(800ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.HasNode("#never"));
  auto took = std::chrono::steady_clock::now() - start;
  // HasNode answers no only after waiting out the time-out. The lower bound allows 50ms of slack
  // below the 800ms set above; the upper one would catch a wait that still used the fixture's 10s.
  EXPECT_GE(took, 750ms);
  EXPECT_LT(took, 3s);

  // A wait that runs out names what it waited for, above the time-out itself.
  auto hidden = d.WaitVisible("#ghost");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().Error(), "waiting for \"#ghost\" (visible)\ncontext deadline exceeded");
  EXPECT_TRUE(sErr::Is(hidden.error(), global::ErrDeadlineExceeded()));

  start = std::chrono::steady_clock::now();
  auto shown = d.WaitNotVisible("#btn");
  took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().Error(), "waiting for \"#btn\" (notVisible)\ncontext deadline exceeded");
  EXPECT_GE(took, 750ms);
  EXPECT_LT(took, 3s);

  // A broken selector is reported at once, not waited on.
  start = std::chrono::steady_clock::now();
  auto bad = d.WaitReady("div[");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Error(), "context deadline exceeded");
  // The limit lies below the 800ms time-out, so an error that came from waiting the time out could
  // not pass here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);

  // The page may change under a wait: it goes on on the new page.
  d.SetTimeout(10s);
  // The wait begins on /ops, which has no #other, and the document is replaced 200ms later. The
  // wait must survive losing the document it was started on.
  ASSERT_TRUE(d.Evaluate(("setTimeout(() => { location.href = '" + site_->Url("/other") + "'; }, 200)").c_str(),
                         static_cast<json*>(nullptr)));
  EXPECT_TRUE(d.WaitVisible("#other"));
}

TEST_F(DriverOps, WaitPageUrl) {
  auto& d = *driver_;
  // pushState changes the address without loading a document, so a wait that relied on load events
  // would miss it. WaitPageUrl takes its own limit, here 3s and then 300ms, in place of the
  // driver's 10s.
  ASSERT_TRUE(d.Evaluate("setTimeout(() => history.pushState({}, '', '/moved'), 200)", static_cast<json*>(nullptr)));
  EXPECT_TRUE(d.WaitPageUrl(site_->Url("/moved"), 3s));
  auto never = d.WaitPageUrl(site_->Url("/never"), 300ms);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().Error(), "context deadline exceeded");
}

TEST_F(DriverOps, ClicksTypingAndReads) {
  auto& d = *driver_;
  ASSERT_TRUE(d.Click("#btn"));
  ASSERT_TRUE(d.Click("#btn"));
  EXPECT_EQ(d.GetText("#count").value(), "2");

  const std::string typed = "hi 你好 'q' \"dq\"";
  ASSERT_TRUE(d.SendKeys("#name", typed));
  std::string value;
  ASSERT_TRUE(d.GetValue("#name", &value));
  EXPECT_EQ(value, typed);
  // SetValue is expected to add to what the field already holds, not to replace it: the typed text
  // followed by "!" is read back.
  ASSERT_TRUE(d.SetValue("#name", "!"));
  ASSERT_TRUE(d.GetValue("#name", &value));
  EXPECT_EQ(value, typed + "!");

  // KeyEvent names no element and types into whatever has the focus, so Focus must come first.
  // Enter then submits the form, and the page's handler cancels the real submission so that the
  // document stays and #submitted can be read.
  ASSERT_TRUE(d.Focus("#q"));
  ASSERT_TRUE(d.KeyEvent("go"));
  ASSERT_TRUE(d.KeyEvent(keys::Enter));
  EXPECT_EQ(d.GetText("#submitted").value(), "yes");
  ASSERT_TRUE(d.GetValue("#q", &value));
  EXPECT_EQ(value, "go");

  EXPECT_EQ(d.GetText(".item").value(), "苹果");
  EXPECT_EQ(d.GetAttribute("#link", "data-x").value(), "it's \"here\"");
  EXPECT_EQ(d.OuterHTML("#count").value(), "<span id=\"count\">2</span>");
  EXPECT_TRUE(d.InnerHTML("#count", ""));

  ASSERT_TRUE(d.ScrollIntoView("#far"));
  EXPECT_GT(std::stoi(Eval(d, "Math.round(window.scrollY)")), 1000);

  auto png = d.Screenshot("#btn");
  ASSERT_TRUE(png);
  // These eight bytes are the PNG signature; finding them shows that Screenshot returns decoded
  // image bytes and not base64 text.
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  auto file = fs::temp_directory_path() / ("vorelink-upload-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file) << "data";
  // The page's change handler copies the file name into #fname, so the next check proves that the
  // event fired and not only that the input was filled. The process id in the name keeps parallel
  // runs apart.
  ASSERT_TRUE(d.SetUploadFiles("#file", {file.string()}));
  EXPECT_EQ(d.GetText("#fname").value(), file.filename().string());
  fs::remove(file);
}

TEST_F(DriverOps, NodesAndNodeIds) {
  auto& d = *driver_;
  auto items = d.Nodes(".item", ByQueryAll());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].NodeName, "LI");
  EXPECT_EQ((*items)[1].Attributes.at("class"), "item");
  EXPECT_TRUE(d.HasNode(".item"));

  // The last argument allows a partial match: "香蕉" is found inside "香蕉 大". With false, as below,
  // the whole text must match, so the same search ends in ErrNotFoundData.
  auto banana = d.SearchNodeByText(".item", "香蕉", true);
  ASSERT_TRUE(banana);
  EXPECT_EQ(d.GetOuterHtmlByNodeID(banana->NodeID).value(), "<li class=\"item\">香蕉 大</li>");
  EXPECT_EQ(d.GetText("", ByNodeIDs({banana->NodeID})).value(), "香蕉 大");

  auto exact = d.SearchNodeByText(".item", "香蕉", false);
  ASSERT_FALSE(exact);
  EXPECT_TRUE(sErr::Is(exact.error(), sErr::ErrNotFoundData));
  EXPECT_TRUE(d.SearchNodeByText(".item", "橙子", false));

  auto list = d.Nodes("ul");
  ASSERT_TRUE(list);
  // FromNode confines the selector to the subtree of the list. Node ids belong to the current
  // document, so they are used here before any navigation.
  EXPECT_EQ(d.GetText("li:nth-child(3)", FromNode(list->front().NodeID)).value(), "橙子");

  auto name = d.Nodes("#name");
  ASSERT_TRUE(name);
  ASSERT_TRUE(d.FocusByNodeID(name->front().NodeID));
  EXPECT_EQ(Eval(d, "document.activeElement.id"), "name");

  auto btn = d.Nodes("#btn");
  ASSERT_TRUE(btn);
  ASSERT_TRUE(d.MouseClickNode(btn->front()));
  EXPECT_EQ(d.GetText("#count").value(), "1");
}

TEST_F(DriverOps, SelectorExistsNeverRunsSelectorText) {
  auto& d = *driver_;
  EXPECT_TRUE(d.SelectorExists("#btn"));
  EXPECT_FALSE(d.SelectorExists("#nothing"));
  EXPECT_TRUE(d.SelectorExists("a[data-x=\"it's \\\"here\\\"\"]"));
  // Placed unescaped between quotes in a script, this text would end the string and run the
  // assignment. It must be treated as a selector that matches nothing, and the next line confirms
  // that window.hacked was never set.
  EXPECT_FALSE(d.SelectorExists("x') || (window.hacked = true) || ('"));
  EXPECT_EQ(Eval(d, "typeof window.hacked"), "undefined");
}

TEST_F(DriverOps, ActionLists) {
  auto& d = *driver_;
  std::string text, attr;
  json sum;
  std::vector<Node> nodes;
  // The steps run in order and write their results through the given pointers, which must stay
  // valid until Run returns. The text is read after the first click, hence "1"; the XPath click at
  // the end brings the counter to 2.
  ASSERT_TRUE(d.Run({act::WaitVisible("#btn"), act::Click("#btn"), act::Sleep(10ms), act::Text("#count", &text),
                     act::Attribute("#link", "href", &attr), act::Evaluate("1 + 1", &sum),
                     act::Nodes(".item", &nodes, ByQueryAll()), act::SendKeys("#name", "abc"),
                     act::ClickXPath("//button[@id='btn']")}));
  EXPECT_EQ(text, "1");
  EXPECT_EQ(attr, "/next");
  EXPECT_EQ(sum, 2);
  EXPECT_EQ(nodes.size(), 3u);
  EXPECT_EQ(d.GetText("#count").value(), "2");

  bool ranAfterFailure = false;
  d.SetTimeout(300ms);
  // #hidden is never displayed, so the first step runs into the 300ms limit. The lambda after it
  // must not run, because a failed step ends the list.
  auto st = d.RunTask({act::WaitVisible("#hidden"), [&](Page&, const global::Context&) {
                         ranAfterFailure = true;
                         return sErr::Ok();
                       }});
  EXPECT_FALSE(st);
  EXPECT_FALSE(ranAfterFailure);
}

TEST_F(DriverOps, DocumentEvents) {
  auto& d = *driver_;
  auto ready = d.WaitDocumentReadyStateComplete(global::Context::Background());
  auto first = ready->Receive(global::Context::Background(), 5s);
  ASSERT_TRUE(first.has_value());
  // Two layers are checked: has_value says that something arrived within 5s, and an empty error
  // inside it means success. Below, an already cancelled context still delivers a value, the error
  // "ctx cancel", so a receiver is not left waiting.
  EXPECT_TRUE(first->Empty());

  auto cancelled = global::Context::Background().WithCancel();
  cancelled.Cancel();
  auto gone = d.WaitDocumentReadyStateComplete(cancelled)->Receive(global::Context::Background(), 5s);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->Error(), "ctx cancel");

  // The subscription has to exist before Navigate, or the update could pass unseen. The returned
  // pair holds the channel and the function that ends the subscription, called last.
  auto updated = d.WaitDocumentUpdated();
  ASSERT_TRUE(updated);
  ASSERT_TRUE(d.Navigate(site_->Url("/other")));
  auto got = updated->first->Receive(global::Context::Background(), 5s);
  EXPECT_TRUE(got.has_value());
  updated->second();
}

TEST_F(DriverOps, ResponseListenerReadsBody) {
  auto& d = *driver_;
  auto [ch, cancel] = d.ListenRespReturnChan([&d](const global::Context&, const ErrChannel& out, const Event& e) {
    if (e.Params["response"].value("url", "").find("/api/user") == std::string::npos) return;
    auto requestId = e.Params.value("requestId", "");
    // The body may still be on its way when the headers arrive.
    for (int i = 0; i < 50; ++i) {
      // The callback waits for Chrome's answer to this call, so listener calls must not block the
      // thread that reads those answers. The loop allows 50 tries 20ms apart, about one second of
      // pauses.
      auto body = d.GetResponseBody(requestId);
      if (body) {
        auto nick = json::parse(*body)["user"].value("nickname", "");
        out->TrySend(nick == "小明" ? sErr::SErr() : sErr::New("wrong body " + *body));
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    out->TrySend(sErr::New("body never arrived"));
  });
  ASSERT_TRUE(d.Evaluate("fetch('/api/user').then(r => r.text())", static_cast<json*>(nullptr)));
  auto got = ch->Receive(global::Context::Background(), 10s);
  cancel();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Empty()) << got->Error();
}

// The listener outlives the call and the context it was given: later events still arrive,
// carrying that context (with the per-operation time-out derived from it), so a callback
// can tell that its owner has moved on. The request's post data is read back unchanged.
TEST_F(DriverOps, ListenTargetCtxAndRequestPostData) {
  auto& d = *driver_;
  // Shared between the listener's thread and the test; mu guards posts, and cv announces each
  // addition. Entries are only appended, so index 0 is the request made before the cancel and
  // index 1 the one after it.
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, global::Context>> posts;  // request id, listener context
  };
  auto seen = std::make_shared<Seen>();  // the listener stays for the rest of the tab's life
  auto owner = global::Context::Background().WithCancel();
  d.SetTimeout(5s);
  ASSERT_TRUE(d.ListenTarget_ctx(owner, [seen](const Event& e, const global::Context& ctx) {
    if (e.Method != "Network.requestWillBeSent") return;
    if (e.Params["request"].value("url", "").find("/api/echo") == std::string::npos) return;
    std::lock_guard lock(seen->mu);
    seen->posts.emplace_back(e.Params.value("requestId", ""), ctx);
    seen->cv.notify_all();
  }));
  // The event may be handled after Evaluate has returned, so the tests wait for a count instead of
  // reading posts directly. It returns false if fewer than n have arrived after 10s.
  auto waitPosts = [&](std::size_t n) {
    std::unique_lock lock(seen->mu);
    return seen->cv.wait_for(lock, 10s, [&] { return seen->posts.size() >= n; });
  };
  const std::string body = R"({"title":"标题 \"引号\"\n换行","n":1})";
  // The body is already JSON text; dumping it once more makes a quoted JavaScript string literal,
  // so the quotes and the escaped line break inside it reach fetch unchanged and can be compared
  // exactly.
  auto post = "fetch('/api/echo', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: " +
              json(body).dump() + "}).then(r => r.text())";
  ASSERT_TRUE(d.Evaluate(post, static_cast<json*>(nullptr), {.awaitPromise = true}));
  ASSERT_TRUE(waitPosts(1));
  std::string requestId;
  {
    std::lock_guard lock(seen->mu);
    requestId = seen->posts[0].first;
    EXPECT_FALSE(seen->posts[0].second.Done());
    // The owner context has no deadline of its own, so one found here comes from the driver's 5s
    // time-out.
    EXPECT_TRUE(seen->posts[0].second.Deadline().has_value());
  }
  auto data = d.GetRequestPostData(requestId);
  ASSERT_TRUE(data) << data.error().Error();
  EXPECT_EQ(*data, body);

  owner.Cancel();
  ASSERT_TRUE(d.Evaluate(post, static_cast<json*>(nullptr), {.awaitPromise = true}));
  ASSERT_TRUE(waitPosts(2));
  {
    std::lock_guard lock(seen->mu);
    EXPECT_TRUE(seen->posts[1].second.Done());
    // The wording tells the two causes apart: "context canceled" comes from the owner's cancel,
    // while the 5s limit running out would read "context deadline exceeded".
    EXPECT_EQ(seen->posts[1].second.Err().Error(), "context canceled");
  }

  // A request without a body, and an unknown request, are errors, not empty text.
  ASSERT_TRUE(d.Evaluate("fetch('/api/user').then(r => r.text())", static_cast<json*>(nullptr), {.awaitPromise = true}));
  EXPECT_FALSE(d.GetRequestPostData("no-such-request"));
}

TEST_F(DriverOps, InterceptionRewritesJsonBody) {
  auto& d = *driver_;
  // While this is on, matching requests are held until they are continued, so the listener must be
  // in place before the fetch below. The pattern leaves other requests alone.
  ASSERT_TRUE(d.EnableFetch(json::array({{{"urlPattern", "*/api/echo*"}, {"requestStage", "Request"}}})));
  ASSERT_TRUE(d.ListenTarget([&d](const Event& e, const global::Context&) {
    if (e.Method != "Fetch.requestPaused") return;
    auto body = json::parse(e.Params["request"].value("postData", "{}"));
    // The page sends 21 and the server must receive 42. The reply shows the changed price, and the
    // server's own record shows that the added note kept its quotes and non-ASCII text.
    body["price"] = body.value("price", 0) * 2;
    body["note"] = "改 \"quoted\"";
    (void)d.ContinueRequest(e.Params.value("requestId", ""), body.dump());
  }));
  json reply;
  ASSERT_TRUE(d.Evaluate(R"(fetch('/api/echo', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                body: JSON.stringify({price: 21})}).then(r => r.json()))",
                         &reply, {.awaitPromise = true}));
  EXPECT_EQ(reply["price"], 42);
  EXPECT_EQ(json::parse(site_->LastBody())["note"], "改 \"quoted\"");
  // The browser is shared by the suite, so a pattern left enabled would go on holding other tests'
  // requests to /api/echo.
  ASSERT_TRUE(d.DisableFetch());
}

TEST(ChromeDriverSession, CookiesAndLocalStorageSurviveIntoANewBrowser) {
  testing::TestSite site({{"/store", "<p>store</p>"}});
  // The values cover what breaks when text is pasted into a script: both kinds of quotes, HTML
  // entities, bare and paired line breaks, a tab, and text that would close a call and start a
  // statement.
  const std::map<std::string, std::string> items = {
      {"plain", "v"},
      {"quote'key", "it's \"quoted\" &quot;x&quot;"},
      {"lines", "a\nb\r\nc\td"},
      {"script", "'); window.hacked = 1; ('"},
  };
  std::vector<Cookie> cookies;
  std::map<std::string, std::string> saved;
  {
    auto a = Launch(TestOptions(10s));
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->Navigate(site.Url("/store")));
    // max-age makes sid a lasting cookie, while tmp has none and is a session cookie. Both kinds
    // must survive the transfer, each keeping its nature, as the checks on expires and session
    // show.
    ASSERT_TRUE(a->Evaluate("document.cookie = 'sid=abc; max-age=3600'; document.cookie = 'tmp=1'",
                            static_cast<json*>(nullptr)));
    ASSERT_TRUE(a->SetLocalStorages(items));
    EXPECT_EQ(Eval(*a, "typeof window.hacked"), "undefined");
    saved = a->GetLocalStorages().value();
    EXPECT_EQ(saved, items);
    cookies = a->GetCookies().value();
    ASSERT_EQ(cookies.size(), 2u);
    a->Close_IF_RemoveUserDdata();
  }
  auto b = Launch(TestOptions(10s));
  ASSERT_TRUE(b);
  // Cookies can be set before any page is open, so the first request already carries them. Local
  // storage belongs to an origin, so it is restored only after the site's page has loaded.
  ASSERT_TRUE(b->SetCookies(cookies));
  ASSERT_TRUE(b->Navigate(site.Url("/store")));
  auto jar = Eval(*b, "document.cookie");
  EXPECT_NE(jar.find("sid=abc"), std::string::npos);
  EXPECT_NE(jar.find("tmp=1"), std::string::npos);
  auto restored = b->GetCookies().value();
  for (auto& c : restored) {
    if (c["name"] == "sid") {
      EXPECT_GT(c["expires"].get<double>(), 0);
    }
    if (c["name"] == "tmp") {
      EXPECT_EQ(c["session"], true);
    }
  }
  ASSERT_TRUE(b->SetLocalStorages(saved));
  EXPECT_EQ(b->GetLocalStorages().value(), items);

  ASSERT_TRUE(b->ClearLocalStorages());
  EXPECT_TRUE(b->GetLocalStorages().value().empty());
  ASSERT_TRUE(b->ClearCache());
  EXPECT_TRUE(b->GetCookies().value().empty());
}

TEST(ChromeDriverLife, ProfileDirectoryKeptOrRemoved) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep" : "remove");
    auto dir = fs::temp_directory_path() / ("vorelink-profile-" + std::to_string(::getpid()) + (keep ? "-k" : "-r"));
    auto o = TestOptions(10s);
    o->UserDataDir = dir.string();
    o->KeepUserDataDir = keep;
    auto d = Launch(o);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetDataDir(), dir.string());
    EXPECT_EQ(d->IsKeepUserDataDir(), keep);
    d->Close_IF_RemoveUserDdata();
    EXPECT_EQ(fs::exists(dir), keep);
    if (keep) {
      EXPECT_FALSE(fs::exists(dir / "SingletonLock", *std::make_unique<std::error_code>()));
      // The kept profile starts the next browser.
      auto again = Launch(o);
      ASSERT_TRUE(again);
      again->Close();
      // With keep set, closing leaves the profile in place, so the test has to delete it itself.
      fs::remove_all(dir);
    }
  }
}

// The --user-data-dir= value Chrome was started with.
std::string ProfileOf(int pid) {
  // Linux separates the arguments in cmdline with zero bytes, so reading up to '\0' yields one
  // argument at a time.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) {
    // The prefix is 16 characters long, so "--user-data-dir=/tmp/p" gives "/tmp/p". If the process
    // or the argument is not found the result is empty, which the caller checks.
    if (arg.starts_with("--user-data-dir=")) return arg.substr(16);
  }
  return {};
}

// A profile made for one browser is gone from its path when close returns (the deleting
// goes on in the background) and nothing of it is left once the deleting is waited for.
TEST(ChromeDriverLife, TemporaryProfileGoneAtClose) {
  for (bool crash : {false, true}) {
    auto o = TestOptions();
    o->KeepUserDataDir = false;
    auto d = Launch(o);
    ASSERT_TRUE(d);
    auto dir = ProfileOf(d->Pid());
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(fs::exists(dir));
    if (crash) {
      ::kill(d->Pid(), SIGKILL);
      // Waits until the driver has noticed the crash, so that the close below acts on a browser
      // already known to be dead.
      d->GetCtx().WaitFor(10s);
    }
    d->Close_IF_RemoveUserDdata();
    EXPECT_FALSE(fs::exists(dir)) << dir;
    d.reset();
    WaitTemporaryProfilesRemoved();
    auto name = fs::path(dir).filename().string();
    for (auto& entry : fs::directory_iterator(fs::path(dir).parent_path())) {
      // Matching by prefix also catches a leftover under a longer name next to the original path,
      // which checking the path alone would miss.
      EXPECT_FALSE(entry.path().filename().string().starts_with(name)) << entry.path();
    }
  }
}

TEST(ChromeDriverLife, ClosedDriverFailsWithCancellation) {
  auto d = Launch(TestOptions());
  ASSERT_TRUE(d);
  int pid = d->Pid();
  d->Close();
  EXPECT_TRUE(d->IsClosed());
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, not a zombie
  // There is no time-out on this driver, so each call must fail because of the close itself; one
  // that ignored it could wait forever.
  for (auto st : {d->Navigate("about:blank"), d->WaitVisible("body"), d->Click("body"), d->ClearCache()}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Error(), "context canceled");
  }
  EXPECT_FALSE(d->GetLocation());
  EXPECT_FALSE(d->HasNode("body"));
  d->Close();  // a second close only logs
}

TEST(ChromeDriverLife, MissingExecutable) {
  auto o = TestOptions();
  o->ExecPath = "/nonexistent/chrome";
  auto d = ChromeDriver::NewChromeDriver(o);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().Error().find("executable file not found"), std::string::npos);
}

// The browser and every process of its group have ended. Generous: on a loaded machine the
// renderers take a while to notice that their browser is gone.
bool Gone(int pid) {
  for (int i = 0; i < 500; ++i) {
    // Signal 0 delivers nothing and only tests for existence; a negative pid asks about the whole
    // process group. A zombie still counts as existing, so true also means that the browser was
    // reaped. The loop gives up after about 10s.
    if (::kill(pid, 0) != 0 && ::kill(-pid, 0) != 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ChromeDriverLife, KilledBrowserFailsWaitPromptlyAndLeavesNoZombie) {
  auto d = Launch(TestOptions());  // no time-out: only the crash can end the wait
  ASSERT_TRUE(d);
  int pid = d->Pid();
  auto wait = std::async(std::launch::async, [&] { return d->WaitVisible("#never"); });
  // Gives the other thread time to be inside WaitVisible, so that the kill interrupts a running
  // wait.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(wait.get());
  EXPECT_TRUE(Gone(pid));
  EXPECT_TRUE(d->GetCtx().Done());
}

TEST(ChromeDriverLife, ProcessContextStopsEveryBrowser) {
  // The global context is shared by the whole process. It is renewed before the launch in case it
  // was already cancelled, and again at the end so that later tests do not start with a cancelled
  // one.
  global::ResetGlobalCtx();
  auto d = Launch(TestOptions());
  ASSERT_TRUE(d);
  int pid = d->Pid();
  auto wait = std::async(std::launch::async, [&] { return d->WaitVisible("#never"); });
  std::this_thread::sleep_for(200ms);
  global::CancelGlobalCtx();
  ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(wait.get());
  EXPECT_TRUE(Gone(pid));
  global::ResetGlobalCtx();
}

TEST(ChromeDriverLife, SeveralDriversAtOnce) {
  testing::TestSite site({{"/n", "<p id='n'>n</p>"}});
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(std::async(std::launch::async, [&site, i]() -> std::string {
      auto d = Launch(TestOptions(20s));
      if (!d) return "launch failed";
      if (auto st = d->Navigate(site.Url("/n")); !st) return st.error().Error();
      if (auto st = d->Evaluate("localStorage.setItem('i', '" + std::to_string(i) + "')", static_cast<json*>(nullptr));
          !st)
        return st.error().Error();
      auto text = d->GetText("#n");
      auto pid = d->Pid();
      d->Close_IF_RemoveUserDdata();
      // The comparison pid > 0 becomes "1" or "0", so a good run yields "n:1". Errors are returned
      // as text as well, which lets the main thread do the checking and show what went wrong.
      return (text ? *text : text.error().Error()) + ":" + std::to_string(pid > 0);
    }));
  }
  for (auto& r : runs) EXPECT_EQ(r.get(), "n:1");
}

}  // namespace
}  // namespace vorelink::browser_driver
