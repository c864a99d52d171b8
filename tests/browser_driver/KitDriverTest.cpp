// The driver pieces the adapter kit builds on, against real headless Chromium: scoped
// listeners, the request rewriter, waits for removal, optional probes, file choosers and
// the in-page text search.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "browser_driver/Actions.h"
#include "browser_driver/ChromeDriver.h"
#include "TestSite.h"

namespace vorelink::browser_driver {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The button's data-r value ends up in the request URL, which lets a test choose whether the
// rewriter's pattern matches. The file input is created on click and never attached to the page,
// so no selector can find it and only the chooser route works.
constexpr const char* kKitPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<button id="post" onclick="fetch('/api/echo?rewrite=' + this.dataset.r, {method: 'POST', body: JSON.stringify({a: 1, keep: 'x'})})" data-r="1">post</button>
<button id="pick" onclick="const i = document.createElement('input'); i.type = 'file';
  i.onchange = () => { document.getElementById('picked').textContent = i.files[0].name; }; i.click();">pick</button>
<span id="picked"></span>
<div id="stay">stay</div>
<div id="list"></div>
</body></html>)HTML";

// Returns null after recording the failure, since a fatal assertion cannot be used in a function
// that returns a value. SetUp then stops each test on the null driver.
std::unique_ptr<ChromeDriver> Launch() {
  auto o = std::make_shared<ChromeOptions>();
  o->Headless = true;
  o->WindowSize = {1280, 800};
  o->Timeout = 90s;  // start-up on a loaded machine
  auto d = ChromeDriver::NewChromeDriver(o);
  if (!d) ADD_FAILURE() << d.error().Error();
  return d ? std::move(*d) : nullptr;
}

class KitDriver : public ::testing::Test {
 protected:
  // One browser and one site serve the whole suite, because starting Chromium is slow. Ownership
  // passes to the static raw pointers, and TearDownTestSuite deletes the browser before the site
  // it talks to.
  static void SetUpTestSuite() {
    site_ = new testing::TestSite({{"/kit", kKitPage}});
    driver_ = Launch().release();
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete site_;
  }
  // Tests share the browser, so each starts by undoing what the last one left: the time-out, which
  // one test cuts to 400ms, and the page, whose nodes get removed or added.
  void SetUp() override {
    ASSERT_NE(driver_, nullptr);
    driver_->SetTimeout(10s);
    ASSERT_TRUE(driver_->Navigate(site_->Url("/kit")));
  }
  // Posts from the page and waits until the site has the body.
  std::string PostAndRead(const std::string& flag) {
    auto& d = *driver_;
    // Dumping the flag as JSON gives a quoted script literal, so 1 is assigned as "1".
    EXPECT_TRUE(d.Evaluate("document.getElementById('post').dataset.r = " + json(flag).dump(), static_cast<json*>(nullptr)));
    // Read before the click, so that the loop can tell the new body from the previous one.
    auto before = site_->LastBody();
    EXPECT_TRUE(d.Evaluate("window.__marker = Math.random()", static_cast<json*>(nullptr)));
    // A unique body per post, so a stale one is never mistaken for the answer.
    EXPECT_TRUE(d.Evaluate(R"(document.getElementById('post').onclick = function() {
        fetch('/api/echo?rewrite=' + this.dataset.r, {method: 'POST', body: JSON.stringify({a: 1, n: window.__marker})}); })",
                           static_cast<json*>(nullptr)));
    EXPECT_TRUE(d.Click("#post"));
    // 200 turns of 25ms give the post about five seconds.
    for (int i = 0; i < 200; ++i) {
      auto body = site_->LastBody();
      if (body != before && !body.empty()) return body;
      std::this_thread::sleep_for(25ms);
    }
    // Not valid JSON, so a caller that parses the answer fails here instead of going on with an
    // old body.
    return "no post arrived";
  }
  static testing::TestSite* site_;
  static ChromeDriver* driver_;
};
testing::TestSite* KitDriver::site_ = nullptr;
ChromeDriver* KitDriver::driver_ = nullptr;

TEST_F(KitDriver, ScopedListenerStopsForGood) {
  auto& d = *driver_;
  std::atomic<int> seen{0};
  {
    auto listener = d.Listen([&](const Event& e, const global::Context&) {
      if (e.Method == "Page.loadEventFired" || e.Method == "Page.lifecycleEvent") ++seen;
    });
    ASSERT_TRUE(d.Navigate(site_->Url("/kit")));
    // Shows the listener does receive events; without this, the unchanged count below would prove
    // nothing.
    EXPECT_GT(seen.load(), 0);
  }
  const int after = seen.load();
  // The same navigation again would raise the count if the listener had outlived its scope.
  ASSERT_TRUE(d.Navigate(site_->Url("/kit")));
  EXPECT_EQ(seen.load(), after);  // `seen` may already be gone for a real caller

  // A listener that throws costs its event, not the process.
  auto thrower = d.Listen([](const Event&, const global::Context&) { throw std::runtime_error("boom"); });
  // The navigation must still succeed although the listener throws on every event it gets.
  ASSERT_TRUE(d.Navigate(site_->Url("/kit")));
}

TEST_F(KitDriver, RewriterTouchesOnlyItsUrlAndOnlyWhileItLives) {
  auto& d = *driver_;
  std::atomic<int> paused{0};
  {
    // The handler gets the request and its body and returns the body to send instead. The site's
    // LastBody then shows what really went over the wire, not what the page believes it sent.
    auto rewriter = d.RewriteRequests("*rewrite=1*", [&](const json& request, const std::string& body) {
      ++paused;
      EXPECT_NE(request.value("url", "").find("rewrite=1"), std::string::npos);
      auto j = json::parse(body);
      j["publishTime"] = 1700000000000LL;
      return std::optional<std::string>(j.dump());
    });
    ASSERT_TRUE(rewriter) << rewriter.error().Error();

    auto rewritten = json::parse(PostAndRead("1"));
    EXPECT_EQ(rewritten.value("publishTime", 0LL), 1700000000000LL);
    EXPECT_EQ(rewritten.value("a", 0), 1);  // the other fields go on unchanged
    EXPECT_EQ(paused.load(), 1);

    // The flag puts rewrite=0 in the URL, which the pattern does not match.
    auto untouched = json::parse(PostAndRead("0"));
    EXPECT_FALSE(untouched.contains("publishTime"));
    EXPECT_EQ(paused.load(), 1);  // never even paused
  }
  // Switched off with its scope: the same URL now passes untouched.
  auto after = json::parse(PostAndRead("1"));
  EXPECT_FALSE(after.contains("publishTime"));
  EXPECT_EQ(paused.load(), 1);
}

TEST_F(KitDriver, WaitNotPresentAndProbesKeepTheirOwnTimeOuts) {
  auto& d = *driver_;
  // The node goes 300ms later, so the wait normally begins while it is still there and has to
  // notice the removal.
  ASSERT_TRUE(d.Evaluate("setTimeout(() => document.getElementById('stay').remove(), 300)", static_cast<json*>(nullptr)));
  EXPECT_TRUE(d.WaitNotPresent("#stay"));

  // Keeps the next two waits short, as both are meant to fail: #picked is never removed and #never
  // does not exist. Each error must name the selector and the state waited for.
  d.SetTimeout(400ms);
  auto stuck = d.WaitNotPresent("#picked");
  ASSERT_FALSE(stuck);
  EXPECT_NE(stuck.error().Error().find("\"#picked\" (gone)"), std::string::npos) << stuck.error().Error();
  auto missing = d.WaitVisible("#never");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Error().find("\"#never\" (visible)"), std::string::npos) << missing.error().Error();

  // A probe that finds nothing is no failure and does not use up the list's time-out.
  d.SetTimeout(10s);
  auto start = std::chrono::steady_clock::now();
  // The answer is a value of false, not an error; value() would not yield it otherwise.
  EXPECT_EQ(d.Shows("#never", 300ms).value(), false);
  // The probe's own limit is 300ms and the driver's is 10s, so staying under 3s shows which one
  // was used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_TRUE(d.Evaluate(R"(setTimeout(() => { const b = document.createElement('button'); b.id = 'notice';
      b.onclick = () => b.textContent = 'closed'; b.textContent = 'notice'; document.body.appendChild(b); }, 200))",
                         static_cast<json*>(nullptr)));
  // The first probe gives up after 200ms and skips its click, which would have failed. The second
  // finds the button the page adds after a delay and clicks it.
  EXPECT_TRUE(d.Run({act::IfShows("#absent", 200ms, {act::Click("#absent")}),
                     act::IfShows("#notice", 3s, {act::Click("#notice")})}));
  EXPECT_EQ(d.GetText("#notice").value(), "closed");
  // A failing step of the probe's own list does fail the list.
  EXPECT_FALSE(d.Run({act::IfShows("#notice", 1s, {act::Evaluate("throw new Error('x')", nullptr)})}));
}

TEST_F(KitDriver, FileChooserOfAnInputMadeOnClick) {
  auto& d = *driver_;
  auto file = std::filesystem::temp_directory_path() / "vorelink-kit-cover.png";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // browser opens it.
  std::ofstream(file) << "png";
  ASSERT_TRUE(d.UploadByFileChooser("#pick", {file.string()}));
  auto name = d.GetText("#picked");
  // The page writes the name from its change handler, which may run after the upload call has
  // returned; 40 turns of 50ms allow two seconds.
  for (int i = 0; i < 40 && (!name || name->empty()); ++i) {
    std::this_thread::sleep_for(50ms);
    name = d.GetText("#picked");
  }
  EXPECT_EQ(name.value_or(""), "vorelink-kit-cover.png");
  std::filesystem::remove(file);
}

TEST_F(KitDriver, TextSearchRunsInThePage) {
  auto& d = *driver_;
  // Two of the 2000 spans hold the wanted title: number 1500 with blanks around it and number 1700
  // without. Which one is found shows how the mode compares text.
  ASSERT_TRUE(d.Evaluate(R"((() => { const list = document.getElementById('list');
      for (let i = 0; i < 2000; i++) { const s = document.createElement('span'); s.className = 'c';
        s.textContent = i === 1500 ? '  发布图文 ' : (i === 1700 ? '发布图文' : 'tab ' + i); list.appendChild(s); } })())",
                         static_cast<json*>(nullptr)));
  struct Case {
    std::string text;
    TextMode mode;
    std::string wantText;  // of the node found; empty: none
  };
  const Case cases[] = {
      {"发布图文", TextMode::Exact, "发布图文"},     // the untrimmed one at 1500 is skipped
      {"发布图文", TextMode::Trimmed, "  发布图文 "},  // ... unless trimming
      {"tab 19", TextMode::Contains, "tab 19"},
      {"nothing", TextMode::Exact, ""},
  };
  for (const auto& c : cases) {
    auto node = d.SearchNodeByText(".c", c.text, c.mode);
    if (c.wantText.empty()) {
      ASSERT_FALSE(node);
      // Finding nothing is reported as an error of its own kind, so callers can tell it from a
      // failed search.
      EXPECT_TRUE(sErr::Is(node.error(), sErr::ErrNotFoundData));
      continue;
    }
    ASSERT_TRUE(node) << c.text << ": " << node.error().Error();
    EXPECT_EQ(node->LocalName, "span");
    auto html = d.GetOuterHtmlByNodeID(node->NodeID);
    ASSERT_TRUE(html);
    // The angle brackets pin the whole text of the node. For "tab 19" this demands the span
    // numbered 19, the first in page order, and would reject "tab 190", which contains the same
    // words.
    EXPECT_NE(html->find(">" + c.wantText + "<"), std::string::npos) << *html;
  }
}

}  // namespace
}  // namespace vorelink::browser_driver
