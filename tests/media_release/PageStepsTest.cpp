// The shared page steps against real headless Chromium and a loopback site.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "../browser_driver/TestSite.h"
#include "media_release/PageSteps.h"

namespace vorelink::media_release {
namespace {

using namespace std::chrono_literals;
namespace bd = browser_driver;
using nlohmann::json;

// An editor whose "#tag" typing opens three suggestions; clicks are recorded in order.
constexpr const char* kStepsPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<button id="ask" onclick="fetch('/api/user')">ask</button>
<input id="name" value="你好ab">
<input id="editor">
<div id="suggest"></div>
<script>
window.picked = [];
document.getElementById('editor').addEventListener('input', (e) => {
  const s = document.getElementById('suggest');
  s.innerHTML = '';
  if (!/#\S+$/.test(e.target.value)) return;
  for (let i = 0; i < 3; i++) {
    const d = document.createElement('div'); d.className = 'topic'; d.textContent = 'topic ' + i;
    d.onclick = () => { window.picked.push(i); e.target.value = ''; s.innerHTML = ''; };
    s.appendChild(d);
  }
});
</script>
</body></html>)HTML";

class PageSteps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new testing::TestSite({{"/steps", kStepsPage}});
    auto o = std::make_shared<bd::ChromeOptions>();
    o->Headless = true;
    o->WindowSize = {1280, 800};
    o->Timeout = 90s;
    auto d = bd::ChromeDriver::NewChromeDriver(o);
    if (!d) ADD_FAILURE() << d.error().Error();
    else driver_ = d->release();
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete site_;
  }
  void SetUp() override {
    ASSERT_NE(driver_, nullptr);
    driver_->SetTimeout(10s);
    ASSERT_TRUE(driver_->Navigate(site_->Url("/steps")));
  }
  static testing::TestSite* site_;
  static bd::ChromeDriver* driver_;
};
testing::TestSite* PageSteps::site_ = nullptr;
bd::ChromeDriver* PageSteps::driver_ = nullptr;

TEST_F(PageSteps, ResponseSignalCatchesTheAnswerToItsAction) {
  auto& d = *driver_;
  {
    // Registered before the click: the answer cannot slip past.
    ResponseSignal signal(d, {"/api/user"}, [](const ResponseInfo& r) -> ResponseVerdict {
      if (r.status != 200) return sErr::New("bad status");
      auto uid = r.Json().Text("user.uid");  // a number in the body
      if (uid != "42") return sErr::New("uid " + uid);
      return SignalSuccess();
    });
    ASSERT_TRUE(d.Click("#ask"));
    auto verdict = signal.Wait(10s);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_TRUE(verdict->Empty()) << verdict->Error();
  }
  {
    // A handler tripping over the JSON gives a failure verdict, never a crash.
    ResponseSignal signal(d, {"/api/user"}, [](const ResponseInfo& r) -> ResponseVerdict {
      (void)r.Json().Raw().at("absent").get<int>();
      return SignalSuccess();
    });
    ASSERT_TRUE(d.Click("#ask"));
    auto verdict = signal.Wait(10s);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_NE(verdict->Error().find("/api/user"), std::string::npos) << verdict->Error();
  }
  {
    // Ignored responses and no response at all: nothing within the limit.
    ResponseSignal signal(d, {"/api/user"}, [](const ResponseInfo&) { return SignalIgnore(); });
    ASSERT_TRUE(d.Click("#ask"));
    EXPECT_FALSE(signal.Wait(500ms).has_value());
  }
}

TEST_F(PageSteps, EraseAndLocationWaits) {
  auto& d = *driver_;
  ASSERT_TRUE(EraseByBackspace(d, "#name"));
  std::string value = "unread";
  ASSERT_TRUE(d.GetValue("#name", &value));
  EXPECT_EQ(value, "");

  ASSERT_TRUE(d.Evaluate("setTimeout(() => history.pushState({}, '', '/steps/content/manage'), 300)",
                         static_cast<json*>(nullptr)));
  EXPECT_TRUE(WaitLocationContains(d, "content/manage", 10s, "等待完成超时."));
  auto never = WaitLocationContains(d, "elsewhere", 300ms, "等待完成超时.");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().Error().substr(0, never.error().Error().find('\n')), "等待完成超时.");
}

// A tip the page draws a moment later is waited for within the window; another text, or
// one the node only contains, is not taken for it unless asked.
TEST_F(PageSteps, ShowsTextWaitsForATextStillToCome) {
  auto& d = *driver_;
  ASSERT_TRUE(d.Evaluate("setTimeout(() => { const t = document.createElement('div'); t.className = 'tip';"
                         " t.textContent = '下一步'; document.body.appendChild(t); }, 300)",
                         static_cast<json*>(nullptr)));
  EXPECT_TRUE(ShowsText(d, ".tip", "下一步", 10s));
  EXPECT_FALSE(ShowsText(d, ".tip", "立刻体验", 300ms));
  EXPECT_FALSE(ShowsText(d, ".tip", "下一", 300ms));
  EXPECT_TRUE(ShowsText(d, ".tip", "下一", 300ms, TextMatch::Contains));
}

TEST_F(PageSteps, TopicRoundsRespectTheCapAcrossTags) {
  auto& d = *driver_;
  media_release_comm::ReleaseFile file;
  file.Tags = {" 春天 ", "", "花", "草"};
  file.TagsTopicsMin = 2;
  file.TagsTopicsMax = 2;
  TopicRounds rounds;
  rounds.input = "#editor";
  rounds.settle = 50ms;
  rounds.items = "#suggest .topic";
  rounds.totalCap = 3;
  PickTopics(d, file, rounds);
  // Two for the first tag; the second would reach the cap with two, so it gets one; the
  // third comes after the cap.
  EXPECT_EQ(file.TagsTopicsReal, 3u);
  json picked;
  ASSERT_TRUE(d.Evaluate("window.picked", &picked));
  EXPECT_EQ(picked, json::array({0, 1, 0}));
}

}  // namespace
}  // namespace vorelink::media_release
