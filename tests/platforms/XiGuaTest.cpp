// The XiGua adapter in real headless Chromium against the studio simulator, and the
// parsing it does without a browser.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media_release/XiGua.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/xigua/XiGuaSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace xigua_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
namespace sim = vorelink::simulators::xigua;
using json = nlohmann::json;
using vorelink::media_release::XiGua;
using vorelink::simulators::xigua::XiGuaSimulator;

namespace {

struct XiGuaTraits {
  using Sim = XiGuaSimulator;
  static constexpr const char* kType = "XiGua";
  // The studio root asks for the reward-project info, so the adapter knows the user.
  static std::string ParkUrl() { return vorelink::config::Endpoint("xigua.studio") + "/"; }
  static mrc::UserFields User() {
    mrc::UserFields u;
    u.NickName = sim::kNickName;
    u.Avatar = sim::kAvatar;
    u.UniqueID = sim::kUserId;  // sent as a number, kept as text
    return u;
  }
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<XiGuaTraits>;
using Case = tp::PublishCase<XiGuaTraits>;

mrc::ReleaseFile XiGuaTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "周末去海边看日落";
  file.Path = Env::Get().Fixture("clip.mp4", 4096);
  return file;
}

json Intent(XiGuaSimulator& s) {
  auto rec = s.Last("createIntent");
  EXPECT_TRUE(rec);
  return rec ? *rec : json();
}

json Created(XiGuaSimulator& s) {
  auto rec = s.Last("create");
  EXPECT_TRUE(rec);
  return rec ? (*rec)["json"] : json();
}

void TopicsCase(mrc::ReleaseFile& f, std::vector<std::string> tags, unsigned n) {
  f.Tags = std::move(tags);
  f.TagsTopicsMin = n;
  f.TagsTopicsMax = n;
}

// A time in the future, as the scheduler would give it.
const std::int64_t kAt = 1767225600;  // 2026-01-01 08:00 in Shanghai

}  // namespace

// ---------------------------------------------------------------- without a browser

TEST(XiGuaParsing, RewardProjectNamesTheUser) {
  struct Row {
    const char* body;
    const char* id;  // nullptr: "invalid user info"
  };
  for (const auto& r : {Row{R"({"data":{"RelationXiguaUserId":3720019847}})", "3720019847"},
                        Row{R"({"data":{"RelationXiguaUserId":"88"}})", "88"},
                        Row{R"({"data":{"RelationXiguaUserId":""}})", nullptr},
                        Row{R"({"code":2,"data":{}})", nullptr}, Row{"not json", nullptr}}) {
    auto patch = XiGua::ParseRewardProject(r.body);
    if (r.id == nullptr) {
      ASSERT_FALSE(patch) << r.body;
      EXPECT_EQ(patch.error().Error(), "invalid user info");
    } else {
      ASSERT_TRUE(patch) << r.body;
      EXPECT_EQ(patch->UniqueID, r.id);
      EXPECT_FALSE(patch->NickName);  // the home page tells the rest
    }
  }
}

TEST(XiGuaParsing, FansCountIsAPlainDecimalOrZero) {
  const std::pair<const char*, std::int64_t> rows[] = {
      {"1024", 1024}, {" 7 ", 7}, {"1.2万", 0}, {"", 0}, {"-3", 0}, {"12a", 0}, {"99999999999999999999", 0}};
  for (const auto& [text, want] : rows) EXPECT_EQ(XiGua::ParseFans(text), want) << text;
}

// The remaining rounds never wrap below zero, whatever the later draw.
TEST(XiGuaParsing, TopicRoundsStayWithinTheBudget) {
  struct Row {
    unsigned n, chosen, want;
  };
  for (const auto& r : {Row{3, 0, 3}, Row{3, 3, 0}, Row{2, 3, 0}, Row{0, 5, 0}, Row{12, 0, 10}, Row{12, 4, 6},
                        Row{10, 10, 0}, Row{15, 12, 0}}) {
    EXPECT_EQ(XiGua::TopicRoundCount(r.n, r.chosen), r.want) << r.n << " " << r.chosen;
  }
}

// ---------------------------------------------------------------- login and user

TEST(XiGuaAdapter, LogsInThroughTheSimulatedScan) { tp::CheckScanLogin<XiGuaTraits>(); }

TEST(XiGuaAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<XiGuaTraits>(); }

TEST(XiGuaAdapter, VisibleBrowserLogsInOnTheWebsite) {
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

// The user's fields come from the home page; a refresh that could not read everything
// says so, so that nobody stores its blanks.
TEST(XiGuaAdapter, UserFieldsComeFromTheHomePage) {
  struct Row {
    const char* fansText;
    const char* fansLabel;
    std::int64_t fans;
    bool fresh;
  };
  for (const auto& r : {Row{"2048", "粉丝", 2048, true}, Row{"1.2万", "粉丝", 0, true}, Row{"5", "关注", 0, false}}) {
    SCOPED_TRACE(r.fansText);
    Env::Get().Use({{"fansText", r.fansText}, {"fansLabel", r.fansLabel}});
    auto adapter = Env::Get().SharedAdapter(true);
    ASSERT_TRUE(adapter);
    ASSERT_TRUE(adapter->LoginOK());
    // The listener's task may still be reading the answer that names the user.
    for (int i = 0; i < 100 && adapter->GetUserFields().UniqueID.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(std::chrono::seconds(30))));
    auto user = adapter->GetUserFields();
    EXPECT_EQ(user.UniqueID, sim::kUserId);
    EXPECT_EQ(user.NickName, sim::kNickName);
    EXPECT_EQ(user.Avatar, sim::kAvatar);
    EXPECT_EQ(user.FansCount, r.fans);
    EXPECT_EQ(adapter->UserFieldsFresh(), r.fresh);
    auto home = Env::Get().Sim_().Last("home");
    ASSERT_TRUE(home);
    EXPECT_EQ((*home)["id"], sim::kUserId);
  }
}

// A reward-project answer without an id must not count as a login.
TEST(XiGuaAdapter, AnswerWithoutUserLeavesTheAdapterLoggedOut) {
  Env::Get().Use({{"emptyUserId", true}});
  auto adapter = Env::Get().SharedAdapter(false);
  ASSERT_TRUE(adapter);
  ASSERT_TRUE(adapter->LoginQr());
  Env::Get().Sim_().SimulateScan();
  // The logged-in page has had its reward-project answer; a second more lets the adapter read it.
  ASSERT_TRUE(Env::Get().AnsweredInSession("rewardProject", std::chrono::seconds(30)));
  auto st = adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(std::chrono::seconds(1)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Error(), "XiGua WaitLogin timeout.");
  EXPECT_TRUE(adapter->GetUserFields().UniqueID.empty());
}

// ---------------------------------------------------------------- publishing

// The scheduled-time rewrite ends with its publication: the next item's create request
// goes out as the page meant it, and nothing of the page is left paused.
TEST(XiGuaAdapter, TimerRewriteEndsWithItsPublication) {
  Env::Get().Use(json::object());
  auto adapter = Env::Get().SharedAdapter(true);
  ASSERT_TRUE(adapter);
  ASSERT_TRUE(adapter->LoginOK());
  auto& s = Env::Get().Sim_();
  auto scheduled = XiGuaTraits::Item();
  scheduled.CrontabAt = kAt;
  auto first = adapter->ReleaseContent(scheduled);
  ASSERT_TRUE(first) << first.error().Error();
  EXPECT_EQ(Created(s)["TimerTime"], kAt);
  auto plain = XiGuaTraits::Item();
  auto st = adapter->ReleaseContent(plain);
  ASSERT_TRUE(st) << st.error().Error();
  EXPECT_EQ(s.Count("create"), 2u);
  EXPECT_EQ(Created(s), Intent(s));
  EXPECT_EQ(Created(s)["TimerStatus"], 0);
}

// As the runner's login check does before publishing, the park page (the studio root)
// lets the adapter learn the user's id; the refresh after publishing needs it.
class XiGuaPublish : public tp::PublishCases<XiGuaTraits> {
 protected:
  void SetUp() override {
    tp::PublishCases<XiGuaTraits>::SetUp();
    for (int i = 0; i < 100 && Adapter().GetUserFields().UniqueID.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(Adapter().GetUserFields().UniqueID, sim::kUserId);
  }
};

TEST_P(XiGuaPublish, Publishes) { RunCase(); }

const Case kCases[] = {
    {"FrameProposedWithoutCover", json::object(), nullptr, {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile& f) {
       auto intent = Intent(s);
       EXPECT_EQ(intent["Title"], "周末去海边看日落");
       EXPECT_EQ(intent["Uploaded"], true);
       EXPECT_EQ(intent["Cover"]["source"], "frame");
       EXPECT_EQ(intent["Cover"]["cropped"], true);
       EXPECT_EQ(intent["Original"], true);
       EXPECT_EQ(intent["SyncToutiao"], false);
       EXPECT_EQ(s.Count("cover"), 0u);
       EXPECT_EQ(f.TagsTopicsReal, 0u);
       auto created = Created(s);
       EXPECT_EQ(created["TimerStatus"], 0);  // not scheduled: the body goes out as meant
       EXPECT_EQ(created, intent);
       ASSERT_TRUE(s.Last("upload"));
       EXPECT_EQ((*s.Last("upload"))["files"][0]["name"], "clip.mp4");
       // The user is read again after publishing.
       ASSERT_TRUE(s.Last("home"));
       EXPECT_EQ((*s.Last("home"))["id"], sim::kUserId);
     }},
    {"OwnCoverCropped", json::object(), [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.jpg", 512); }, {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile&) {
       auto intent = Intent(s);
       EXPECT_EQ(intent["Cover"]["source"], "upload");
       EXPECT_EQ(intent["Cover"]["fileName"], "cover.jpg");
       EXPECT_EQ(intent["Cover"]["cropped"], true);
       EXPECT_EQ(s.Count("cover"), 1u);
     }},
    {"CropButtonHidden", {{"cropShown", false}}, [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.jpg", 512); },
     {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile&) {
       EXPECT_EQ(Intent(s)["Cover"]["source"], "upload");
       EXPECT_EQ(Intent(s)["Cover"]["cropped"], false);
     }},
    {"UpgradeMaskDismissed", {{"upgradeMask", true}}, nullptr, {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile&) { EXPECT_EQ(Intent(s)["Title"], "周末去海边看日落"); }},
    {"NoOptionalControls", {{"ownWork", false}, {"syncOption", false}, {"publishConfirm", false}}, nullptr, {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile&) {
       EXPECT_TRUE(Intent(s)["Original"].is_null());
       EXPECT_EQ(Intent(s)["SyncToutiao"], true);
     }},
    // The first tag uses the whole draw (items 0, 1, 2 of successive drop-downs); the
    // second, drawing no more than that, adds none.
    {"FirstTagTakesTheDraw", json::object(), [](mrc::ReleaseFile& f) { TopicsCase(f, {" 旅行 ", "", "美食"}, 3); }, {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile& f) {
       EXPECT_EQ(f.TagsTopicsReal, 3u);
       EXPECT_EQ(Intent(s)["Tags"], json({"旅行", "旅行日常", "旅行生活"}));
     }},
    {"ShortDropDownStopsTheTag", {{"suggestionCount", 2}}, [](mrc::ReleaseFile& f) { TopicsCase(f, {"旅行"}, 3); }, {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile& f) {
       EXPECT_EQ(f.TagsTopicsReal, 2u);
       EXPECT_EQ(Intent(s)["Tags"], json({"旅行", "旅行日常"}));
     }},
    // A tag without a drop-down leaves its text in the field; the next tag is searched
    // on its own, and the topics already chosen stay.
    {"TagFieldClearedBetweenTags", {{"silentWords", {"冷门"}}},
     [](mrc::ReleaseFile& f) { TopicsCase(f, {"冷门", "旅行"}, 2); }, {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile& f) {
       EXPECT_EQ(f.TagsTopicsReal, 2u);
       EXPECT_EQ(Intent(s)["Tags"], json({"旅行", "旅行日常"}));
     }},
    {"TopicBudgetOfTen", {{"suggestionCount", 12}},
     [](mrc::ReleaseFile& f) {
       TopicsCase(f, {"旅行", "美食", "日落", "海边", "周末", "露营", "徒步", "骑行", "摄影", "城市", "夜景", "咖啡"}, 12);
     },
     {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile& f) {
       EXPECT_EQ(f.TagsTopicsReal, 10u);
       EXPECT_EQ(Intent(s)["Tags"].size(), 10u);
     }},
    // Only the create request is rewritten; the request before it goes out as sent.
    {"ScheduledCreateRequest", json::object(), [](mrc::ReleaseFile& f) { f.CrontabAt = kAt; }, {},
     [](XiGuaSimulator& s, const mrc::ReleaseFile&) {
       auto intent = Intent(s);
       EXPECT_EQ(intent["TimerStatus"], 0);
       auto created = Created(s);
       EXPECT_EQ(created["TimerStatus"], 1);
       EXPECT_TRUE(created["TimerTime"].is_number_integer());
       EXPECT_EQ(created["TimerTime"], kAt);
       auto expected = intent;
       expected["TimerStatus"] = 1;
       expected["TimerTime"] = kAt;
       EXPECT_EQ(created, expected);
       auto check = s.Last("check");
       ASSERT_TRUE(check);
       EXPECT_EQ((*check)["json"], json({{"Title", intent["Title"]}, {"VideoName", "clip.mp4"}}));
     }},
    // Faults, each reported with its step's words.
    {"UploadNeverSucceeds", {{"uploadSucceeds", false}}, nullptr, {"等待视频完成超时"},
     [](XiGuaSimulator& s, const mrc::ReleaseFile&) { EXPECT_EQ(s.Count("create"), 0u); }},
    {"NeverReachesTheWorksList", {{"publishReaches", false}}, nullptr, {"等待完成超时."},
     [](XiGuaSimulator& s, const mrc::ReleaseFile&) { EXPECT_EQ(s.Count("create"), 1u); }},
    {"PosterEditorChanged", {{"posterTabs", {"截取封面"}}},
     [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.jpg", 512); }, {"封面上传失败", "xg界面修改, 封面上传失败"},
     nullptr},
    {"CoverFileMissing", json::object(), [](mrc::ReleaseFile& f) { f.Cover = "/nonexistent/cover.jpg"; },
     {"封面上传失败", "封面文件不存在：/nonexistent/cover.jpg"},
     [](XiGuaSimulator& s, const mrc::ReleaseFile&) { EXPECT_EQ(s.Count("upload"), 0u); }},
    {"SessionExpired", {{"sessionExpired", true}}, nullptr, {"登录已失效."},
     [](XiGuaSimulator& s, const mrc::ReleaseFile&) { EXPECT_EQ(s.Count("upload"), 0u); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, XiGuaPublish, ::testing::ValuesIn(kCases), tp::CaseName<XiGuaTraits>);

}  // namespace xigua_suite
