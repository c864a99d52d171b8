// The XiaoHongShu creator-service adapter in real headless Chromium against its simulator,
// and the reading of its user-info answers.
#include <gtest/gtest.h>

#include "global/TimeFormat.h"
#include "media_release/XiaoHongShu.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/xiaohongshu/XiaoHongShuSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace xiaohongshu_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
using json = nlohmann::json;
using vorelink::media_release::XiaoHongShu;
using vorelink::simulators::xiaohongshu::XiaoHongShuSimulator;

namespace {

struct XiaoHongShuTraits {
  using Sim = XiaoHongShuSimulator;
  static constexpr const char* kType = "XiaoHongShu";
  static std::string ParkUrl() { return vorelink::config::Endpoint("xiaohongshu.creator") + "/creator/notemanage"; }
  static mrc::UserFields User() {
    mrc::UserFields u;
    u.NickName = "模拟小红书博主";
    u.Avatar = "https://sns-avatar.example/xhs/sim.jpg";
    u.UniqueID = "95270001";
    return u;
  }
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<XiaoHongShuTraits>;
using Case = tp::PublishCase<XiaoHongShuTraits>;

mrc::ReleaseFile XiaoHongShuTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "周末去海边";
  file.Desc = "海风很舒服";
  file.Path = Env::Get().Fixture("clip.mp4", 4096);
  return file;
}

void MakeImageNote(mrc::ReleaseFile& f) {
  f.Type = 1;
  f.Path = Env::Get().Dir().string();
  f.Images = {Env::Get().Fixture("1.jpg", 100), Env::Get().Fixture("2.jpg", 200), Env::Get().Fixture("3.jpg", 300)};
}

// The note as the page submitted it.
json Note(XiaoHongShuSimulator& sim) {
  auto rec = sim.Last("publish");
  EXPECT_TRUE(rec);
  return rec ? (*rec)["json"] : json();
}

std::string LocalMinute(std::int64_t unix) {
  auto tm = vorelink::global::LocalTm(unix);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- user info

TEST(XiaoHongShuUserInfo, ReadsEitherShape) {
  struct Row {
    const char* body;
    const char* id;  // nullptr: "invalid user info"
    const char* nick;
    const char* avatar;
  };
  const Row rows[] = {
      {R"({"data":{"userAvatar":"a1","userName":"n1","redId":"r1"}})", "r1", "n1", "a1"},
      // An empty "redId" sends the reader to the second shape, for all three fields.
      {R"({"data":{"userAvatar":"a1","userName":"n1","redId":"","avatar":"a2","name":"n2","red_num":"r2"}})", "r2", "n2", "a2"},
      {R"({"data":{"avatar":"a2","name":"n2","red_num":12345}})", "12345", "n2", "a2"},
      {R"({"data":{"userAvatar":"a1","userName":"n1","redId":"","red_num":""}})", nullptr, nullptr, nullptr},
      {R"({"code":-100,"msg":"登录已过期"})", nullptr, nullptr, nullptr},
      {"<html>", nullptr, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    auto fields = XiaoHongShu::ParseUserInfoBody(row.body);
    if (row.id == nullptr) {
      ASSERT_FALSE(fields);
      EXPECT_EQ(fields.error().Error(), "invalid user info");
      continue;
    }
    ASSERT_TRUE(fields) << fields.error().Error();
    EXPECT_EQ(fields->UniqueID, row.id);
    EXPECT_EQ(fields->NickName, row.nick);
    EXPECT_EQ(fields->Avatar, row.avatar);
  }
}

// ---------------------------------------------------------------- login

TEST(XiaoHongShuAdapter, LogsInThroughTheSimulatedScan) { tp::CheckScanLogin<XiaoHongShuTraits>(); }

TEST(XiaoHongShuAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<XiaoHongShuTraits>(); }

// The home page's personal-info answer is the other source, in the other shape.
TEST(XiaoHongShuAdapter, LogsInFromThePersonalInfoAnswer) {
  Env::Get().Use({{"userInfoForm", "second"}});
  auto adapter = Env::Get().SharedAdapter(false);
  ASSERT_TRUE(adapter);
  ASSERT_TRUE(adapter->LoginQr());
  Env::Get().Sim_().SimulateScan();
  auto st = adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(std::chrono::seconds(30)));
  ASSERT_TRUE(st) << st.error().Error();
  EXPECT_EQ(adapter->GetUserFields().UniqueID, "95270001");
  EXPECT_EQ(adapter->GetUserFields().NickName, "模拟小红书博主");
  auto info = Env::Get().Sim_().Last("userInfo");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["path"], "/api/galaxy/creator/home/personal_info");
}

// Only a 200 answer counts, whatever its body says; an answer without an id neither.
TEST(XiaoHongShuAdapter, FailedOrEmptyUserInfoLeavesTheAdapterLoggedOut) {
  for (const json& knobs : {json{{"userInfoStatus", 500}}, json{{"emptyUserId", true}}}) {
    SCOPED_TRACE(knobs.dump());
    Env::Get().Use(knobs);
    auto adapter = Env::Get().SharedAdapter(false);
    ASSERT_TRUE(adapter);
    ASSERT_TRUE(adapter->LoginQr());
    Env::Get().Sim_().SimulateScan();
    // The window opens once the answer is out: by then the only thing left to wait for is
    // the adapter reading it, which takes one round trip to the browser.
    ASSERT_TRUE(Env::Get().Answered("userInfo", std::chrono::seconds(30)));
    auto st = adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(std::chrono::seconds(1)));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Error(), "XiaoHongShu WaitLogin timeout.");
    EXPECT_GE(Env::Get().Sim_().Count("userInfo"), 1u);
    EXPECT_TRUE(adapter->GetUserFields().UniqueID.empty());
  }
}

TEST(XiaoHongShuAdapter, VisibleBrowserLogsInOnTheWebsite) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display for a visible browser";
  Env::Get().Use(json::object());
  auto adapter = Env::Get().NewAdapter(false, false);
  ASSERT_TRUE(adapter);
  auto qr = adapter->LoginQr();
  ASSERT_TRUE(qr) << qr.error().Error();
  EXPECT_EQ(qr->Type, "website");
  adapter->Close();
}

// A lapsed session: the check reports it, and a publish stops at once with the login
// error instead of waiting for an upload control on the login page.
TEST(XiaoHongShuAdapter, ExpiredSessionFailsFast) {
  Env::Get().Use({{"sessionExpired", true}});
  auto adapter = Env::Get().SharedAdapter(true);
  ASSERT_TRUE(adapter);
  auto ok = adapter->LoginOK();
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().Is(mrc::ErrLoginInvalid)) << ok.error().Error();
  auto file = XiaoHongShuTraits::Item();
  auto st = adapter->ReleaseContent(file);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(mrc::ErrLoginInvalid)) << st.error().Error();
  EXPECT_EQ(Env::Get().Sim_().Count("upload"), 0u);
}

// ---------------------------------------------------------------- publishing

class XiaoHongShuPublish : public tp::PublishCases<XiaoHongShuTraits> {};

TEST_P(XiaoHongShuPublish, Case) { RunCase(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, XiaoHongShuPublish,
    ::testing::Values(
        Case{"Video", json::object(), nullptr, {},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) {
               auto upload = sim.Last("upload");
               ASSERT_TRUE(upload);
               ASSERT_EQ((*upload)["files"].size(), 1u);
               EXPECT_EQ((*upload)["files"][0]["name"], "clip.mp4");
               auto note = Note(sim);
               EXPECT_EQ(note["uploadDone"], true);
               EXPECT_EQ(note["type"], "video");
               EXPECT_EQ(note["title"], "周末去海边");
               EXPECT_EQ(note["desc"], "海风很舒服");
               EXPECT_EQ(note["cover"], "");
               EXPECT_EQ(note["addr"], "");
               EXPECT_EQ(note["schedule"], "");
               EXPECT_EQ(sim.Count("cover"), 0u);
             }},
        // All three at once; the thumbnails finish one by one, slower than the page pace.
        Case{"ImageNoteWaitsForEveryThumbnail", {{"thumbDelayMs", 300}}, MakeImageNote, {},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) {
               ASSERT_EQ(sim.Count("upload"), 1u);
               EXPECT_EQ((*sim.Last("upload"))["files"].size(), 3u);
               auto note = Note(sim);
               EXPECT_EQ(note["type"], "image");
               EXPECT_EQ(note["images"], json::array({"1.jpg", "2.jpg", "3.jpg"}));
               EXPECT_EQ(note["uploadDone"], true);
             }},
        Case{"ImageNoteIgnoresTheCover", json::object(),
             [](mrc::ReleaseFile& f) {
               MakeImageNote(f);
               f.Cover = Env::Get().Fixture("cover.png", 300);
             },
             {},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) {
               EXPECT_EQ(sim.Count("cover"), 0u);
               EXPECT_EQ(Note(sim)["cover"], "");
             }},
        Case{"VideoCover", json::object(), [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }, {},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) {
               auto cover = sim.Last("cover");
               ASSERT_TRUE(cover);
               EXPECT_EQ((*cover)["files"][0]["name"], "cover.png");
               EXPECT_EQ((*cover)["files"][0]["size"], 300);
               EXPECT_EQ(Note(sim)["cover"], "cover.png");
             }},
        // Two rounds per tag, each taking the next suggestion; blank tags are skipped.
        Case{"Topics", json::object(),
             [](mrc::ReleaseFile& f) {
               f.Tags = {"旅行", " ", " 美食 "};
               f.TagsTopicsMin = 2;
               f.TagsTopicsMax = 2;
             },
             {},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Note(sim)["topics"], json::array({"旅行", "旅行日常", "美食", "美食日常"}));
               EXPECT_EQ(f.TagsTopicsReal, 4u);
             }},
        // One suggestion only: the second round finds nothing new and the tag stops there.
        Case{"TopicsFewerSuggestions", {{"suggestionCount", 1}},
             [](mrc::ReleaseFile& f) {
               f.Tags = {"旅行"};
               f.TagsTopicsMin = 3;
               f.TagsTopicsMax = 3;
             },
             {},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Note(sim)["topics"], json::array({"旅行"}));
               EXPECT_EQ(f.TagsTopicsReal, 1u);
             }},
        // The exact name, not the longer one offered first that contains it.
        Case{"LocationExact", json::object(), [](mrc::ReleaseFile& f) { f.Addr = "静安寺"; }, {},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(Note(sim)["addr"], "静安寺"); }},
        Case{"LocationNotOffered", json::object(), [](mrc::ReleaseFile& f) { f.Addr = "静安"; }, {"未找到位置节点", "数据未找到"},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 0u); }},
        Case{"CoverFileMissing", json::object(), [](mrc::ReleaseFile& f) { f.Cover = "/nonexistent/cover.png"; },
             {"封面上传失败", "封面文件不存在：/nonexistent/cover.png"},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("cover"), 0u); }},
        // The local minute typed over the picker's old value; without a time nothing is
        // scheduled (the "Video" case).
        Case{"ScheduleTypesTheLocalMinute", json::object(),
             [](mrc::ReleaseFile& f) { f.CrontabAt = vorelink::global::NowUnix() + 2 * 86400; }, {},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile& f) {
               EXPECT_EQ(Note(sim)["schedule"], LocalMinute(f.CrontabAt));
             }},
        Case{"ImageFolderWithoutImages", json::object(),
             [](mrc::ReleaseFile& f) {
               MakeImageNote(f);
               f.Images.clear();
             },
             {"上传图文失败", "图文作品没有图片"},
             [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("upload"), 0u); }}),
    tp::CaseName<XiaoHongShuTraits>);

// ---------------------------------------------------------------- faults that time out

// These faults end in one of the adapter's own time-outs, which a case sits through idle;
// so they go two at a time, each on its own logged-in browser. A pair runs under both
// cases' knobs: each item only reaches the part of the page its own knob breaks (a video
// shows no thumbnails, an image note no video progress, an item without a cover uploads
// none, a refused cover never gets to the publish button), and each case's check holds
// for the records of the two together.
struct FaultPair {
  Case first, second;
  friend void PrintTo(const FaultPair& p, std::ostream* os) { *os << p.first.name << "+" << p.second.name; }
};

class XiaoHongShuFaultPairs : public ::testing::TestWithParam<FaultPair> {
 protected:
  // The other shared browser, given the simulator's session as the first one has it.
  static std::unique_ptr<mrc::MediaReleasePlatform> SecondLoggedInAdapter() {
    auto driver = Env::Get().SharedDriver(false);
    if (!driver) return nullptr;
    auto& sim = Env::Get().Sim_();
    auto set = driver->SetCookies(
        {json{{"name", sim.SessionCookie()}, {"value", sim.SessionValue()}, {"domain", "127.0.0.1"}, {"path", "/"}}});
    EXPECT_TRUE(set) << set.error().Error();
    auto adapter = vorelink::media_release::NewMediaReleasePlatformByType(XiaoHongShuTraits::kType, driver);
    EXPECT_TRUE(adapter) << adapter.error().Error();
    return adapter ? std::move(*adapter) : nullptr;
  }
};

TEST_P(XiaoHongShuFaultPairs, EachFailsAtItsOwnStep) {
  const auto& pair = GetParam();
  auto knobs = pair.first.knobs;
  knobs.update(pair.second.knobs);
  Env::Get().Use(knobs);
  std::unique_ptr<mrc::MediaReleasePlatform> adapters[] = {Env::Get().SharedAdapter(true), SecondLoggedInAdapter()};
  const Case* cases[] = {&pair.first, &pair.second};
  mrc::ReleaseFile files[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(adapters[i]);
    ASSERT_TRUE(adapters[i]->GetChromeDpDriver()->Navigate(XiaoHongShuTraits::ParkUrl()));
    files[i] = XiaoHongShuTraits::Item();
    if (cases[i]->item) cases[i]->item(files[i]);
  }
  vorelink::sErr::Status results[2];
  {
    std::jthread second([&] { results[1] = adapters[1]->ReleaseContent(files[1]); });
    results[0] = adapters[0]->ReleaseContent(files[0]);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i]->name);
    tp::ExpectStepFailure(results[i], files[i], cases[i]->errorLines);
    if (cases[i]->check) cases[i]->check(Env::Get().Sim_(), files[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XiaoHongShuFaultPairs,
    ::testing::Values(
        FaultPair{Case{"VideoUploadNeverFinishes", {{"uploadFinishes", false}}, nullptr, {"视频上传超时"},
                       [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 0u); }},
                  Case{"ThumbnailNeverRenders", {{"thumbsFinish", false}}, MakeImageNote, {"等待图文上传超时"}, nullptr}},
        FaultPair{Case{"PublishRefused", {{"publishResult", false}}, nullptr, {"等待完成超时"},
                       [](XiaoHongShuSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 1u); }},
                  Case{"CoverRefused", {{"coverUploadStatus", 500}},
                       [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }, {"封面上传失败"},
                       nullptr}}),
    [](const ::testing::TestParamInfo<FaultPair>& info) {
      return std::string(info.param.first.name) + "_" + info.param.second.name;
    });

TEST(XiaoHongShuAdapter, ClearAndDeleteAreNotSupported) {
  auto driver = Env::Get().SharedDriver(false);
  ASSERT_TRUE(driver);
  auto adapter = vorelink::media_release::NewXiaoHongShuChrome(driver);
  ASSERT_TRUE(adapter);
  EXPECT_EQ((*adapter)->DeleteVideo("1").error().Error(), "暂不支持");
  EXPECT_EQ((*adapter)->ClearVideo().error().Error(), "暂不支持");
}

}  // namespace xiaohongshu_suite
