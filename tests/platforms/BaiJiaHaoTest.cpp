// The BaiJiaHao adapter in real headless Chromium against the creator platform simulator.
#include <gtest/gtest.h>

#include "media_release/BaiJiaHao.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/baijiahao/BaiJiaHaoSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace baijiahao_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
using json = nlohmann::json;
using vorelink::media_release::BaiJiaHao;
using vorelink::simulators::baijiahao::BaiJiaHaoSimulator;

namespace {

// Drives the BaiJiaHao adapter through parsing, login and publishing, then compares the errors it
// returns and the records the simulator kept with fixed values. The traits struct binds the shared
// suite templates to this platform by naming the simulator, the adapter type, a parking address
// and a default item. A table row lists, in order, a name, simulator options, a change to the
// default item, the expected error lines and a check on the simulator and the published item. An
// empty error list goes with a publish that must succeed, and nullptr stands where a row needs no
// change or no check.
struct BaiJiaHaoTraits {
  using Sim = BaiJiaHaoSimulator;
  static constexpr const char* kType = "BaiJiaHao";
  static std::string ParkUrl() { return vorelink::config::Endpoint("baijiahao.creator") + "/builder/rc/content"; }
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<BaiJiaHaoTraits>;
using Case = tp::PublishCase<BaiJiaHaoTraits>;

// Cover, Tags and Category stay unset here, so a case that needs them must set them itself. The
// file name matters as well as the content: the published record is compared with "clip.mp4".
mrc::ReleaseFile BaiJiaHaoTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "周末去海边玩";
  file.Desc = "海风很舒服";
  file.Path = Env::Get().Fixture("clip.mp4", 4096);
  // Minimum and maximum are equal, so exactly one topic is asked for. BlankTagWithoutTopics lowers
  // only the maximum to 0 and leaves this 1, which shows that the maximum alone can switch topics
  // off.
  file.TagsTopicsMin = 1;
  file.TagsTopicsMax = 1;  // one topic wanted
  return file;
}

// EXPECT is used because ASSERT cannot return from a function that has a result. With no publish
// record the test is already marked failed and a null json comes back; indexing that by key gives
// null instead of throwing, so the caller's remaining checks still run.
json Post(BaiJiaHaoSimulator& sim) {
  auto rec = sim.Last("publish");
  EXPECT_TRUE(rec);
  return rec ? (*rec)["json"] : json();
}

// A function rather than a ready item, so the fixture is made when a case applies its change and
// not while the parameter table is being built.
void WithCover(mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }

}  // namespace

TEST(BaiJiaHaoUserInfo, ReadsTheUserAndNeedsItsId) {
  // The sample carries a numeric id and an "http:" avatar on purpose: 42 must come back as the
  // text "42", and the address must come back with "https:".
  auto user = BaiJiaHao::ParseUserInfoBody(R"({"data":{"user":{"avatar":"http://a/b.jpg","name":"n","userid":42}}})");
  ASSERT_TRUE(user) << user.error().Error();
  EXPECT_EQ(user->UniqueID, "42");
  EXPECT_EQ(user->NickName, "n");
  EXPECT_EQ(user->Avatar, "https://a/b.jpg");
  // Three different faults share one message: a user whose id is empty, an answer with no data
  // object, and text that is not JSON. Callers therefore cannot tell them apart by the error.
  for (const char* body : {R"({"data":{"user":{"name":"n","userid":""}}})", R"({"errno":10000})", "x"}) {
    auto none = BaiJiaHao::ParseUserInfoBody(body);
    ASSERT_FALSE(none) << body;
    EXPECT_EQ(none.error().Error(), "invalid user info");
  }
}

// The passport gives the code as an image address; the scan logs the adapter in through
// the app-info answer, and the session then counts as logged in.
TEST(BaiJiaHaoAdapter, LogsInThroughTheSimulatedScan) {
  Env::Get().Use(json::object());
  auto adapter = Env::Get().NewAdapter(false);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->GetMediaType(), "BaiJiaHao");
  auto qr = adapter->LoginQr();
  ASSERT_TRUE(qr) << qr.error().Error();
  EXPECT_EQ(qr->Type, "url");
  // The code must be served by the simulator itself. Both addresses are printed on failure because
  // a wrong origin is the likely difference.
  EXPECT_TRUE(qr->Img.starts_with(Env::Get().Sim_().Origin() + "/passport/qrcode/"))
      << qr->Img << " from " << Env::Get().Sim_().Origin();
  EXPECT_EQ(qr->ID.size(), 36u);
  // The scan has to come after the code is requested and before the wait. Everything runs on one
  // thread, so a wait placed first would block until its 60 seconds ran out with nobody scanning.
  Env::Get().Sim_().SimulateScan();
  auto waited = adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(std::chrono::seconds(60)));
  ASSERT_TRUE(waited) << waited.error().Error();
  auto user = adapter->GetUserFields();
  EXPECT_EQ(user.UniqueID, "1700000000123456");
  EXPECT_EQ(user.NickName, "模拟百家号");
  EXPECT_EQ(user.Avatar, "https://pic.rmb.bdstatic.example/bjh/user/sim.jpeg");
  EXPECT_TRUE(adapter->LoginOK());
  adapter->Close();
}

TEST(BaiJiaHaoAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<BaiJiaHaoTraits>(); }

// The subclass adds nothing but a suite name of its own. Test names then read
// Cases/BaiJiaHaoPublish.Case/ followed by whatever tp::CaseName returns for the row.
class BaiJiaHaoPublish : public tp::PublishCases<BaiJiaHaoTraits> {};

TEST_P(BaiJiaHaoPublish, Case) { RunCase(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BaiJiaHaoPublish,
    ::testing::Values(
        // No cover: the generated one is kept. The first tag is also the topic; the old
        // title and description are replaced; tags go in untrimmed.
        Case{"Plain", json::object(),
             [](mrc::ReleaseFile& f) {
               // The spaces around the first tag are deliberate: the tag list must keep them,
               // while the same tag must still lead to the topic 旅行日记.
               f.Tags = {" 旅行 ", "海边"};
               f.Category = {"旅游", "出境游"};
             },
             {},
             [](BaiJiaHaoSimulator& sim, const mrc::ReleaseFile& f) {
               auto post = Post(sim);
               EXPECT_EQ(post["video"], "clip.mp4");
               // Shows that publishing waited for the video to be processed and not just for the
               // file to be chosen.
               EXPECT_EQ(post["processed"], true);
               EXPECT_EQ(post["covers"], json({""}));
               EXPECT_EQ(post["title"], "周末去海边玩");
               EXPECT_EQ(post["topic"], "旅行日记");
               EXPECT_EQ(post["category"], json({"旅游", "出境游"}));
               EXPECT_EQ(post["tags"], json({" 旅行 ", "海边"}));
               EXPECT_EQ(post["desc"], "海风很舒服");
               EXPECT_EQ(sim.Count("publish"), 1u);
               EXPECT_EQ(f.Category.size(), 2u);
             }},
        // Every slot gets the same file; later slots confirm with the second button.
        Case{"SameCoverInThreeSlots", {{"coverSlots", 3}}, WithCover, {},
             [](BaiJiaHaoSimulator& sim, const mrc::ReleaseFile&) {
               EXPECT_EQ(Post(sim)["covers"], json({"cover.png", "cover.png", "cover.png"}));
               // Three slots cost three uploads; the first upload is not reused for the others.
               EXPECT_EQ(sim.Count("cover"), 3u);
             }},
        // One level given: the second column gets an empty name and clicks nothing.
        Case{"OneLevelCategoryNoTopicNoDescBox", {{"descField", false}, {"topics", json::array()}},
             [](mrc::ReleaseFile& f) {
               f.Tags = {"美食"};
               f.Category = {"美食"};
             },
             {},
             [](BaiJiaHaoSimulator& sim, const mrc::ReleaseFile&) {
               auto post = Post(sim);
               EXPECT_EQ(post["category"], json({"美食"}));
               // The default item still asks for one topic, but the simulator offers none. The
               // adapter must publish without a topic instead of failing.
               EXPECT_EQ(post["topic"], "");
               // Null means the page had no description box. An existing box left blank gives ""
               // instead, as BlankTagWithoutTopics checks.
               EXPECT_TRUE(post["desc"].is_null());
             }},
        // Topics not wanted: the blank first tag is typed as it is.
        Case{"BlankTagWithoutTopics", json::object(),
             [](mrc::ReleaseFile& f) {
               f.Tags = {"  "};
               f.TagsTopicsMax = 0;
               f.Desc.clear();
             },
             {},
             [](BaiJiaHaoSimulator& sim, const mrc::ReleaseFile&) {
               auto post = Post(sim);
               EXPECT_EQ(post["tags"], json({"  "}));
               EXPECT_EQ(post["desc"], "");
             }},
        Case{"BlankTagAsTopic", json::object(), [](mrc::ReleaseFile& f) { f.Tags = {"  ", "海边"}; }, {"空标签."},
             [](BaiJiaHaoSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 0u); }},
        Case{"ProcessingRefused", {{"processErrmsg", "视频格式不支持"}}, nullptr,
             {"视频上传失败", "视频上传请求失败：视频格式不支持"}, nullptr},
        Case{"ProcessingError", {{"processStatus", 500}}, nullptr, {"视频上传失败", "BaiJiaHao. 视频上传失败"}, nullptr},
        Case{"ProcessingNeverAnswers", {{"processResponds", false}}, nullptr, {"视频上传超时"}, nullptr},
        Case{"MissingCoverFile", json::object(), [](mrc::ReleaseFile& f) { f.Cover = "/nonexistent/cover.png"; },
             {"封面上传失败"}, [](BaiJiaHaoSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 0u); }},
        Case{"UnknownCategory", json::object(), [](mrc::ReleaseFile& f) { f.Category = {"汽车"}; },
             {"选择分类错误", "未找到分类 汽车"},
             [](BaiJiaHaoSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 0u); }},
        Case{"PublishRefused", {{"publishErrno", 20001}}, nullptr, {"视频发布错误", R"({"errmsg":"发布失败，请稍后再试","errno":20001})"},
             nullptr},
        Case{"PublishErrorStatusIsNoAnswer", {{"publishStatus", 500}}, nullptr,
             {"视频发布错误", "ListenRespReturnChan timeout."}, nullptr}),
    tp::CaseName<BaiJiaHaoTraits>);

}  // namespace baijiahao_suite
