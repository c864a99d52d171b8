// The ZhiHu adapter in real headless Chromium against the ZhiHu site simulator.
#include <gtest/gtest.h>

#include "media_release/ZhiHu.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/zhihu/ZhiHuSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace zhihu_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
using json = nlohmann::json;
using vorelink::media_release::ZhiHu;
using vorelink::simulators::zhihu::ZhiHuSimulator;

namespace {

struct ZhiHuTraits {
  using Sim = ZhiHuSimulator;
  static constexpr const char* kType = "ZhiHu";
  static std::string ParkUrl() { return vorelink::config::Endpoint("zhihu.creator") + "/creator/manage/creation/all"; }
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<ZhiHuTraits>;
using Case = tp::PublishCase<ZhiHuTraits>;

mrc::ReleaseFile ZhiHuTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "周末去海边玩";
  file.Desc = "海风很舒服";
  file.Path = Env::Get().Fixture("clip.mp4", 4096);
  file.Tags = {"旅行"};
  return file;
}

json Post(ZhiHuSimulator& sim) {
  auto rec = sim.Last("publish");
  EXPECT_TRUE(rec);
  return rec ? (*rec)["json"] : json();
}

// Bad input is refused before the video goes anywhere.
void NothingUploaded(ZhiHuSimulator& sim, const mrc::ReleaseFile&) {
  EXPECT_EQ(sim.Count("draft"), 0u);
  EXPECT_EQ(sim.Count("publish"), 0u);
}

void NotPublished(ZhiHuSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 0u); }

}  // namespace

TEST(ZhiHuUserInfo, ReadsTheProfileAndNeedsItsUid) {
  auto user = ZhiHu::ParseUserInfoBody(R"({"uid":42,"name":"n","avatar_url_template":"https://p/v2-a_{size}.jpg"})");
  ASSERT_TRUE(user) << user.error().Error();
  EXPECT_EQ(user->UniqueID, "42");
  EXPECT_EQ(user->NickName, "n");
  EXPECT_EQ(user->Avatar, "https://p/v2-a_{size}.jpg");
  for (const char* body : {R"({"uid":"","name":"n"})", R"({"error":{"code":100}})", "x"}) {
    auto none = ZhiHu::ParseUserInfoBody(body);
    ASSERT_FALSE(none) << body;
    EXPECT_EQ(none.error().Error(), std::string("invalid user info: ") + body);
  }
}

// The QR code is a PNG screenshot of its element; the scan logs the adapter in through
// the own-profile answer (not the switches answer that follows it).
TEST(ZhiHuAdapter, LogsInThroughTheSimulatedScan) {
  Env::Get().Use(json::object());
  auto adapter = Env::Get().NewAdapter(false);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->GetMediaType(), "ZhiHu");
  auto qr = adapter->LoginQr();
  ASSERT_TRUE(qr) << qr.error().Error();
  EXPECT_EQ(qr->Type, "base64");
  // "iVBORw0KGgo" is the PNG signature in Base64.
  EXPECT_TRUE(qr->Img.starts_with("data:image/png;base64,iVBORw0KGgo")) << qr->Img.substr(0, 60);
  EXPECT_GT(qr->Img.size(), 200u);
  EXPECT_EQ(qr->ID.size(), 36u);
  Env::Get().Sim_().SimulateScan();
  auto waited = adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(std::chrono::seconds(60)));
  ASSERT_TRUE(waited) << waited.error().Error();
  // The switches answer arrives after the profile; give a wrongly parsed one time to land.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto user = adapter->GetUserFields();
  EXPECT_EQ(user.UniqueID, "1234567890123");
  EXPECT_EQ(user.NickName, "模拟知乎");
  EXPECT_EQ(user.Avatar, "https://picx.zhimg.example/v2-sim_{size}.jpg");
  EXPECT_TRUE(adapter->LoginOK());
  adapter->Close();
}

// A stored session reaches the creator centre: no code; once seen logged in, an empty one.
TEST(ZhiHuAdapter, LoggedInSessionNeedsNoCode) {
  Env::Get().Use(json::object());
  auto adapter = Env::Get().NewAdapter(true);
  ASSERT_TRUE(adapter);
  auto first = adapter->LoginQr();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(mrc::ErrAlreadyLogged)) << first.error().Error();
  auto again = adapter->LoginQr();
  ASSERT_TRUE(again) << again.error().Error();
  EXPECT_TRUE(again->Img.empty());
  EXPECT_TRUE(adapter->LoginOK());
  adapter->Close();
}

TEST(ZhiHuAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<ZhiHuTraits>(); }

TEST(ZhiHuAdapter, RobotCheckIsReportedNotMistakenForALogin) {
  for (bool loggedIn : {false, true}) {
    Env::Get().Use({{"robotCheck", true}});
    auto adapter = Env::Get().NewAdapter(loggedIn);
    ASSERT_TRUE(adapter);
    auto qr = adapter->LoginQr();
    ASSERT_FALSE(qr) << "session " << loggedIn;
    EXPECT_EQ(qr.error().Error(), "知乎检测异常...");
    auto ok = adapter->LoginOK();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().Error(), "知乎检测异常...");
    EXPECT_EQ(Env::Get().Sim_().Count("scan"), 0u);
    adapter->Close();
  }
}

class ZhiHuPublish : public tp::PublishCases<ZhiHuTraits> {};

TEST_P(ZhiHuPublish, Case) { RunCase(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ZhiHuPublish,
    ::testing::Values(
        // The title the form opens with is replaced; topics and the two-level field are
        // chosen; the own-work mark is set; no cover leaves the image service alone.
        Case{"Plain", json::object(),
             [](mrc::ReleaseFile& f) {
               f.Tags = {" 旅行 ", "", "美食"};
               f.Category = {" 科技", "数码 "};
             },
             {},
             [](ZhiHuSimulator& sim, const mrc::ReleaseFile& f) {
               auto post = Post(sim);
               EXPECT_EQ(post["video"], "clip.mp4");
               EXPECT_EQ(post["title"], "周末去海边玩");
               EXPECT_EQ(post["desc"], "海风很舒服");
               EXPECT_EQ(post["topics"], json({"旅行", "美食"}));
               EXPECT_EQ(post["field"], json({"科技", "数码"}));
               EXPECT_EQ(post["cover"], "");
               EXPECT_EQ(post["original"], "1");
               EXPECT_EQ(sim.Count("draft"), 1u);
               EXPECT_EQ(sim.Count("image"), 0u);
               EXPECT_EQ(sim.Count("publish"), 1u);
               EXPECT_EQ(f.TagsTopicsReal, 2u);
               EXPECT_EQ(f.Category, (std::vector<std::string>{"科技", "数码"}));
             }},
        Case{"CoverAndNoField", json::object(),
             [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); },
             {},
             [](ZhiHuSimulator& sim, const mrc::ReleaseFile& f) {
               auto post = Post(sim);
               EXPECT_EQ(post["cover"], "cover.png");
               EXPECT_EQ(post["field"], json::array());
               EXPECT_EQ(sim.Count("image"), 1u);
               EXPECT_TRUE(f.Category.empty());
             }},
        // Eight accepted topics: only the first six go in.
        Case{"AtMostSixTopics", json::object(),
             [](mrc::ReleaseFile& f) { f.Tags = {"旅行", "美食", "科技", "数码", "摄影", "日常", "生活", "城市"}; },
             {},
             [](ZhiHuSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Post(sim)["topics"], json({"旅行", "美食", "科技", "数码产品", "摄影", "日常"}));
               EXPECT_EQ(f.TagsTopicsReal, 6u);
             }},
        // One level given: the first second-level field is taken.
        Case{"FirstLevelOnly", json::object(), [](mrc::ReleaseFile& f) { f.Category = {" 生活 "}; }, {},
             [](ZhiHuSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Post(sim)["field"], json({"生活", "美食"}));
               EXPECT_EQ(f.Category, (std::vector<std::string>{"生活", ""}));
             }},
        // The answer arrives while the click is still being delivered.
        Case{"PublishAnsweredDuringTheClick", {{"publishOnPress", true}}, nullptr, {},
             [](ZhiHuSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 1u); }},

        Case{"NoTags", json::object(), [](mrc::ReleaseFile& f) { f.Tags = {" ", ""}; },
             {"无效的话题标签", "知乎视频至少需要一个话题标签"}, NothingUploaded},
        Case{"MissingCoverFile", json::object(), [](mrc::ReleaseFile& f) { f.Cover = "/nonexistent/cover.png"; },
             {"上传封面失败", "封面文件不存在：/nonexistent/cover.png"}, NothingUploaded},
        Case{"NoTopicAccepted", json::object(), [](mrc::ReleaseFile& f) { f.Tags = {"不存在的话题"}; },
             {"无效的话题标签"}, NotPublished},
        Case{"UnknownFirstLevelField", json::object(), [](mrc::ReleaseFile& f) { f.Category = {"汽车"}; },
             {"无效的一级领域 汽车,"}, NotPublished},
        Case{"UnknownSecondLevelField", json::object(), [](mrc::ReleaseFile& f) { f.Category = {"科技", "手机"}; },
             {"无效的二级领域 科技,手机"}, NotPublished},
        Case{"FieldWithoutSecondLevel", json::object(), [](mrc::ReleaseFile& f) { f.Category = {"读书", "小说"}; },
             {"关联二级领域错误-(1)"}, NotPublished},
        Case{"DraftRefused", {{"draftStatus", 500}}, nullptr, {"视频上传失败", "ZhiHu. 视频上传失败"}, NotPublished},
        Case{"DraftNeverAnswers", {{"draftResponds", false}}, nullptr, {"视频上传超时"}, NotPublished},
        Case{"ExpiredSession", {{"sessionExpired", true}}, nullptr, {"视频上传失败"}, NotPublished},
        // The page goes on after a failed first image answer; the item must not.
        Case{"CoverFirstAnswerFails", {{"coverStatusAnswer", 500}},
             [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); },
             {"封面上传失败", "ZhiHu.  封面上传失败"}, NotPublished},
        Case{"PublishRefused", {{"publishCode", 10001}}, nullptr,
             {"视频发布错误", "未解析到正确的code: 发布失败，请稍后重试"}, nullptr},
        Case{"PublishHttpError", {{"publishStatus", 500}}, nullptr, {"视频发布错误", "http code: 500"}, nullptr}),
    tp::CaseName<ZhiHuTraits>);

}  // namespace zhihu_suite
