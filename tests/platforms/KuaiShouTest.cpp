// The KuaiShou adapter in real headless Chromium against the creator-platform simulator.
#include <gtest/gtest.h>

#include "global/TimeFormat.h"
#include "media_release/KuaiShou.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/kuaishou/KuaiShouSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace kuaishou_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
using json = nlohmann::json;
using vorelink::simulators::kuaishou::KuaiShouSimulator;

namespace {

struct KuaiShouTraits {
  using Sim = KuaiShouSimulator;
  static constexpr const char* kType = "KuaiShou";
  static std::string ParkUrl() { return vorelink::config::Endpoint("kuaishou.creator") + "/profile"; }
  static mrc::UserFields User() {
    mrc::UserFields u;
    u.NickName = "模拟快手创作者";
    u.Avatar = "https://p2.example/kuaishou/avatar/sim.jpg";
    u.UniqueID = "2048000123";  // sent as a number, kept as text
    return u;
  }
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<KuaiShouTraits>;
using Case = tp::PublishCase<KuaiShouTraits>;

mrc::ReleaseFile KuaiShouTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "周末去海边";
  file.Desc = "海风很舒服";
  file.Path = Env::Get().Fixture("clip.mp4", 4096);
  return file;
}

// The body the server received for the last submit.
json Submitted(KuaiShouSimulator& sim) {
  auto rec = sim.Last("submit");
  EXPECT_TRUE(rec);
  return rec ? (*rec)["json"] : json();
}

std::vector<std::string> Tags(std::initializer_list<const char*> tags) { return {tags.begin(), tags.end()}; }

}  // namespace

TEST(KuaiShouAdapter, LogsInThroughTheSimulatedScan) { tp::CheckScanLogin<KuaiShouTraits>(); }

TEST(KuaiShouAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<KuaiShouTraits>(); }

// An account answer without an id must not count as a login.
TEST(KuaiShouAdapter, AccountWithoutIdLeavesTheAdapterLoggedOut) {
  Env::Get().Use({{"emptyUserId", true}});
  auto adapter = Env::Get().SharedAdapter(false);
  ASSERT_TRUE(adapter);
  ASSERT_TRUE(adapter->LoginQr());
  Env::Get().Sim_().SimulateScan();
  // The logged-in page has had its account answer; a second more lets the adapter read it.
  ASSERT_TRUE(Env::Get().AnsweredInSession("accountCurrent", std::chrono::seconds(30)));
  auto st = adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(std::chrono::seconds(1)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Error(), "KuaiShou WaitLogin timeout.");
  EXPECT_TRUE(adapter->GetUserFields().UniqueID.empty());
}

TEST(KuaiShouAdapter, VisibleBrowserLogsInOnTheWebsite) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display for a visible browser";
  Env::Get().Use(json::object());
  auto adapter = Env::Get().NewAdapter(false, false);
  ASSERT_TRUE(adapter);
  auto qr = adapter->LoginQr();
  ASSERT_TRUE(qr) << qr.error().Error();
  EXPECT_EQ(qr->Type, "website");
  EXPECT_TRUE(qr->Img.empty());
  adapter->Close();
}

// A session that lapsed: the check reports it, and a publish stops at once with the
// login error (the task runner pauses the task on it) instead of waiting for a form.
TEST(KuaiShouAdapter, ExpiredSessionFailsFast) {
  Env::Get().Use({{"sessionExpired", true}});
  auto adapter = Env::Get().SharedAdapter(true);
  ASSERT_TRUE(adapter);
  auto ok = adapter->LoginOK();
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().Is(mrc::ErrLoginInvalid)) << ok.error().Error();
  auto file = KuaiShouTraits::Item();
  auto st = adapter->ReleaseContent(file);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(mrc::ErrLoginInvalid)) << st.error().Error();
  EXPECT_EQ(Env::Get().Sim_().Count("upload"), 0u);
}

class KuaiShouPublish : public tp::PublishCases<KuaiShouTraits> {};

TEST_P(KuaiShouPublish, Case) { RunCase(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, KuaiShouPublish,
    ::testing::Values(
        // Guide tips, the "我知道了" tip and the publish reminder are all on by default.
        Case{"Plain", json::object(), nullptr, {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) {
               auto upload = sim.Last("upload");
               ASSERT_TRUE(upload);
               ASSERT_EQ((*upload)["files"].size(), 1u);
               EXPECT_EQ((*upload)["files"][0]["name"], "clip.mp4");
               EXPECT_EQ((*upload)["files"][0]["size"], 4096);
               auto body = Submitted(sim);
               EXPECT_EQ(body["caption"], "周末去海边\n海风很舒服");
               EXPECT_EQ(body["publishTime"], 0);
               EXPECT_EQ(body["topics"], json::array());
               EXPECT_TRUE(body["goods"].is_null());
               EXPECT_EQ(body["coverName"], "");
               EXPECT_EQ(sim.Count("guideFinished"), 1u);
               EXPECT_EQ(sim.Count("knowTipClosed"), 1u);
             }},
        Case{"HiddenInputNoTips",
             {{"hiddenFileInput", true}, {"guideTips", false}, {"knowTip", false}, {"publishReminder", false}},
             nullptr, {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) {
               EXPECT_EQ(Submitted(sim)["caption"], "周末去海边\n海风很舒服");
             }},
        // As on the live page, the form and its three-step guide come a moment after the
        // upload's answer: a guide left over the page would take the cover's click.
        Case{"GuideAfterUploadAnswer", {{"formAfterFinishMs", 300}},
             [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }, {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) {
               EXPECT_EQ(sim.Count("guideFinished"), 1u);
               EXPECT_EQ(Submitted(sim)["coverName"], "cover.png");
             }},
        // The "我知道了" tip comes a moment after the description is typed, not with the form.
        Case{"KnowTipAfterTyping", {{"knowTipAfterTypingMs", 300}}, nullptr, {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("knowTipClosed"), 1u); }},
        Case{"SlowUpload", {{"uploadDelayMs", 2500}}, nullptr, {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("submit"), 1u); }},
        // Two per tag while the total stays below three, then one; nothing past three.
        Case{"TopicsTwoThenOne", json::object(),
             [](mrc::ReleaseFile& f) {
               f.Tags = Tags({"旅行", " ", "美食 ", "海边"});
               f.TagsTopicsMin = 2;
               f.TagsTopicsMax = 2;
             },
             {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Submitted(sim)["topics"], json::array({"旅行", "旅行日常", "美食"}));
               EXPECT_EQ(f.TagsTopicsReal, 3u);
             }},
        Case{"TopicsOneEachUpToThree", json::object(),
             [](mrc::ReleaseFile& f) {
               f.Tags = Tags({"旅行", "美食", "海边", "日落"});
               f.TagsTopicsMin = 3;
               f.TagsTopicsMax = 3;
             },
             {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile& f) {
               auto body = Submitted(sim);
               EXPECT_EQ(body["topics"], json::array({"旅行", "美食", "海边"}));
               EXPECT_EQ(body["caption"].get<std::string>().find("日落"), std::string::npos) << body["caption"];
               EXPECT_EQ(f.TagsTopicsReal, 3u);
             }},
        Case{"Cover", json::object(), [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }, {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) {
               auto cover = sim.Last("cover");
               ASSERT_TRUE(cover);
               EXPECT_EQ((*cover)["files"][0]["name"], "cover.png");
               EXPECT_EQ((*cover)["files"][0]["size"], 300);
               EXPECT_EQ(Submitted(sim)["coverName"], "cover.png");
             }},
        // The exact title, not the longer one listed first that contains it.
        Case{"GoodsExact", json::object(), [](mrc::ReleaseFile& f) { f.Goods = "夏季纯棉T恤"; }, {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) {
               EXPECT_EQ(Submitted(sim)["goods"], json({{"title", "夏季纯棉T恤"}}));
             }},
        Case{"GoodsWithBlanks", json::object(), [](mrc::ReleaseFile& f) { f.Goods = " 运动水杯 500ml "; }, {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) {
               EXPECT_EQ(Submitted(sim)["goods"], json({{"title", "运动水杯 500ml"}}));
             }},
        Case{"GoodsWithoutMatch", json::object(), [](mrc::ReleaseFile& f) { f.Goods = "不存在的商品"; }, {},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) { EXPECT_TRUE(Submitted(sim)["goods"].is_null()); }},
        // The platform goes on uploading for a banned account; the item still fails.
        Case{"BannedAccount", {{"banType", 1}}, nullptr, {"视频上传失败", "KuaiShou. 视频上传失败, 账号异常"},
             [](KuaiShouSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("submit"), 0u); }},
        Case{"UploadFinishRefused", {{"uploadFinishStatus", 500}}, nullptr, {"视频上传失败", "KuaiShou. 视频上传失败"},
             nullptr},
        Case{"UploadNeverFinishes", {{"uploadFinishes", false}}, nullptr, {"视频上传超时"}, nullptr},
        Case{"CoverRefused", {{"coverUploadStatus", 500}},
             [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); },
             {"封面上传失败", "KuaiShou.  封面上传失败"}, nullptr},
        Case{"SubmitRefused", {{"submitResult", 0}, {"submitMessage", "作品发布失败，请稍后重试"}}, nullptr,
             {"作品发布失败，请稍后重试"}, nullptr}),
    tp::CaseName<KuaiShouTraits>);

// The scheduled time goes into the submit request and nothing else changes; the
// interception ends with the publish, so the next publish (unscheduled) goes out as the
// page sent it.
TEST_F(KuaiShouPublish, ScheduleRewritesOnlyThePublishTime) {
  Env::Get().Use(json::object());
  auto file = KuaiShouTraits::Item();
  file.Goods = "夏季纯棉T恤";
  file.CrontabAt = vorelink::global::NowUnix() + 2 * 86400;
  auto st = Adapter().ReleaseContent(file);
  ASSERT_TRUE(st) << st.error().Error();
  auto& sim = Env::Get().Sim_();
  auto intent = sim.Last("submitIntent");
  ASSERT_TRUE(intent);
  auto sent = Submitted(sim);
  EXPECT_EQ(sent["publishTime"], file.CrontabAt * 1000);
  auto expected = *intent;
  expected["publishTime"] = file.CrontabAt * 1000;
  EXPECT_EQ(sent, expected);

  ASSERT_TRUE(Adapter().GetChromeDpDriver()->Navigate(KuaiShouTraits::ParkUrl()));
  auto next = KuaiShouTraits::Item();
  auto again = Adapter().ReleaseContent(next);
  ASSERT_TRUE(again) << again.error().Error();
  EXPECT_EQ(sim.Count("submit"), 2u);
  EXPECT_EQ(Submitted(sim), *sim.Last("submitIntent"));
}

// The list shrinks by one per deletion until it is empty.
TEST_F(KuaiShouPublish, ClearVideoDeletesEveryWork) {
  Env::Get().Use(json::object());
  auto& sim = Env::Get().Sim_();
  sim.SetWorks(3);
  auto cleared = Adapter().ClearVideo();
  ASSERT_TRUE(cleared) << cleared.error().Error();
  EXPECT_EQ(*cleared, 3);
  EXPECT_EQ(sim.WorkCount(), 0u);
  EXPECT_EQ(sim.Count("delete"), 3u);

  auto none = Adapter().ClearVideo();
  ASSERT_TRUE(none) << none.error().Error();
  EXPECT_EQ(*none, 0);
}

// A work the platform refuses to delete ends the clearing with an error instead of
// clicking it for ever; a list that never comes is the listener's time-out.
TEST_F(KuaiShouPublish, ClearVideoStopsWhenNothingIsDeleted) {
  Env::Get().Use({{"undeletableWorks", true}});
  auto& sim = Env::Get().Sim_();
  sim.SetWorks(2);
  auto stuck = Adapter().ClearVideo();
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().Error().starts_with("删除作品失败")) << stuck.error().Error();
  EXPECT_EQ(sim.Count("delete"), 1u);
  EXPECT_EQ(sim.WorkCount(), 2u);

  Env::Get().Use({{"listResponds", false}});
  auto silent = Adapter().ClearVideo();
  ASSERT_FALSE(silent);
  EXPECT_EQ(sim.Count("delete"), 0u);
  sim.SetWorks(0);
}

TEST(KuaiShouAdapter, DeleteVideoIsNotSupported) {
  auto driver = Env::Get().SharedDriver(false);
  ASSERT_TRUE(driver);
  auto adapter = vorelink::media_release::NewKuaiShouChrome(driver);
  ASSERT_TRUE(adapter);
  EXPECT_EQ((*adapter)->DeleteVideo("1").error().Error(), "暂不支持");
}

}  // namespace kuaishou_suite
