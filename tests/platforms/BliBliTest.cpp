// The Bilibili adapter in real headless Chromium against the three-host simulator.
#include <gtest/gtest.h>

#include "media_release/BliBli.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/bilibili/BiliBiliSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace bilibili_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
using json = nlohmann::json;
using vorelink::media_release::BliBli;
using vorelink::simulators::bilibili::BiliBiliSimulator;

namespace {

// Checks the Bilibili adapter's parsing, scan login and publishing by comparing its results with
// what the simulator recorded. The traits supply the shared templates with a simulator, a type
// name, a parking address, an expected user and a default item. In the publish table a row sets
// simulator options, alters the item, and lists either no error lines for success or the lines
// expected on failure. Checks read both sides: the submitted record shows what reached the site,
// and the item shows what the adapter wrote back into it.
struct BliBliTraits {
  using Sim = BiliBiliSimulator;
  static constexpr const char* kType = "BLIBLI";
  static std::string ParkUrl() { return vorelink::config::Endpoint("bilibili.member") + "/platform/upload-manager/article"; }
  static mrc::UserFields User() {
    mrc::UserFields u;
    u.NickName = "模拟UP主";
    // The simulator sends it with "http:".
    u.Avatar = "https://i0.hdslb.example/bfs/face/sim-member.jpg";
    // Kept as text because the adapter's UniqueID is a string, even where the site's answer holds
    // a number.
    u.UniqueID = "3546712345678901";
    return u;
  }
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<BliBliTraits>;
using Case = tp::PublishCase<BliBliTraits>;

mrc::ReleaseFile BliBliTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "夏天的第一场海边日落";
  file.Desc = "带上相机去海边";
  // The page pre-fills the title with "holiday": seven characters to erase.
  file.Path = Env::Get().Fixture("holiday.mp4", 4096);
  // Three entries that must end up as two: the blank one is dropped and " 日落 " loses its spaces,
  // so the archive holds 旅行 and 日落.
  file.Tags = {"旅行", " ", " 日落 "};
  // Main category first, then its subcategory. The order counts: 美食 is looked up under 生活.
  file.Category = {"生活", "美食"};
  return file;
}

// Reads the body of the latest submit. If nothing was submitted the failure is recorded here and a
// null json is returned, so a caller can go on indexing it without a crash.
json Archive(BiliBiliSimulator& sim) {
  auto rec = sim.Last("submit");
  EXPECT_TRUE(rec);
  return rec ? (*rec)["json"] : json();
}

// The default item sets no topic budget, so cases that want a topic linked pass this as their item
// change. A budget of 2 still leads to a single linked topic in the cases below.
void Topics(mrc::ReleaseFile& f) {
  f.TagsTopicsMin = 2;
  f.TagsTopicsMax = 2;
}

}  // namespace

TEST(BliBliUserInfo, ReadsTheNavigationInfo) {
  auto user = BliBli::ParseUserInfoBody(
      R"({"code":0,"data":{"isLogin":true,"face":"http://i0.example/f.jpg","uname":"阿B","mid":42}})");
  ASSERT_TRUE(user) << user.error().Error();
  EXPECT_EQ(user->Avatar, "https://i0.example/f.jpg");
  EXPECT_EQ(user->NickName, "阿B");
  EXPECT_EQ(user->UniqueID, "42");
  // The navigation answer carries no follower number, so the count stays at zero.
  EXPECT_EQ(user->FansCount, 0u);

  // The first three bodies, including one that is not JSON, count as not logged in. The last one
  // is logged in but has an empty mid, and only then does the message change to "invalid user
  // info".
  const std::pair<const char*, const char*> bad[] = {
      {R"({"code":-101,"data":{"isLogin":false}})", "BliBli not login"},
      {R"({"code":0})", "BliBli not login"},
      {"not json", "BliBli not login"},
      {R"({"code":0,"data":{"isLogin":true,"uname":"x","mid":""}})", "invalid user info"},
  };
  for (const auto& [body, message] : bad) {
    auto none = BliBli::ParseUserInfoBody(body);
    ASSERT_FALSE(none) << body;
    EXPECT_EQ(none.error().Error(), message) << body;
  }
}

TEST(BliBliAdapter, LogsInThroughTheSimulatedScan) { tp::CheckScanLogin<BliBliTraits>(); }

TEST(BliBliAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<BliBliTraits>(); }

// A second code for the same browser still works: the page is read afresh each time.
TEST(BliBliAdapter, AskingTwiceForACodeGivesTwoCodes) {
  Env::Get().Use(json::object());
  auto adapter = Env::Get().NewAdapter(false);
  ASSERT_TRUE(adapter);
  auto first = adapter->LoginQr();
  ASSERT_TRUE(first) << first.error().Error();
  auto second = adapter->LoginQr();
  ASSERT_TRUE(second) << second.error().Error();
  // No scan happens between the two requests, so both are made while logged out. Equal IDs would
  // mean that the first code had been handed out again.
  EXPECT_NE(first->ID, second->ID);
  adapter->Close();
}

// Exists to give the table its own suite name; the fixture's behaviour comes from the shared
// template.
class BliBliPublish : public tp::PublishCases<BliBliTraits> {};

TEST_P(BliBliPublish, Case) { RunCase(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BliBliPublish,
    ::testing::Values(
        // The pre-filled name is erased key by key, blank tags are skipped, no topic is
        // linked without a topic budget, the notice dialog is closed on the way.
        Case{"Plain", json::object(), nullptr, {},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile& f) {
               auto a = Archive(sim);
               EXPECT_EQ(a["video"], "holiday.mp4");
               EXPECT_EQ(a["title"], "夏天的第一场海边日落");
               EXPECT_EQ(a["tags"], json({"旅行", "日落"}));
               EXPECT_EQ(a["category"], json({"生活", "美食"}));
               // Tags alone do not link a topic. The item has two usable tags but no topic budget,
               // so the field must stay empty.
               EXPECT_EQ(a["topic"], "");
               EXPECT_EQ(a["desc"], "带上相机去海边");
               EXPECT_EQ(a["cover"], "");
               EXPECT_EQ(f.TagsTopicsReal, 0u);
             }},
        Case{"NoTagsNoCategoryWithoutNotice", {{"noticeDialog", false}},
             [](mrc::ReleaseFile& f) {
               // Clearing both lists shows what the page fills in by itself and what the adapter
               // copies back.
               f.Tags.clear();
               f.Category.clear();
             },
             {},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile& f) {
               auto a = Archive(sim);
               // With no tags given, the one submitted is the file name without its extension:
               // holiday.mp4 gives "holiday".
               EXPECT_EQ(a["tags"], json({"holiday"}));
               EXPECT_EQ(a["category"], json({"知识", "科学科普"}));
               // The adapter writes the tag found on the page back into the item, so after
               // publishing the caller's list is no longer empty.
               EXPECT_EQ(f.Tags, std::vector<std::string>{"holiday"});
               // The empty category list is padded to two blank names, one for each level. Blank
               // names select nothing, which is why the submitted record still has the page's own
               // 知识 and 科学科普.
               EXPECT_EQ(f.Category, (std::vector<std::string>{"", ""}));
             }},
        Case{"SecondOfThreeTopics", json::object(), Topics, {},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Archive(sim)["topic"], "科技新星");
               // Counts the topics really linked, not the budget: 2 were wanted and 1 was linked.
               EXPECT_EQ(f.TagsTopicsReal, 1u);
             }},
        Case{"OnlyTopicOffered", {{"topics", {"夏日挑战"}}}, Topics, {},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile& f) {
               // Normally the second topic is taken. With a single one on offer the adapter must
               // fall back to it and not reach past the end of the list.
               EXPECT_EQ(Archive(sim)["topic"], "夏日挑战");
               EXPECT_EQ(f.TagsTopicsReal, 1u);
             }},
        // No topic offered: logged only, the item still goes out.
        Case{"NoTopicOffered", {{"topics", json::array()}}, Topics, {},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Archive(sim)["topic"], "");
               EXPECT_EQ(f.TagsTopicsReal, 0u);
             }},
        Case{"Cover", json::object(), [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }, {},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile&) {
               auto cover = sim.Last("cover");
               // Stops before the empty record is dereferenced. ASSERT works here because the
               // lambda returns nothing, and it leaves only the lambda.
               ASSERT_TRUE(cover);
               EXPECT_EQ((*cover)["files"][0]["name"], "cover.png");
               // The upload alone is not enough: the same cover must also be attached to the
               // submitted archive.
               EXPECT_EQ(Archive(sim)["cover"], "cover.png");
             }},
        Case{"UploadRefused", {{"uploadStatus", 500}}, nullptr, {"视频上传失败", "BliBli. 视频上传失败"},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("submit"), 0u); }},
        Case{"UploadNeverReports", {{"uploadResponds", false}}, nullptr, {"视频上传超时"}, nullptr},
        Case{"UnknownCategory", json::object(), [](mrc::ReleaseFile& f) { f.Category = {"游戏", "单机游戏"}; },
             {"选择分区错误", "分区不存在：游戏"},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("submit"), 0u); }},
        Case{"UnknownSubCategory", json::object(), [](mrc::ReleaseFile& f) { f.Category = {"生活", "游戏"}; },
             {"选择分区错误", "分区不存在：游戏"}, nullptr},
        // A cover that is not there is reported before anything is uploaded.
        Case{"MissingCover", json::object(), [](mrc::ReleaseFile& f) { f.Cover = "/nonexistent/cover.png"; },
             {"上传封面图片失败", "封面文件不存在：/nonexistent/cover.png"},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("upload"), 0u); }},
        Case{"CoverRefused", {{"coverStatus", 500}}, [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); },
             {"封面上传失败", "BLIBLI.  封面上传失败"},
             [](BiliBiliSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("submit"), 0u); }},
        Case{"ArchiveRefused", {{"submitCode", 21070}}, nullptr, {"等待完成超时"}, nullptr}),
    tp::CaseName<BliBliTraits>);

}  // namespace bilibili_suite
