// The XiaoHongShu merchant back-office adapter in real headless Chromium against its
// simulator (back-office host and login host), its seller info and its goods text.
#include <gtest/gtest.h>

#include "global/TimeFormat.h"
#include "media_release/XiaoHongShuShangjia.h"
#include "platforms/common/AdapterSuite.h"
#include "simulators/xiaohongshu/XiaoHongShuSimulator.h"

// Every platform's suite shares one test program: its names stay in its own namespace.
namespace shangjia_suite {

namespace tp = vorelink::testing_platforms;
namespace mrc = vorelink::media_release_comm;
using json = nlohmann::json;
using vorelink::media_release::NewXhsGoodsInfoByStr;
using vorelink::media_release::XiaoHongShuShangjia;
using vorelink::simulators::xiaohongshu::XiaoHongShuShangjiaSimulator;

namespace {

// The type parameter of the shared suite's templates, naming the simulator, the adapter type, the
// page to park on, the expected user and the default item. Item() is only declared here because
// its body needs Env, an alias that takes this very struct as its argument.
struct ShangjiaTraits {
  using Sim = XiaoHongShuShangjiaSimulator;
  static constexpr const char* kType = "XiaoHongShu_Shangjia";
  static std::string ParkUrl() { return vorelink::config::Endpoint("xiaohongshu.merchant") + "/app-note/note-list"; }
  // The user the simulator is expected to answer with. The account-shape login test spells out the
  // same id and avatar again, so a change here has to be made there too.
  static mrc::UserFields User() {
    mrc::UserFields u;
    u.NickName = "模拟小红书店铺";
    u.Avatar = "https://sns-avatar.example/xhs/seller.jpg";
    u.UniqueID = "5f00aa11seller";
    return u;
  }
  static mrc::ReleaseFile Item();
};

using Env = tp::SimEnv<ShangjiaTraits>;
using Case = tp::PublishCase<ShangjiaTraits>;

// The smallest video item: no cover, tags, goods, address or time. A case adds just what it tests,
// and the "Video" case expects this title and text word for word.
mrc::ReleaseFile ShangjiaTraits::Item() {
  mrc::ReleaseFile file;
  file.Title = "新款上架";
  file.Desc = "纯棉面料";
  file.Path = Env::Get().Fixture("clip.mp4", 4096);
  return file;
}

// The body of the last publish request. A missing record fails the test without stopping it; the
// null json returned then yields null for each key looked up, so later comparisons fail instead of
// reading an empty record.
json Note(XiaoHongShuShangjiaSimulator& sim) {
  auto rec = sim.Last("publish");
  EXPECT_TRUE(rec);
  return rec ? (*rec)["json"] : json();
}

// Formats a Unix time as the simulator records a schedule, in local time and without seconds:
// 10:15:59 becomes "10:15". The text takes 16 characters and a terminator, well within the buffer.
std::string LocalMinute(std::int64_t unix) {
  auto tm = vorelink::global::LocalTm(unix);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- texts

TEST(XiaoHongShuShangjiaGoods, SplitsIdAndVariants) {
  struct Row {
    const char* text;
    // Holds an id or a goods name; the whole text lands here when no variants are split off.
    const char* search;
    std::vector<std::string> specs;
  };
  // One "#" parts the search text from the variants, which ";" or "," separates. Blanks are
  // trimmed and empty variants dropped, so " 红色 ; ;XL " has three pieces but gives two. With a
  // second "#" nothing is split and the full text is searched, while a bare trailing "#" just
  // leaves the variants empty.
  const Row rows[] = {
      {"123456#红色;XL", "123456", {"红色", "XL"}},
      // As the console's hint writes it.
      {"123456#红色,XL", "123456", {"红色", "XL"}},
      {" 123456 # 红色 ; ;XL ", "123456", {"红色", "XL"}},
      {"夏季纯棉T恤", "夏季纯棉T恤", {}},
      {"123456#红色#XL", "123456#红色#XL", {}},
      {"123456#", "123456", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto info = NewXhsGoodsInfoByStr(row.text);
    EXPECT_EQ(info.search, row.search);
    EXPECT_EQ(info.specs, row.specs);
  }
}

// The flat fields are read when they carry an id; an empty "seller_id" turns the reader to the
// nested account.
TEST(XiaoHongShuShangjiaSellerInfo, ReadsEitherShape) {
  auto seller = XiaoHongShuShangjia::ParseSellerInfoBody(
      R"({"data":{"seller_image":"img","user_name":"店","seller_id":"s1"}})");
  ASSERT_TRUE(seller) << seller.error().Error();
  EXPECT_EQ(seller->UniqueID, "s1");
  EXPECT_EQ(seller->NickName, "店");
  EXPECT_EQ(seller->Avatar, "img");

  // The account shape gives id and name; the avatar stays the seller image.
  auto account = XiaoHongShuShangjia::ParseSellerInfoBody(
      R"({"data":{"seller_image":"img","user_name":"","seller_id":"","account":{"name":"账号","seller_id":"s2"}}})");
  ASSERT_TRUE(account) << account.error().Error();
  EXPECT_EQ(account->UniqueID, "s2");
  EXPECT_EQ(account->NickName, "账号");
  EXPECT_EQ(account->Avatar, "img");

  // Three ways to have no id: empty in both shapes, no data at all, and text that is not JSON. An
  // avatar alone does not make a user, and all three end in the same error.
  for (const char* body : {R"({"data":{"seller_image":"img","seller_id":"","account":{"seller_id":""}}})", "{}", "x"}) {
    auto none = XiaoHongShuShangjia::ParseSellerInfoBody(body);
    ASSERT_FALSE(none) << body;
    EXPECT_EQ(none.error().Error(), "invalid user info");
  }
}

// ---------------------------------------------------------------- login

// The QR code is on the login host; the scan returns to the back office, whose seller
// info logs the adapter in.
TEST(XiaoHongShuShangjiaAdapter, LogsInThroughTheSimulatedScan) { tp::CheckScanLogin<ShangjiaTraits>(); }

TEST(XiaoHongShuShangjiaAdapter, SessionWithoutLoginIsInvalid) { tp::CheckLoggedOutSession<ShangjiaTraits>(); }

// The QR code is requested before the scan is simulated, and the login then has 30 seconds to come
// through.
TEST(XiaoHongShuShangjiaAdapter, LogsInFromTheAccountAnswer) {
  Env::Get().Use({{"userInfoForm", "second"}});
  auto adapter = Env::Get().SharedAdapter(false);
  ASSERT_TRUE(adapter);
  ASSERT_TRUE(adapter->LoginQr());
  Env::Get().Sim_().SimulateScan();
  auto st = adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(std::chrono::seconds(30)));
  ASSERT_TRUE(st) << st.error().Error();
  EXPECT_EQ(adapter->GetUserFields().UniqueID, "5f00aa11seller");
  // The avatar is checked as well because, unlike the id, it is not taken from the account part.
  EXPECT_EQ(adapter->GetUserFields().Avatar, "https://sns-avatar.example/xhs/seller.jpg");
}

// A failed answer is not reported by itself: the adapter stays logged out, and the caller sees
// only the wait running out.
TEST(XiaoHongShuShangjiaAdapter, FailedSellerInfoLeavesTheAdapterLoggedOut) {
  Env::Get().Use({{"userInfoStatus", 500}});
  auto adapter = Env::Get().SharedAdapter(false);
  ASSERT_TRUE(adapter);
  ASSERT_TRUE(adapter->LoginQr());
  Env::Get().Sim_().SimulateScan();
  // The window opens once the answer is out: by then the only thing left to wait for is
  // the adapter reading it, which takes one round trip to the browser.
  ASSERT_TRUE(Env::Get().Answered("userInfo", std::chrono::seconds(30)));
  auto st = adapter->WaitLogin(vorelink::global::Context::Background().WithTimeout(std::chrono::seconds(1)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Error(), "XiaoHongShuShangjia WaitLogin timeout.");
  // Shows that the wait ran out despite an answer, not for want of a request.
  EXPECT_GE(Env::Get().Sim_().Count("userInfo"), 1u);
}

// The adapter starts with a session that the simulator then treats as lapsed. Publishing must end
// in the login error, and the zero upload count proves that it stopped before handing over the
// file.
TEST(XiaoHongShuShangjiaAdapter, ExpiredSessionFailsFast) {
  Env::Get().Use({{"sessionExpired", true}});
  auto adapter = Env::Get().SharedAdapter(true);
  ASSERT_TRUE(adapter);
  auto file = ShangjiaTraits::Item();
  auto st = adapter->ReleaseContent(file);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(mrc::ErrLoginInvalid)) << st.error().Error();
  EXPECT_EQ(Env::Get().Sim_().Count("upload"), 0u);
}

// ---------------------------------------------------------------- publishing

class XiaoHongShuShangjiaPublish : public tp::PublishCases<ShangjiaTraits> {};

TEST_P(XiaoHongShuShangjiaPublish, Case) { RunCase(); }

// Each case gives its name, the simulator's knobs, an edit of the default item (nullptr keeps it),
// the expected error lines (empty means success) and a check of the records (nullptr for none).
INSTANTIATE_TEST_SUITE_P(
    Cases, XiaoHongShuShangjiaPublish,
    ::testing::Values(
        // The "知道了" tip is up by default.
        Case{"Video", json::object(), nullptr, {},
             [](XiaoHongShuShangjiaSimulator& sim, const mrc::ReleaseFile&) {
               auto note = Note(sim);
               // The page notes whether the upload had finished when publish was pressed, so this
               // catches an adapter that does not wait.
               EXPECT_EQ(note["uploadDone"], true);
               EXPECT_EQ(note["title"], "新款上架");
               EXPECT_EQ(note["desc"], "纯棉面料");
               EXPECT_TRUE(note["goods"].is_null());
               EXPECT_EQ(note["schedule"], "");
             }},
        Case{"ImageNoteWithTopicsNoTip", {{"tipDialog", false}, {"thumbDelayMs", 500}},
             [](mrc::ReleaseFile& f) {
               // Type 1 makes this an image note; Path still names the video from Item(), yet only
               // the two images may appear in the note.
               f.Type = 1;
               f.Images = {Env::Get().Fixture("a.jpg", 10), Env::Get().Fixture("b.jpg", 20)};
               f.Cover = Env::Get().Fixture("cover.png", 300);
               f.Tags = {"穿搭"};
               // Equal bounds leave the random draw no choice, so the number of topics can be
               // checked exactly.
               f.TagsTopicsMin = 2;
               f.TagsTopicsMax = 2;
             },
             {},
             [](XiaoHongShuShangjiaSimulator& sim, const mrc::ReleaseFile& f) {
               auto note = Note(sim);
               EXPECT_EQ(note["images"], json::array({"a.jpg", "b.jpg"}));
               EXPECT_EQ(note["uploadDone"], true);
               // One tag with two rounds: the first takes the suggestion "穿搭", the second the next
               // one, "穿搭日常". The adapter writes the total, 2, back into the item.
               EXPECT_EQ(note["topics"], json::array({"穿搭", "穿搭日常"}));
               EXPECT_EQ(f.TagsTopicsReal, 2u);
               // The item does have a cover, but an image note must not upload it.
               EXPECT_EQ(sim.Count("cover"), 0u);
             }},
        Case{"CoverSetForTheFirstTime", {{"coverLabel", "设置封面"}},
             [](mrc::ReleaseFile& f) { f.Cover = Env::Get().Fixture("cover.png", 300); }, {},
             [](XiaoHongShuShangjiaSimulator& sim, const mrc::ReleaseFile&) {
               ASSERT_TRUE(sim.Last("cover"));
               EXPECT_EQ(Note(sim)["cover"], "cover.png");
             }},
        Case{"GoodsWithVariants", json::object(), [](mrc::ReleaseFile& f) { f.Goods = "123456#XL;红色"; }, {},
             [](XiaoHongShuShangjiaSimulator& sim, const mrc::ReleaseFile&) {
               // The variants are expected in the order the goods text names them, XL first.
               EXPECT_EQ(Note(sim)["goods"], json({{"id", "123456"}, {"title", "夏季纯棉T恤"}, {"specs", {"XL", "红色"}}}));
             }},
        Case{"GoodsAsTheConsoleWritesThem", json::object(), [](mrc::ReleaseFile& f) { f.Goods = "123456#红色,XL"; }, {},
             [](XiaoHongShuShangjiaSimulator& sim, const mrc::ReleaseFile&) {
               EXPECT_EQ(Note(sim)["goods"]["specs"], json::array({"红色", "XL"}));
             }},
        Case{"GoodsByName", json::object(), [](mrc::ReleaseFile& f) { f.Goods = "运动水杯"; }, {},
             [](XiaoHongShuShangjiaSimulator& sim, const mrc::ReleaseFile&) {
               // Without "#" the whole text is the search, and it matches a longer title. The
               // empty array is written out because it does not compare equal to null.
               EXPECT_EQ(Note(sim)["goods"], json({{"id", "654321"}, {"title", "运动水杯 500ml"}, {"specs", json::array()}}));
             }},
        Case{"GoodsVariantMissing", json::object(), [](mrc::ReleaseFile& f) { f.Goods = "123456#红色;紫色"; },
             {"未找到规格: 紫色", "数据未找到"},
             [](XiaoHongShuShangjiaSimulator& sim, const mrc::ReleaseFile&) { EXPECT_EQ(sim.Count("publish"), 0u); }},
        Case{"GoodsWithoutId", json::object(), [](mrc::ReleaseFile& f) { f.Goods = "#红色"; },
             {"商品选择错误", "商品格式错误：#红色"}, nullptr},
        Case{"LocationAndSchedule", json::object(),
             [](mrc::ReleaseFile& f) {
               f.Addr = "静安寺广场";
               // Three days ahead (259200 seconds), counted from now so that the time lies in the
               // future whenever the test runs.
               f.CrontabAt = vorelink::global::NowUnix() + 3 * 86400;
             },
             {},
             [](XiaoHongShuShangjiaSimulator& sim, const mrc::ReleaseFile& f) {
               auto note = Note(sim);
               EXPECT_EQ(note["addr"], "静安寺广场");
               // The expected text comes from the item's own time, since reading the clock again
               // could fall in a later minute.
               EXPECT_EQ(note["schedule"], LocalMinute(f.CrontabAt));
             }},
        Case{"PublishRefused", {{"publishResult", false}}, nullptr, {"等待完成超时"}, nullptr},
        Case{"VideoUploadNeverFinishes", {{"uploadFinishes", false}}, nullptr, {"视频上传超时"}, nullptr}),
    tp::CaseName<ShangjiaTraits>);

}  // namespace shangjia_suite
