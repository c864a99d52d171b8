// The JinRiTouTiao adapter in real headless Chromium against the creator platform simulator.
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "media_release/JinRiTouTiao.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/toutiao/TouTiaoSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace jinritoutiao_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
using json = nlohmann::json;
using vorelink::media_release::JinRiTouTiao;
using vorelink::simulators::toutiao::TouTiaoSimulator;

namespace {

// Judges the adapter by the requests the simulator recorded, not by the look of the page.
// TouTiaoTraits ties the shared suite templates to this platform: Env and Case are built on it,
// and Item() supplies the publish item that a case may then edit. The parsing tests need no
// browser, the login tests hand over to shared helpers, and one test puts its own proxy server in
// the path of the suggestion request. The rest is a table of publish cases. Their order matters:
// AfterScheduled only proves something when it runs after Scheduled.
struct TouTiaoTraits {
  using Sim = TouTiaoSimulator;
  static constexpr const char* kType = "JinRiTouTiao";
  static std::string ParkUrl() { return vorelink::config::Endpoint("toutiao.mp") + "/profile_v4/manage/content/all"; }
  static mrc::UserFields User() {
    mrc::UserFields user;
    user.UniqueID = "1680000000042";
    user.NickName = "模拟头条号";
    user.Avatar = "https://p3.toutiaoimg.example/avatar/sim.jpeg";
    return user;
  }
  // Only declared here: the body needs Env, which is an alias built on this struct and so comes
  // after it.
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<TouTiaoTraits>;
using Case = tp::PublishCase<TouTiaoTraits>;

mrc::ReleaseFile TouTiaoTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "海边的日落时分";
  file.Path = Env::Get().Fixture("clip.mp4", 4096);
  // Equal bounds ask for exactly one suggestion per tag. With no tags set they have no effect, so
  // a case must add Tags to get hashtags.
  file.TagsTopicsMin = 1;
  file.TagsTopicsMax = 1;
  return file;
}

// Insists on exactly one publish, so a double click on the button fails the case too. Without a
// record it returns a null json; looking up a key in that gives null again, so the caller's
// comparisons fail one by one instead of crashing.
json Published(TouTiaoSimulator& sim) {
  EXPECT_EQ(sim.Count("publish"), 1u);
  auto rec = sim.Last("publish");
  return rec ? (*rec)["json"] : json();
}

// The suggestion lookups as the server decoded them. Callers compare with a complete ordered list,
// so an extra, missing or reordered lookup fails.
std::vector<std::string> Keywords(TouTiaoSimulator& sim) {
  std::vector<std::string> out;
  for (const auto& r : sim.RecordsOf("hashtagKeyword")) out.push_back(r["keyword"]);
  return out;
}

void WithCover(mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }

// The check for failures that must stop the adapter before it submits. The item is unused and is
// there to fit the signature of a case's check.
void NothingPublished(TouTiaoSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 0u); }

}  // namespace

TEST(JinRiTouTiaoParsing, UserInfoNeedsItsId) {
  // The id comes as a JSON number and must be kept as text: 42 becomes "42".
  auto user = JinRiTouTiao::ParseUserInfoBody(R"({"avatar_url":"https://a/b.jpg","name":"n","user_id":42})");
  ASSERT_TRUE(user) << user.error().Error();
  EXPECT_EQ(user->UniqueID, "42");
  EXPECT_EQ(user->NickName, "n");
  EXPECT_EQ(user->Avatar, "https://a/b.jpg");
  // An empty id, an id one level too deep and a body that is not JSON all end in the same error,
  // so a caller never gets a user without an id.
  for (const char* body : {R"({"name":"n","user_id":""})", R"({"data":{"user_id":42}})", "<html>"}) {
    auto none = JinRiTouTiao::ParseUserInfoBody(body);
    ASSERT_FALSE(none) << body;
    EXPECT_EQ(none.error().Error(), "invalid user info");
  }
}

TEST(JinRiTouTiaoParsing, SuggestionsInOrderAndNothingFromOddBodies) {
  struct Row {
    const char* body;
    std::vector<std::string> names;
  };
  // An entry without hashtag_name is skipped while its neighbours keep their order. An empty list,
  // an object in place of the array and a body that is not JSON each give an empty list, not an
  // error.
  for (const auto& row : std::vector<Row>{
           {R"({"data":[{"hashtag_name":"旅行"},{"hashtag_id":3},{"hashtag_name":"旅行日常"}]})", {"旅行", "旅行日常"}},
           {R"({"data":[]})", {}},
           {R"({"data":{"hashtag_name":"x"}})", {}},
           {"not json", {}},
       }) {
    EXPECT_EQ(JinRiTouTiao::ParseHashtagSuggestions(row.body), row.names) << row.body;
  }
}

TEST(JinRiTouTiaoAdapter, LogsInThroughTheSimulatedScan) { tp::CheckScanLogin<TouTiaoTraits>(); }

TEST(JinRiTouTiaoAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<TouTiaoTraits>(); }

// An account bound to a proxy: the suggestion request goes to that proxy (as an absolute
// address), not straight to the platform. The stand-in proxy answers by itself.
TEST(JinRiTouTiaoAdapter, SuggestionsGoThroughTheAccountProxy) {
  httplib::Server proxy;
  // Guards targets: the handler runs on the server's threads while the test body reads the list.
  std::mutex mu;
  std::vector<std::string> targets;
  proxy.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      targets.push_back(req.target);
    }
    res.set_content(R"({"data":[{"hashtag_name":"经代理推荐"}]})", "application/json");
  });
  int port = proxy.bind_to_any_port("127.0.0.1");
  // Checked before the thread exists, as this assertion returns from the test at once and a failed
  // bind leaves nothing to serve.
  ASSERT_GT(port, 0);
  std::thread serving([&] { proxy.listen_after_bind(); });
  // Stopped and joined however the test ends.
  struct Stop {
    httplib::Server& server;
    std::thread& thread;
    // A std::thread destroyed while still joinable ends the whole process, so every early return
    // by an ASSERT has to pass through here. The server is stopped first because join would
    // otherwise wait for a listen loop that does not end. The object is declared after both things
    // it refers to and is therefore destroyed before them.
    ~Stop() {
      server.stop();
      if (thread.joinable()) thread.join();
    }
  } stop{proxy, serving};

  Env::Get().Use(json::object());
  auto driver = Env::Get().NewDriver(true);
  ASSERT_TRUE(driver);
  // Set after launch: the browser itself keeps going direct, only the program's own
  // request can reach the stand-in.
  driver->Options()->ProxyUrl = "http://127.0.0.1:" + std::to_string(port);
  auto adapter = vorelink::media_release::NewJinRiTouTiaoChrome(driver);
  ASSERT_TRUE(adapter);
  auto file = TouTiaoTraits::Item();
  file.Tags = {"旅行"};
  auto st = (*adapter)->ReleaseContent(file);
  (*adapter)->Close();

  // Asserted only after Close, so a failed publish does not leave the adapter open.
  ASSERT_TRUE(st) << st.error().Error();
  auto& sim = Env::Get().Sim_();
  EXPECT_EQ(Published(sim)["hashtags"], json({"经代理推荐"}));
  EXPECT_EQ(sim.Count("hashtagSug"), 0u);
  // Declared after stop, so it is released before the server is stopped and joined; a handler
  // waiting for the mutex could otherwise block the join.
  std::lock_guard lock(mu);
  ASSERT_EQ(targets.size(), 1u);
  // The host is part of the target, as in any plain HTTP request made to a proxy. The keyword is
  // 旅行 in percent-encoded UTF-8, three bytes per character.
  EXPECT_EQ(targets[0], sim.Origin() + "/video/app/hashtag/sug?keyword=%E6%97%85%E8%A1%8C");
}

class JinRiTouTiaoPublish : public tp::PublishCases<TouTiaoTraits> {};

TEST_P(JinRiTouTiaoPublish, Case) { RunCase(); }

// A row holds the name, the simulator's switches, an edit of the item (nullptr for none), the
// expected error texts (empty when the publish should succeed) and a check of the records.
INSTANTIATE_TEST_SUITE_P(
    Cases, JinRiTouTiaoPublish,
    ::testing::Values(
        // The proposed title (the file name) is replaced; without a choice made the page
        // gets 原创; the abstract box is left alone when there is no description.
        Case{"Plain", json::object(), nullptr, {},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile& f) {
               auto post = Published(sim);
               EXPECT_EQ(post["title"], "海边的日落时分");
               EXPECT_EQ(post["video_name"], "clip.mp4");
               EXPECT_EQ(post["uploaded"], true);
               EXPECT_EQ(post["origin"], "原创");
               EXPECT_EQ(post["abstract"], "");
               EXPECT_EQ(post["cover"], "");
               EXPECT_EQ(post["hashtags"], json::array());
               EXPECT_EQ(post["TimerTime"], 0);
               // The item asks for one topic per tag but has no tags, so nothing is looked up.
               EXPECT_EQ(sim.Count("hashtagSug"), 0u);
               EXPECT_EQ(f.TagsTopicsReal, 0u);
             }},
        // Four suggestions each for three tags fill the ten places (4 + 4 + 2); the
        // fourth tag is not even looked up.
        Case{"HashtagsStopAtTen", json::object(),
             [](mrc::ReleaseFile& f) {
               // Padding is trimmed and the empty tag is dropped before the lookup, as the
               // recorded keywords below show.
               f.Tags = {" 旅行 ", "", "美食", "日落", "多余"};
               f.TagsTopicsMin = f.TagsTopicsMax = 4;
             },
             {},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Published(sim)["hashtags"], json({"旅行", "旅行日常", "旅行分享", "旅行推荐", "美食", "美食日常",
                                                            "美食分享", "美食推荐", "日落", "日落日常"}));
               // The adapter writes the number of hashtags really entered back into the item: ten,
               // not the twelve that three tags at four each would give.
               EXPECT_EQ(f.TagsTopicsReal, 10u);
               EXPECT_EQ(Keywords(sim), std::vector<std::string>({"旅行", "美食", "日落"}));
             }},
        // "&", "#" and "%" stay inside the keyword; with no suggestions the tag itself
        // is typed, once.
        Case{"OddTagEncodedAndTypedAsItIs", {{"emptySuggestionFor", "a&b #c%d"}},
             [](mrc::ReleaseFile& f) {
               f.Tags = {"a&b #c%d"};
               f.TagsTopicsMin = f.TagsTopicsMax = 3;
             },
             {},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Keywords(sim), std::vector<std::string>({"a&b #c%d"}));
               auto rec = sim.Last("hashtagSug");
               ASSERT_TRUE(rec);
               // The raw query, before decoding: a bare "&" would start a new parameter and a bare
               // "#" would cut the rest off as a fragment. The space travels as "+".
               EXPECT_EQ((*rec)["query"], "keyword=a%26b+%23c%25d");
               EXPECT_EQ(Published(sim)["hashtags"], json({"a&b #c%d"}));
               // Three were wanted, but the fallback counts as a single topic.
               EXPECT_EQ(f.TagsTopicsReal, 1u);
             }},
        Case{"NoHashtagsWanted", json::object(),
             [](mrc::ReleaseFile& f) {
               f.Tags = {"旅行"};
               // The minimum stays at 1 from Item(), so a maximum of zero has to win over it.
               f.TagsTopicsMax = 0;
             },
             {},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile&) {
               EXPECT_EQ(Published(sim)["hashtags"], json::array());
               EXPECT_EQ(sim.Count("hashtagSug"), 0u);
             }},
        Case{"CoverCroppedDescriptionRepost", json::object(),
             [](mrc::ReleaseFile& f) {
               WithCover(f);
               f.Desc = "晚霞染红了海面";
               f.IsTransport = true;
             },
             {},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile&) {
               auto post = Published(sim);
               EXPECT_EQ(post["cover"], "cover.png");
               EXPECT_EQ(post["cropped"], true);
               EXPECT_EQ(post["abstract"], "晚霞染红了海面");
               EXPECT_EQ(post["origin"], "转载");
               EXPECT_EQ(sim.Count("cover"), 1u);
             }},
        Case{"CropButtonHidden", {{"cropButton", false}}, WithCover, {},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile&) {
               auto post = Published(sim);
               // The missing button is no error: the cover goes in uncropped.
               EXPECT_EQ(post["cover"], "cover.png");
               EXPECT_EQ(post["cropped"], false);
             }},
        // A form without hashtag input, abstract box or origin radios skips those steps;
        // the cover still goes in.
        Case{"BareForm", {{"tagInput", false}, {"abstractField", false}, {"originRadios", false}},
             [](mrc::ReleaseFile& f) {
               WithCover(f);
               f.Tags = {"旅行"};
               f.Desc = "没有简介框";
               f.IsTransport = true;
             },
             {},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile& f) {
               auto post = Published(sim);
               EXPECT_EQ(post["hashtags"], json::array());
               // Null, not the empty string of the Plain case: a form without the box sends no
               // abstract at all.
               EXPECT_TRUE(post["abstract"].is_null());
               EXPECT_EQ(post["origin"], "");
               EXPECT_EQ(post["cover"], "cover.png");
               EXPECT_EQ(f.TagsTopicsReal, 0u);
             }},
        // Only the publish request carries the time; the pre-check before it passes as
        // the page sent it. The short-video list counts as the works page too.
        Case{"Scheduled", {{"landing", "small-video"}}, [](mrc::ReleaseFile& f) { f.CrontabAt = 1767000000; }, {},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile&) {
               EXPECT_EQ(Published(sim)["TimerTime"], 1767000000);
               auto pre = sim.Last("preCheck");
               ASSERT_TRUE(pre);
               // Compares the whole body, so a TimerTime slipped into the pre-check would fail
               // here.
               EXPECT_EQ((*pre)["json"], json({{"title", "海边的日落时分"}, {"vid", "v0sim0000toutiao"}}));
             }},
        // Interception ended with the scheduled item: this one goes out untouched.
        Case{"AfterScheduled", json::object(), nullptr, {},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(Published(sim)["TimerTime"], 0); }},
        Case{"UploadNeverFinishes", {{"uploadFinishes", false}}, nullptr, {"等待视频完成超时", "等待超时"}, NothingPublished},
        Case{"NeverLandsOnWorks", {{"landing", "none"}}, nullptr, {"等待完成超时."},
             [](TouTiaoSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 1u); }},
        Case{"MissingCoverFile", json::object(), [](mrc::ReleaseFile& f) { f.Cover = "/nonexistent/cover.png"; },
             {"封面", "封面文件不存在：/nonexistent/cover.png"}, NothingPublished},
        Case{"NoLocalUploadTab", {{"localUploadTab", false}}, WithCover, {"封面", "未找到本地上传按钮"}, NothingPublished},
        Case{"SessionExpired", {{"sessionExpired", true}}, nullptr, {"登录已失效."}, NothingPublished}),
    tp::CaseName<TouTiaoTraits>);

}  // namespace jinritoutiao_suite
