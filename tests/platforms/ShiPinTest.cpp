// The WeChat Channels adapter in real headless Chromium against the assistant simulator.
#include <gtest/gtest.h>

#include "media_release/ShiPin.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/shipin/ShiPinSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace shipin_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
using json = nlohmann::json;
using vorelink::media_release::ShiPin;
using vorelink::simulators::shipin::ShiPinSimulator;

namespace {

// Publishes through the adapter and compares the simulator's last recorded post with the item that
// went in. ShiPinTraits gives the shared suite templates this platform's simulator, expected
// account and default item; Env and Case are built from it. The parsing test needs no browser, the
// login tests use shared helpers, and the expired session gets an adapter of its own. The publish
// table pairs switches of the simulated page with edits of the item, and expects either a certain
// post or certain error texts.
struct ShiPinTraits {
  using Sim = ShiPinSimulator;
  static constexpr const char* kType = "ShiPin";
  static std::string ParkUrl() { return vorelink::config::Endpoint("shipin.creator") + "/platform/post/list"; }
  static mrc::UserFields User() {
    mrc::UserFields u;
    u.NickName = "模拟视频号";
    u.Avatar = "https://wx.qlogo.example/finderhead/sim/0";
    u.UniqueID = "v2_060000231003b20faec8c6e0881dc1d5";
    return u;
  }
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<ShiPinTraits>;
using Case = tp::PublishCase<ShiPinTraits>;

// Title and description differ on purpose of the checks: they end up in separate fields of the
// post, shortTitle and desc, so a mix-up shows.
mrc::ReleaseFile ShiPinTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "周末去海边玩";
  file.Desc = "海风很舒服";
  file.Path = Env::Get().Fixture("clip.mp4", 4096);
  return file;
}

// The EXPECT carries weight of its own: without a record this returns null, and a check that a
// field such as "original" is null would then pass although nothing was published.
json Post(ShiPinSimulator& sim) {
  auto rec = sim.Last("publish");
  EXPECT_TRUE(rec);
  return rec ? (*rec)["json"] : json();
}

}  // namespace

TEST(ShiPinUserInfo, NeedsTheUniqueId) {
  auto user = ShiPin::ParseUserInfoBody(R"({"data":{"finderUser":{"headImgUrl":"h","nickname":"n","uniqId":"u"}}})");
  ASSERT_TRUE(user) << user.error().Error();
  EXPECT_EQ(user->UniqueID, "u");
  EXPECT_EQ(user->NickName, "n");
  EXPECT_EQ(user->Avatar, "h");
  // An empty id, an answer without the data object and a body that is not JSON must all be refused
  // with the same error.
  for (const char* body : {R"({"data":{"finderUser":{"nickname":"n","uniqId":""}}})", R"({"errCode":300333})", "x"}) {
    auto none = ShiPin::ParseUserInfoBody(body);
    ASSERT_FALSE(none) << body;
    EXPECT_EQ(none.error().Error(), "invalid user info");
  }
}

TEST(ShiPinAdapter, LogsInThroughTheSimulatedScan) { tp::CheckScanLogin<ShiPinTraits>(); }

TEST(ShiPinAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<ShiPinTraits>(); }

TEST(ShiPinAdapter, ExpiredSessionFailsFast) {
  Env::Get().Use({{"sessionExpired", true}});
  // The adapter starts with a session, yet the simulator treats it as expired, which is a
  // different case from never having logged in.
  auto adapter = Env::Get().NewAdapter(true);
  ASSERT_TRUE(adapter);
  auto file = ShiPinTraits::Item();
  auto st = adapter->ReleaseContent(file);
  ASSERT_FALSE(st);
  // Tested by error identity, not by text, so the wording may change but the kind of error may
  // not.
  EXPECT_TRUE(st.error().Is(mrc::ErrLoginInvalid)) << st.error().Error();
  // No upload at all: the adapter has to give up before it sends the video.
  EXPECT_EQ(Env::Get().Sim_().Count("upload"), 0u);
  adapter->Close();
}

class ShiPinPublish : public tp::PublishCases<ShiPinTraits> {};

TEST_P(ShiPinPublish, Case) { RunCase(); }

// Each row gives the name, the simulator's switches, the edit of the item, the expected error
// texts and the check. A nullptr edit publishes Item() as it is; a nullptr check leaves the error
// texts as the row's only expectation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShiPinPublish,
    ::testing::Values(
        // Empty address: the default location is replaced by "不显示位置"; the originality
        // box is ticked and declared without a type.
        Case{"Plain", json::object(),
             [](mrc::ReleaseFile& f) { f.Tags = {"旅行", " ", "美食 "}; }, {},
             [](ShiPinSimulator& sim, const mrc::ReleaseFile&) {
               auto post = Post(sim);
               EXPECT_EQ(post["video"], "clip.mp4");
               EXPECT_EQ(post["clipped"], true);
               // Tags have no field of their own here: they are appended to the description, each
               // as " #" and the trimmed tag. The blank one is dropped, so three tags give two.
               EXPECT_EQ(post["desc"], "海风很舒服 #旅行 #美食");
               EXPECT_EQ(post["shortTitle"], "周末去海边玩");
               EXPECT_EQ(post["position"], "");
               // An object with an empty type means declared without a type; null, as in the
               // repost case, means not declared at all.
               EXPECT_EQ(post["original"], json({{"type", ""}}));
               EXPECT_EQ(post["cover"], "");
             }},
        Case{"RepostWithLocation", json::object(),
             [](mrc::ReleaseFile& f) {
               f.IsTransport = true;
               // Only part of the place's name: the adapter has to settle on the offered 静安嘉里中心,
               // and the post carries that full name.
               f.Addr = "静安嘉里";
             },
             {},
             [](ShiPinSimulator& sim, const mrc::ReleaseFile&) {
               auto post = Post(sim);
               EXPECT_TRUE(post["original"].is_null());
               EXPECT_EQ(post["position"], "静安嘉里中心");
             }},
        Case{"OriginalWithType", json::object(), [](mrc::ReleaseFile& f) { f.Category = {"美食"}; }, {},
             [](ShiPinSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(Post(sim)["original"], json({{"type", "美食"}})); }},
        Case{"NoOriginalityRights", {{"originalRights", false}}, nullptr, {},
             [](ShiPinSimulator& sim, const mrc::ReleaseFile&) { EXPECT_TRUE(Post(sim)["original"].is_null()); }},
        Case{"ClipAnsweredWith204", {{"clipStatus", 204}}, nullptr, {},
             [](ShiPinSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 1u); }},
        Case{"Cover", json::object(), [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }, {},
             [](ShiPinSimulator& sim, const mrc::ReleaseFile&) {
               auto cover = sim.Last("cover");
               // Stops the check here if no cover was uploaded, since the next line reads into the
               // record. The name is then checked twice: once in the upload and once in the post
               // that has to use it.
               ASSERT_TRUE(cover);
               EXPECT_EQ((*cover)["files"][0]["name"], "cover.png");
               EXPECT_EQ(Post(sim)["cover"], "cover.png");
             }},
        Case{"CoverWithoutCropStep", {{"coverCropDialog", false}},
             [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }, {},
             [](ShiPinSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(Post(sim)["cover"], "cover.png"); }},
        Case{"ClipRefused", {{"clipStatus", 500}}, nullptr, {"视频上传失败", "ShiPin. 视频上传失败"},
             [](ShiPinSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 0u); }},
        Case{"UploadNeverFinishes", {{"clipResponds", false}}, nullptr, {"视频上传超时"}, nullptr},
        Case{"CoverRefused", {{"coverStatus", 500}, {"coverCropDialog", false}},
             [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }, {"封面上传失败", "ShiPin.  封面上传失败"},
             nullptr},
        Case{"LocationNotOffered", json::object(), [](mrc::ReleaseFile& f) { f.Addr = "外滩"; },
             {"查找位置外滩失败", "数据未找到"}, nullptr},
        Case{"PublishRefused", {{"publishResult", false}}, nullptr, {"等待完成超时."}, nullptr}),
    tp::CaseName<ShiPinTraits>);

}  // namespace shipin_suite
