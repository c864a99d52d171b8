// The AcFun adapter in real headless Chromium against the two-host simulator.
#include <algorithm>

#include <gtest/gtest.h>

#include "media_release/AcFun.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/acfun/AcFunSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace acfun_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
using json = nlohmann::json;
using vorelink::media_release::AcFun;
using vorelink::simulators::acfun::AcFunSimulator;

namespace {

struct AcFunTraits {
  using Sim = AcFunSimulator;
  static constexpr const char* kType = "AcFun";
  static std::string ParkUrl() { return vorelink::config::Endpoint("acfun.member") + "/video-history"; }
  static mrc::UserFields User() {
    mrc::UserFields u;
    u.NickName = "模拟AC投稿人";
    // The simulator sends it with "http:".
    u.Avatar = "https://imgs.aixifan.example/style/image/sim-head.jpg";
    u.UniqueID = "12345";
    return u;
  }
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<AcFunTraits>;
using Case = tp::PublishCase<AcFunTraits>;

mrc::ReleaseFile AcFunTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "周末和猫咪一起晒太阳";
  file.Desc = "阳光正好";
  // The form pre-fills the title with "kitten": six characters to erase.
  file.Path = Env::Get().Fixture("kitten.mp4", 4096);
  file.Tags = {"猫", " ", " 日常 "};
  // "日常" names "日常 (生活记录)", not "日常生活", which comes first on the page.
  file.Category = {"生活", "日常"};
  return file;
}

json Submitted(AcFunSimulator& sim) {
  auto rec = sim.Last("submit");
  EXPECT_TRUE(rec);
  return rec ? (*rec)["json"] : json();
}

// Every tag the form was given, sorted: the page reports them on requests of their own,
// which may arrive in any order.
std::vector<std::string> TagKeys(AcFunSimulator& sim) {
  std::vector<std::string> keys;
  for (const auto& r : sim.RecordsOf("tagKey")) keys.push_back(r.get<std::string>());
  std::sort(keys.begin(), keys.end());
  return keys;
}

void NothingSubmitted(AcFunSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("submit"), 0u); }
void NothingUploaded(AcFunSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("upload"), 0u); }
void WithCover(mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }

}  // namespace

TEST(AcFunUserInfo, ReadsThePersonalInformation) {
  const struct {
    const char* body;
    mrc::UserFields want;
  } good[] = {
      {R"({"result":0,"info":{"userId":12345,"userName":"阿C","headUrl":"http://imgs.example/h.jpg?x=http:"}})",
       {"阿C", "https://imgs.example/h.jpg?x=http:", "12345", 0}},
      {R"({"result":0,"info":{"userId":"12345","userName":"","headUrl":"https://imgs.example/h.jpg"}})",
       {"AC娘的第12345位粉丝", "https://imgs.example/h.jpg", "12345", 0}},
  };
  for (const auto& c : good) {
    auto user = AcFun::ParseUserInfoBody(c.body);
    ASSERT_TRUE(user) << c.body << ": " << user.error().Error();
    EXPECT_EQ(user->NickName, c.want.NickName);
    EXPECT_EQ(user->Avatar, c.want.Avatar);
    EXPECT_EQ(user->UniqueID, c.want.UniqueID);
    EXPECT_EQ(user->FansCount, 0);
  }
  for (const char* body : {R"({"result":-401,"error_msg":"未登录"})", R"({"info":{"userId":"","userName":"x"}})", "<html>"}) {
    auto none = AcFun::ParseUserInfoBody(body);
    ASSERT_FALSE(none) << body;
    EXPECT_EQ(none.error().Error(), "invalid user info") << body;
  }
}

TEST(AcFunAdapter, LogsInThroughTheSimulatedScan) { tp::CheckScanLogin<AcFunTraits>(); }

TEST(AcFunAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<AcFunTraits>(); }

class AcFunPublish : public tp::PublishCases<AcFunTraits> {};

TEST_P(AcFunPublish, Case) { RunCase(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AcFunPublish,
    ::testing::Values(
        // Without a cover: ready once the frames are listed, the first frame becomes the
        // cover. The pre-filled name is erased, blank tags are skipped, the first content
        // type is chosen, and the blank after "日常" decides the second level.
        Case{"FirstFrame", json::object(), nullptr, {},
             [](AcFunSimulator& sim, const mrc::ReleaseFile& f) {
               auto v = Submitted(sim);
               EXPECT_EQ(v["video"], "kitten.mp4");
               EXPECT_EQ(v["title"], "周末和猫咪一起晒太阳");
               EXPECT_EQ(v["type"], "原创");
               EXPECT_EQ(v["tags"], json({"猫", "日常"}));
               EXPECT_EQ(v["partition"], json({"生活", "日常 (生活记录)"}));
               EXPECT_EQ(v["desc"], "阳光正好");
               EXPECT_EQ(v["cover"], "frame-0");
               EXPECT_EQ(sim.Count("cover"), 0u);
               EXPECT_EQ(f.Category, (std::vector<std::string>{"生活", "日常"}));
             }},
        // With a cover the upload-finished answer is enough: the frame list is not awaited.
        Case{"OwnCover", {{"frameListHasScreenshots", false}}, WithCover, {},
             [](AcFunSimulator& sim, const mrc::ReleaseFile&) {
               auto cover = sim.Last("cover");
               ASSERT_TRUE(cover);
               EXPECT_EQ((*cover)["files"][0]["name"], "cover.png");
               EXPECT_EQ(Submitted(sim)["cover"], "cover.png");
             }},
        // Six tags at most, blanks not counted, even where the form would take more.
        Case{"SixOfSevenTags", {{"maxTags", 10}},
             [](mrc::ReleaseFile& f) { f.Tags = {"t1", " ", "t2", "t3", "", "t4", "t5", "t6", "t7"}; }, {},
             [](AcFunSimulator& sim, const mrc::ReleaseFile&) {
               const std::vector<std::string> six = {"t1", "t2", "t3", "t4", "t5", "t6"};
               EXPECT_EQ(TagKeys(sim), six);
               EXPECT_EQ(Submitted(sim)["tags"], json(six));
             }},
        // Nothing to type and no partition wished: the first node of each level.
        Case{"BareItem", json::object(),
             [](mrc::ReleaseFile& f) {
               f.Category.clear();
               f.Tags.clear();
               f.Desc.clear();
             },
             {},
             [](AcFunSimulator& sim, const mrc::ReleaseFile& f) {
               auto v = Submitted(sim);
               EXPECT_EQ(v["partition"], json({"生活", "日常生活"}));
               EXPECT_EQ(v["tags"], json::array());
               EXPECT_EQ(v["desc"], "");
               EXPECT_EQ(f.Category, (std::vector<std::string>{"", ""}));
             }},
        Case{"FirstLevelOnly", json::object(), [](mrc::ReleaseFile& f) { f.Category = {" 游戏 "}; }, {},
             [](AcFunSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Submitted(sim)["partition"], json({"游戏", "单机游戏"}));
               EXPECT_EQ(f.Category, (std::vector<std::string>{"游戏", ""}));
             }},
        Case{"UnknownFirstLevel", json::object(), [](mrc::ReleaseFile& f) { f.Category = {"动画", "MAD"}; },
             {"无效的一级分区 动画,MAD"}, NothingSubmitted},
        // A name that merely begins the node's text is no match.
        Case{"UnknownSecondLevel", json::object(), [](mrc::ReleaseFile& f) { f.Category = {"生活", "日常生"}; },
             {"无效的二级分区 生活,日常生"}, NothingSubmitted},
        Case{"PartitionWithoutSecondLevel", {{"partitions", json::array({json::array({"综合", json::array()})})}},
             [](mrc::ReleaseFile& f) { f.Category = {"综合"}; }, {"关联二级分区错误-(1)"}, NothingSubmitted},
        Case{"UploadRefused", {{"uploadStatus", 500}}, WithCover, {"视频上传失败", "AcFun. 视频上传失败"}, NothingSubmitted},
        Case{"FrameListRefused", {{"frameListStatus", 500}}, nullptr, {"视频上传失败", "AcFun. 视频上传失败"},
             NothingSubmitted},
        // A frame list without frames is not the answer awaited.
        Case{"FrameListWithoutFrames", {{"frameListHasScreenshots", false}}, nullptr, {"视频上传超时"}, NothingSubmitted},
        Case{"MissingVideo", json::object(), [](mrc::ReleaseFile& f) { f.Path = "/nonexistent/kitten.mp4"; },
             {"等待视频就绪失败", "视频文件不存在：/nonexistent/kitten.mp4"}, NothingUploaded},
        Case{"MissingCover", json::object(), [](mrc::ReleaseFile& f) { f.Cover = "/nonexistent/cover.png"; },
             {"封面上传失败", "封面文件不存在：/nonexistent/cover.png"}, NothingUploaded},
        Case{"CoverRefused", {{"coverStatus", 500}}, WithCover, {"封面上传失败", "AcFun.  封面上传失败"}, NothingSubmitted},
        Case{"CoverNeverAnswers", {{"coverResponds", false}}, WithCover, {"视频上传超时"}, NothingSubmitted},
        Case{"VideoRefused", {{"submitCode", 50012}}, nullptr, {"等待完成超时"},
             [](AcFunSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("submit"), 1u); }},
        // A lost session is reported as such at once, not after the upload wait.
        Case{"SessionLost", {{"sessionExpired", true}}, nullptr, {"登录已失效."}, NothingUploaded}),
    tp::CaseName<AcFunTraits>);

}  // namespace acfun_suite
