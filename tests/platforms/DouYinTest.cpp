// The DouYin adapter in real headless Chromium against the creator-centre simulator.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "global/TimeFormat.h"
#include "media_release/DouYin.h"
#include "media_release/MediaReleaseFactory.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/douyin/DouYinSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace douyin_suite {

namespace mr = vorelink::media_release;
namespace mrc = vorelink::media_release_comm;
using vorelink::simulators::douyin::DouYinSimOptions;
using namespace std::chrono_literals;

// DouYin's own cases below drive its typed options rather than the shared publish table.
struct DouYinTraits {
  using Sim = vorelink::simulators::douyin::DouYinSimulator;
  // Sim and this name are all that SimEnv needs. The item and address members found in other
  // platforms' traits serve the shared publish table, which is not used here.
  static constexpr const char* kType = "DouYin";
};
using DouYinEnv = vorelink::testing_platforms::SimEnv<DouYinTraits>;

namespace {

// On a browser of its own, which the test closes.
std::unique_ptr<mrc::MediaReleasePlatform> NewAdapter(bool loggedIn, bool headless = true) {
  return DouYinEnv::Get().NewAdapter(loggedIn, headless);
}

// On the suite's shared browser, which no test closes.
std::unique_ptr<mrc::MediaReleasePlatform> SharedAdapter(bool loggedIn) { return DouYinEnv::Get().SharedAdapter(loggedIn); }

// Call this before the adapter opens a page. It starts from default options each time, so a
// setting from an earlier test cannot carry over, and `change` only has to name what differs.
void UseOptions(const std::function<void(DouYinSimOptions&)>& change) {
  DouYinSimOptions options;
  change(options);
  DouYinEnv::Get().Sim_().SetOptions(options);
  // Without this, Last and Count could report a publish or cover commit left by an earlier test.
  DouYinEnv::Get().Sim_().ClearRecords();
}

// Type 0 is a video post; the image test uses 1. Everything optional stays unset, so a test sees
// only the extras it adds.
mrc::ReleaseFile VideoItem() {
  mrc::ReleaseFile file;
  file.Type = 0;
  file.Title = "周末去海边";
  file.Desc = "海风很舒服";
  file.Path = DouYinEnv::Get().Fixture("clip.mp4", 4096);
  return file;
}

// Publishing failed with exactly this error, and the item carries the same error.
void ExpectFailure(const vorelink::sErr::Status& st, const mrc::ReleaseFile& file) {
  // The helper returns void because ASSERT needs that. A failed ASSERT leaves only this helper,
  // and the calling test goes on.
  ASSERT_FALSE(st);
  ASSERT_TRUE(file.Err.has_value());
  EXPECT_EQ(file.Err->Error(), st.error().Error());
}

// Publishing tests share the suite's logged-in browser, one adapter per suite. Each test
// starts away from the home page so that the page it opens carries the simulator options
// of that test.
template <typename Param>
class PublishSuite : public ::testing::TestWithParam<Param> {
 protected:
  // The static adapter belongs to the template instantiation, not to the derived suite.
  // DouYinFullVideo and DouYinImagePost both use PublishSuite<bool> and so the same pointer, which
  // works because gtest finishes one suite before it sets up the next.
  static void SetUpTestSuite() { adapter_ = SharedAdapter(true); }
  static void TearDownTestSuite() { adapter_.reset(); }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body. That keeps Adapter() from
    // dereferencing a null pointer when the suite could not get its adapter.
    ASSERT_TRUE(adapter_);
    ASSERT_TRUE(adapter_->GetChromeDpDriver()->Navigate(vorelink::config::Endpoint("douyin.creator") +
                                                        "/creator-micro/content/manage"));
  }
  static mrc::MediaReleasePlatform& Adapter() { return *adapter_; }

 private:
  // Inline lets the static member be defined inside the template; each Param type gets a separate
  // pointer.
  static inline std::unique_ptr<mrc::MediaReleasePlatform> adapter_;
};

}  // namespace

// From a logged-out browser to a published video, through the contract only.
TEST(DouYinAdapter, LoginThenPublishThroughTheContract) {
  UseOptions([](DouYinSimOptions&) {});
  auto adapter = SharedAdapter(false);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->GetMediaType(), "DouYin");

  auto qr = adapter->LoginQr();
  ASSERT_TRUE(qr) << qr.error().Error();
  EXPECT_EQ(qr->Type, "base64");
  EXPECT_TRUE(qr->Img.starts_with("data:image/png;base64,")) << qr->Img;
  EXPECT_EQ(qr->ID.size(), 36u);
  // Handing out a code does not log anyone in: until the scan, LoginOK must report
  // ErrLoginInvalid.
  EXPECT_TRUE(adapter->LoginOK().error().Is(mrc::ErrLoginInvalid));

  // The scan must precede WaitLogin, which blocks this thread until login is seen or the context's
  // 60 seconds end.
  DouYinEnv::Get().Sim_().SimulateScan();
  auto ctx = vorelink::global::Context::Background().WithTimeout(60s);
  auto waited = adapter->WaitLogin(ctx);
  ASSERT_TRUE(waited) << waited.error().Error();
  auto user = adapter->GetUserFields();
  EXPECT_EQ(user.UniqueID, "sim_creator_1024");
  EXPECT_EQ(user.NickName, "模拟创作者");
  EXPECT_EQ(user.Avatar, "https://p3.example/avatar/sim.jpeg");
  EXPECT_EQ(user.FansCount, 0);
  // Once logged in, a new login attempt needs no code.
  auto again = adapter->LoginQr();
  ASSERT_TRUE(again);
  // The same adapter answers with success and an empty code. A fresh adapter on a browser that
  // already has the session returns ErrAlreadyLogged instead, as the next test shows.
  EXPECT_TRUE(again->Img.empty() && again->ID.empty());

  auto file = VideoItem();
  // The item is passed by reference because the adapter also reports through it: Err must stay
  // unset on success and hold the returned error on failure.
  auto st = adapter->ReleaseContent(file);
  ASSERT_TRUE(st) << st.error().Error();
  EXPECT_FALSE(file.Err.has_value());
  auto rec = DouYinEnv::Get().Sim_().Last("publish");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["title"], "周末去海边");
  EXPECT_EQ((*rec)["files"], nlohmann::json::array({"clip.mp4"}));
  // The popup on the page has to be closed on the way to publishing, and the record tells whether
  // it was.
  EXPECT_TRUE((*rec)["popupDismissed"].get<bool>());
}

TEST(DouYinAdapter, SecondQrMarkupAndStoredSession) {
  // Serves the code with the page's other markup, so the adapter's second way of finding the image
  // is exercised.
  UseOptions([](DouYinSimOptions& o) { o.QrFirstVariant = false; });
  auto adapter = SharedAdapter(false);
  ASSERT_TRUE(adapter);
  auto qr = adapter->LoginQr();
  ASSERT_TRUE(qr) << qr.error().Error();
  EXPECT_EQ(qr->Type, "base64");
  EXPECT_TRUE(qr->Img.starts_with("data:image/png;base64,"));
  DouYinEnv::Get().Sim_().SimulateScan();
  ASSERT_TRUE(adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(60s)));

  // The session carried to another browser is still logged in: no code, LoginOK passes.
  auto cookies = adapter->GetChromeDpDriver()->GetCookies();
  ASSERT_TRUE(cookies);
  auto driver = DouYinEnv::Get().OtherSharedDriver();
  ASSERT_TRUE(driver);
  // The cookies go in before the adapter is created, so the first page it opens already belongs to
  // the logged-in session.
  ASSERT_TRUE(driver->SetCookies(*cookies));
  auto stored = mr::NewDouYinChrome(driver);
  ASSERT_TRUE(stored);
  auto already = (*stored)->LoginQr();
  // Being logged in already is reported as an error here, not as an empty code, so callers must
  // test for ErrAlreadyLogged before they treat the result as a failure.
  ASSERT_FALSE(already);
  EXPECT_TRUE(already.error().Is(mrc::ErrAlreadyLogged));
  EXPECT_TRUE((*stored)->IsLogin());
  EXPECT_TRUE((*stored)->LoginOK());
}

TEST(DouYinAdapter, UserInfoWithoutUniqueIdLeavesTheAdapterLoggedOut) {
  UseOptions([](DouYinSimOptions& o) { o.EmptyUniqueID = true; });
  auto adapter = SharedAdapter(false);
  ASSERT_TRUE(adapter);
  ASSERT_TRUE(adapter->LoginQr());
  auto& env = DouYinEnv::Get();
  env.Sim_().SimulateScan();
  // The logged-in page has had its user-info answer; a second more lets the adapter read it.
  ASSERT_TRUE(env.AnsweredInSession("userInfo", 30s));
  // The wait is meant to run out, so its limit is short. The pause above has already made sure
  // that the answer was sent, and a longer limit would only slow the test.
  auto st = adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(1s));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Error(), "DouYin WaitLogin timeout.");
  // An answer without an id must leave no user behind.
  EXPECT_TRUE(adapter->GetUserFields().UniqueID.empty());
  // Confirms that the scan did reach the simulator. Otherwise the timeout could simply mean that
  // nobody had scanned.
  EXPECT_GE(env.Sim_().Count("scan"), 1u);
}

TEST(DouYinAdapter, VisibleBrowserLogsInOnTheWebsite) {
  // A visible window needs an X display. On a machine without one the test is skipped, not failed,
  // and no browser is started.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display for a visible browser";
  UseOptions([](DouYinSimOptions&) {});
  // The second false asks for a visible browser. It is one of the test's own, so the test closes
  // it at the end.
  auto adapter = NewAdapter(false, false);
  ASSERT_TRUE(adapter);
  auto qr = adapter->LoginQr();
  ASSERT_TRUE(qr) << qr.error().Error();
  // There is no image to pass on: the user logs in directly in the open window, so only the type
  // is filled in.
  EXPECT_EQ(qr->Type, "website");
  EXPECT_TRUE(qr->Img.empty());
  adapter->Close();
}

// The bool parameter chooses the page layout: true for the new one, false for the old. Both must
// publish the same content.
class DouYinFullVideo : public PublishSuite<bool> {};

// Title, description, two topics per tag, goods without a short title, cover, schedule.
TEST_P(DouYinFullVideo, EveryExtraReachesThePage) {
  const bool newLayout = GetParam();
  UseOptions([&](DouYinSimOptions& o) { o.NewLayout = newLayout; });
  auto* adapter = &Adapter();
  auto file = VideoItem();
  // Two usable tags out of three entries: the blank is skipped and "美食 " is trimmed.
  file.Tags = {"旅行", " ", "美食 "};
  // The budget applies to each tag, not to the whole post. Two tags with two topics each give 2 x
  // 2 = 4, the value expected in TagsTopicsReal.
  file.TagsTopicsMin = 2;
  file.TagsTopicsMax = 2;
  // Only the link is given. The short title has to come from the product's own name, cut to its
  // first ten characters.
  file.Goods = "https://haohuo.example/views/product/item?id=3577";
  file.Cover = DouYinEnv::Get().Fixture("cover.png");
  // 2 * 86400 = 172800 seconds, so the post is due two days from now.
  file.CrontabAt = vorelink::global::NowUnix() + 2 * 86400;
  auto st = adapter->ReleaseContent(file);
  ASSERT_TRUE(st) << st.error().Error();

  auto rec = DouYinEnv::Get().Sim_().Last("publish");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["layout"], newLayout ? "new" : "old");
  EXPECT_EQ((*rec)["title"], "周末去海边");
  // Only the beginning is compared, because the field may hold more than the given text. The
  // topics are checked on their own below.
  EXPECT_TRUE((*rec)["desc"].get<std::string>().starts_with("海风很舒服")) << (*rec)["desc"];
  // Each tag contributes itself and then one longer suggestion, in the order of the tags.
  EXPECT_EQ((*rec)["topics"], nlohmann::json::array({"旅行", "旅行生活", "美食", "美食生活"}));
  EXPECT_EQ(file.TagsTopicsReal, 4u);
  EXPECT_EQ((*rec)["anchor"], "购物车");
  ASSERT_EQ((*rec)["goods"].size(), 1u);
  EXPECT_EQ((*rec)["goods"][0]["link"], "https://haohuo.example/views/product/item?id=3577");
  EXPECT_EQ((*rec)["goods"][0]["shortTitle"], "夏季新款纯棉短袖T恤");  // first 10 characters
  EXPECT_EQ((*rec)["cover"], "cover.png");
  EXPECT_EQ(DouYinEnv::Get().Sim_().Count("coverCommit"), 1u);
  // The page takes the time as local wall-clock text to the minute, so the timestamp is converted
  // the same way and its seconds are dropped. tm_year counts from 1900 and tm_mon from 0, hence
  // the two additions.
  auto tm = vorelink::global::LocalTm(file.CrontabAt);
  EXPECT_EQ((*rec)["schedule"], fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                            tm.tm_mday, tm.tm_hour, tm.tm_min));
}

INSTANTIATE_TEST_SUITE_P(Layouts, DouYinFullVideo, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "New" : "Old"; });

class DouYinImagePost : public PublishSuite<bool> {};

// Images with music; the old layout also shows "使用" only after picking a song. A cover
// on an image post is ignored.
TEST_P(DouYinImagePost, ImagesAndMusic) {
  const bool newLayout = GetParam();
  UseOptions([&](DouYinSimOptions& o) {
    o.NewLayout = newLayout;
    // Ties the button's visibility to the layout: with the old one it is hidden until a song has
    // been picked, so the adapter must select before it can confirm.
    o.MusicUseVisible = newLayout;
  });
  auto* adapter = &Adapter();
  mrc::ReleaseFile file;
  file.Type = 1;
  file.Title = "三张风景";
  file.Images = {DouYinEnv::Get().Fixture("1.jpg"), DouYinEnv::Get().Fixture("2.jpg"), DouYinEnv::Get().Fixture("3.jpg")};
  file.BgMusic = "晴天";
  // Set only to prove that it has no effect: the record must show no cover, and no commit may be
  // counted.
  file.Cover = DouYinEnv::Get().Fixture("cover.png");
  auto st = adapter->ReleaseContent(file);
  ASSERT_TRUE(st) << st.error().Error();
  auto rec = DouYinEnv::Get().Sim_().Last("publish");
  ASSERT_TRUE(rec);
  // The order matters as well as the names, since it is the order of the pictures in the post.
  EXPECT_EQ((*rec)["files"], nlohmann::json::array({"1.jpg", "2.jpg", "3.jpg"}));
  EXPECT_EQ((*rec)["music"], "晴天");
  EXPECT_EQ((*rec)["cover"], "");
  EXPECT_EQ(DouYinEnv::Get().Sim_().Count("coverCommit"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DouYinImagePost, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "New" : "Old"; });

// One row of the outcome table. A row can also describe a success, by leaving errorLines empty.
struct FailureCase {
  // Becomes the last part of the test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  bool newLayout;
  std::function<void(DouYinSimOptions&)> sim;
  std::function<void(mrc::ReleaseFile&)> item;
  std::vector<std::string> errorLines;  // the whole error, line by line; empty: success
};

class DouYinOutcome : public PublishSuite<FailureCase> {};

TEST_P(DouYinOutcome, StepsReportTheirOwnMessage) {
  const auto& c = GetParam();
  UseOptions([&](DouYinSimOptions& o) {
    o.NewLayout = c.newLayout;
    // Runs after the layout is set, so a row's own change has the last word on any option.
    c.sim(o);
  });
  auto* adapter = &Adapter();
  auto file = VideoItem();
  c.item(file);
  auto st = adapter->ReleaseContent(file);
  // This branch suits rows whose anchor kind the page does not offer: the post goes out without
  // one. A new success row that does attach an anchor would fail the null check below.
  if (c.errorLines.empty()) {
    ASSERT_TRUE(st) << st.error().Error();
    auto rec = DouYinEnv::Get().Sim_().Last("publish");
    ASSERT_TRUE(rec);
    EXPECT_TRUE((*rec)["anchor"].is_null());
  } else {
    ExpectFailure(st, file);
    auto text = st.error().Error();
    std::string expected;
    // Joins the lines with a newline between them and none at the end: 输入位置错误 and 无效的位置 become two
    // lines of text, the outer step first and its cause below.
    for (const auto& line : c.errorLines) expected += (expected.empty() ? "" : "\n") + line;
    // Compares the beginning only, so further text after the listed lines is accepted.
    EXPECT_TRUE(text.starts_with(expected)) << text;
  }
}

// A missing location is tried in both layouts because the new one wraps the error once more, with
// 选择添加的标签错误 on top. A missing anchor kind is no error in either layout.
INSTANTIATE_TEST_SUITE_P(
    Cases, DouYinOutcome,
    ::testing::Values(
        FailureCase{"NoLocationNew", true, [](auto& o) { o.LocationResults.clear(); },
                    [](auto& f) { f.Addr = "望京"; }, {"选择添加的标签错误", "输入位置错误", "无效的位置"}},
        FailureCase{"NoLocationOld", false, [](auto& o) { o.LocationResults.clear(); },
                    [](auto& f) { f.Addr = "望京"; }, {"输入位置错误", "无效的位置"}},
        FailureCase{"NoSuchAnchorKindNew", true, [](auto& o) { o.AnchorKinds = {"位置", "购物车"}; },
                    [](auto& f) { f.MiniProgram = "小游戏"; }, {}},
        FailureCase{"NoSuchAnchorKindOld", false, [](auto& o) { o.AnchorKinds = {"位置", "购物车"}; },
                    [](auto& f) { f.MiniProgram = "小游戏"; }, {}},
        FailureCase{"NoRedirect", true, [](auto& o) { o.RedirectAfterPublish = false; }, [](auto&) {},
                    {"等待完成超时."}},
        FailureCase{"UploadNeverEnds", false, [](auto& o) { o.UploadFinishes = false; }, [](auto&) {},
                    {"等待视频完成超时"}},
        FailureCase{"CoverCommitRefused", true, [](auto& o) { o.CoverCommitStatus = 500; },
                    [](auto& f) { f.Cover = DouYinEnv::Get().Fixture("cover.png"); },
                    {"封面上传失败", "DouYin.  封面上传失败"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DouYinAdapter, FactoryRejectsUnknownTypesAndClosesTheDriver) {
  // Uses a driver of its own because the factory closes the one it rejects. Closing the shared
  // browser would break the tests that come after.
  auto driver = DouYinEnv::Get().NewDriver(false);
  ASSERT_TRUE(driver);
  // The type name is case-sensitive: "DouYin" is the known one, and "douyin" is refused.
  auto adapter = mr::NewMediaReleasePlatformByType("douyin", driver);
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().Error(), "invalid type , douyin");
  EXPECT_TRUE(driver->IsClosed());
  // A null driver is treated as a programming error and throws a Fault; it does not come back as
  // an error value. The cast to void marks the result as deliberately unused.
  EXPECT_THROW((void)mr::NewDouYinChrome(nullptr), vorelink::sErr::Fault);

  auto other = DouYinEnv::Get().SharedDriver(false);
  ASSERT_TRUE(other);
  auto douyin = mr::NewDouYinChrome(other);
  ASSERT_TRUE(douyin);
  // Operations that the platform lacks still answer through the common interface, with an error
  // the caller can test for.
  EXPECT_TRUE((*douyin)->ClearVideo().error().Is(mrc::ErrNotSupported));
  EXPECT_EQ((*douyin)->DeleteVideo("1").error().Error(), "暂不支持");
}

// The driver may outlive the adapter; user-info responses that arrive afterwards must
// find nothing to write into (ASan checks the rest).
TEST(DouYinAdapter, EventsAfterTheAdapterIsGoneAreIgnored) {
  UseOptions([](DouYinSimOptions&) {});
  auto driver = DouYinEnv::Get().SharedDriver(true);
  ASSERT_TRUE(driver);
  {
    auto adapter = mr::NewDouYinChrome(driver);
    ASSERT_TRUE(adapter);
    // Puts the adapter to real use before it is destroyed, so that it has worked with this
    // driver's pages and events.
    ASSERT_TRUE((*adapter)->OpenVideoPage());
  }
  // Each visit to the home page should bring another user-info answer, now with no adapter left to
  // receive it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(driver->Navigate(vorelink::config::Endpoint("douyin.creator") + "/creator-micro/home"));
  // Leaves time for late events to arrive while the driver still exists; ending the test at once
  // could hide a stale callback.
  std::this_thread::sleep_for(300ms);
}

}  // namespace douyin_suite
