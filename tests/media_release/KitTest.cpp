// The browser-free parts of the adapter kit: error propagation, the JSON reader that
// listener code relies on, and the platform table with its factory column.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "browser_driver/ChromeOptions.h"
#include "config/Config.h"
#include "media_release/AcFun.h"
#include "media_release/BaiJiaHao.h"
#include "media_release/BliBli.h"
#include "media_release/DouYin.h"
#include "media_release/JinRiTouTiao.h"
#include "media_release/KuaiShou.h"
#include "media_release/ShiPin.h"
#include "media_release/XiaoHongShu.h"
#include "media_release/ZhiHu.h"
#include "media_release/MediaReleaseFactory.h"
#include "media_release/PageSteps.h"
#include "media_release/media_release_comm/PlatformInfo.h"
#include "sErr/Try.h"

namespace vorelink::media_release {
namespace {

namespace mrc = media_release_comm;
using sErr::Result;
using sErr::Status;

// Every failing helper here returns this one error, so the test can check its text and also look
// for it with sErr::Is after it has passed through several functions.
const sErr::SErr kMarker = sErr::New("marker");

Result<int> Number(bool ok) {
  if (!ok) return sErr::Fail(kMarker);
  return 7;
}

// Counts the runs of Counted: a macro that evaluated its argument twice would leave 2 here instead
// of 1.
int evaluated = 0;
Result<int> Counted(bool ok) {
  ++evaluated;
  return Number(ok);
}

// TRY stands inside a larger expression: on success it yields 7 and the product is 14, on failure
// the function returns before the multiplication.
Result<int> Doubled(bool ok) { return TRY(Counted(ok)) * 2; }
Status Stepped(bool ok) {
  TRY_STEP(Counted(ok), "第一步失败");
  return sErr::Ok();
}
Result<std::string> FromStatus(bool ok) {
  TRY(Stepped(ok));  // a Status inside a function with another value type
  return std::string("done");
}

TEST(Try, PassesValuesOnAndReturnsErrorsOnceEvaluated) {
  evaluated = 0;
  EXPECT_EQ(Doubled(true).value(), 14);
  // Checked before the failing calls below, which raise the counter further.
  EXPECT_EQ(evaluated, 1);

  auto failed = Doubled(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Error(), "marker");
  EXPECT_TRUE(sErr::Is(failed.error(), kMarker));

  // The error travels from Number through Counted, Stepped and FromStatus. Just TRY_STEP adds
  // text, so the message is the step's line followed by the cause.
  auto stepped = FromStatus(false);
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error().Error(), "第一步失败\nmarker");
  EXPECT_TRUE(sErr::Is(stepped.error(), kMarker));  // the cause stays findable under the step
  EXPECT_EQ(FromStatus(true).value(), "done");
}

TEST(JsonReader, ReadsOutsideJsonWithoutThrowing) {
  auto r = JsonReader::Parse(R"({"data":{"userId":1234567890123,"name":"小明","fans":"42","list":[{"id":"a"},{"id":9}],
                                 "ratio":1.5,"ok":true,"none":null}})");
  struct Case {
    const char* path;
    std::string text;
    std::optional<std::int64_t> number;
  };
  // Each path is read both as text and as number, so a row states both answers. The text "42" also
  // reads as the number 42, 1.5 keeps its fraction as text but is cut to 1 as a number, and a path
  // that leads nowhere gives an empty text and no number.
  const Case cases[] = {
      {"data.userId", "1234567890123", 1234567890123},  // ids arrive as numbers
      {"data.name", "小明", std::nullopt},
      {"data.fans", "42", 42},
      {"data.list.0.id", "a", std::nullopt},
      {"data.list.1.id", "9", 9},
      {"data.list.2.id", "", std::nullopt},  // out of range
      {"data.list.x", "", std::nullopt},     // not an index
      {"data.ratio", "1.5", 1},
      {"data.ok", "true", std::nullopt},
      {"data.none", "", std::nullopt},
      {"data.name.first", "", std::nullopt},  // a text has no members
      {"missing.deeper", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.Text(c.path), c.text) << c.path;
    EXPECT_EQ(r.Int(c.path), c.number) << c.path;
  }
  EXPECT_TRUE(r.Has("data.list"));
  // The key is in the document, but a null counts as absent.
  EXPECT_FALSE(r.Has("data.none"));
  EXPECT_EQ(r.Bool("data.ok"), true);

  // Reading from a failed parse must give an empty text, so listener code can ask for a path
  // without testing Valid first.
  for (const char* bad : {"", "not json", "{\"a\":", "[1,2"}) {
    auto broken = JsonReader::Parse(bad);
    EXPECT_FALSE(broken.Valid()) << bad;
    EXPECT_EQ(broken.Text("a.b"), "") << bad;
  }
}

TEST(PlatformTable, OneRowPerTypeWithItsFactoryAndAddresses) {
  std::set<std::string_view> types;
  for (const auto& row : mrc::Platforms()) {
    // insert reports false in second when the type was already seen, which is how a duplicate row
    // shows.
    EXPECT_TRUE(types.insert(row.type).second) << "two rows for " << row.type;
    // The data read by config and the task scan agrees with the factory column.
    EXPECT_EQ(FactoryOf(row.type) != nullptr, row.hasAdapter) << row.type;
    // Entries without a key are skipped; for the others config::Endpoint must answer with the
    // row's own value.
    for (const auto& e : row.endpoints) {
      if (e.key.empty()) continue;
      EXPECT_EQ(config::Endpoint(e.key), e.value) << e.key;
    }
  }
  // Adding or removing a platform row means changing this number too.
  EXPECT_EQ(types.size(), 12u);
  ASSERT_NE(mrc::PlatformOf("DouYin"), nullptr);
  EXPECT_TRUE(mrc::PlatformOf("DouYin")->imagePosts);
  EXPECT_TRUE(mrc::PlatformOf("XiGua")->refreshUserAfterPublish);
  EXPECT_EQ(mrc::PlatformOf("douyin"), nullptr);
}

TEST(PlatformTable, TypesWithoutAnAdapterAreRefusedWithoutABrowser) {
  // No driver given and none launched: the refusal comes before any Chrome is started.
  for (const char* type : {"XiGua", "douyin", "Nope"}) {
    // A type whose row has an adapter is skipped, because with a null driver it would get past the
    // refusal. A type without any row gives a null pointer here and stays in the test.
    if (auto* row = mrc::PlatformOf(type); row && row->hasAdapter) continue;
    auto adapter = NewMediaReleasePlatformByType(type, nullptr);
    ASSERT_FALSE(adapter) << type;
    EXPECT_EQ(adapter.error().Error(), std::string("invalid type , ") + type);
  }
}

TEST(AdapterEntryPoints, EveryOptionsConstructorReportsALaunchFailure) {
  // A Chrome that is not there: each constructor must hand the launch error back.
  auto options = std::make_shared<browser_driver::ChromeOptions>();
  options->ExecPath = "/nonexistent/vorelink-chrome";
  // A constructor that unexpectedly succeeds yields an empty string, in which the search below
  // finds no path, so it fails the test as well.
  auto failure = [&](auto make) -> std::string {
    auto adapter = make(options);
    return adapter ? std::string() : adapter.error().Error();
  };
  // The constructors run while this array is being filled, so all the launches have been tried
  // before the first expectation.
  const std::pair<const char*, std::string> cases[] = {
      {"AcFun", failure(NewAcFunChromeOptions)},
      {"BaiJiaHao", failure(NewBaiJiaHaoChromeOptions)},
      {"BliBli", failure(NewBliBliChromeOptions)},
      {"DouYin", failure(NewDouYinChromeOptions)},
      {"JinRiTouTiao", failure(NewJinRiTouTiaoChromeOptions)},
      {"KuaiShou", failure(NewKuaiShouChromeOptions)},
      {"ShiPin", failure(NewShiPinChromeOptions)},
      {"XiaoHongShu", failure(NewXiaoHongShuChromeOptions)},
      {"ZhiHu", failure(NewZhiHuChromeOptions)},
  };
  // Looks for the path alone, so the wording around it may differ between adapters.
  for (const auto& [name, error] : cases) EXPECT_NE(error.find("/nonexistent/vorelink-chrome"), std::string::npos) << name << ": " << error;
}

}  // namespace
}  // namespace vorelink::media_release
