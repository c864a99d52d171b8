// The reader of platform answers against hostile answers: nesting far deeper than any
// real answer, answers of tens of megabytes, numbers no int64 holds. None may end the
// program; each reads as absent, so that a login reports "invalid user info".
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "media_release/AcFun.h"
#include "media_release/BaiJiaHao.h"
#include "media_release/DouYin.h"
#include "media_release/JinRiTouTiao.h"
#include "media_release/KuaiShou.h"
#include "media_release/PageSteps.h"
#include "media_release/ShiPin.h"
#include "media_release/XiaoHongShu.h"

namespace vorelink::media_release {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// `depth` arrays inside one another around `inner`.
std::string Nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// `depth` objects inside one another, each with the member "a".
std::string NestedObjects(std::size_t depth) {
  std::string text;
  text.reserve(depth * 6 + 1);
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += '1';
  text.append(depth, '}');
  return text;
}

// A user-info answer whose id is there, with `extra` as a further member.
std::string UserInfo(const std::string& extra) { return R"({"data":{"userId":"7","extra":)" + extra + "}}"; }

std::size_t HeapInUse() {
#if defined(__GLIBC__)
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
}

TEST(JsonReader, HostileAnswersReadAsAbsent) {
  // Made one at a time: together the texts would hold a few hundred megabytes.
  struct Case {
    const char* name;
    std::function<std::string()> text;
    bool valid;
  };
  const Case cases[] = {
      {"user info", [] { return UserInfo("0"); }, true},
      {"nesting at the limit", [] { return Nested(global::kJsonDepthLimit); }, true},
      {"one level too deep", [] { return Nested(global::kJsonDepthLimit + 1); }, false},
      {"a million arrays deep", [] { return Nested(1'000'000); }, false},
      {"a million objects deep", [] { return NestedObjects(1'000'000); }, false},
      {"user info with a member a million deep", [] { return UserInfo(Nested(1'000'000)); }, false},
      {"64 MiB of nesting", [] { return Nested(32 * kMiB); }, false},
      {"user info padded to 64 MiB", [] { return UserInfo('"' + std::string(64 * kMiB, 'x') + '"'); }, false},
      {"user info just under the size bound",
       [] { return UserInfo('"' + std::string(JsonReader::kMaxTextBytes - 64, 'x') + '"'); }, true},
      {"deep nesting that is no JSON", [] { return std::string(1'000'000, '['); }, false},
  };
  for (const auto& c : cases) {
    const auto text = c.text();
    const auto before = HeapInUse();
    {
      auto r = JsonReader::Parse(text);
      EXPECT_EQ(r.Valid(), c.valid) << c.name;
      EXPECT_EQ(r.Text("data.userId"), c.valid && text.starts_with('{') ? "7" : "") << c.name;
      // Whatever At and copies do, they never copy the value.
      auto copy = r;
      (void)copy.At("0.0.0").Text();
    }
    // Nothing of the parsed value stays behind (the allocator's count; 0 where unknown).
    EXPECT_LE(HeapInUse(), before + 64 * 1024) << c.name;
  }
}

TEST(JsonReader, IntReadsOnlyWhatFitsAnInt64) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"42", 42},
      {"-42", -42},
      {"1.9", 1},
      {"-1.9", -1},
      {"\"123\"", 123},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},   // one past the top, as an unsigned
      {"18446744073709551615", std::nullopt},  // the largest unsigned
      {"9223372036854775808.0", std::nullopt},
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
      {"1e400", std::nullopt},  // not even a double: the text is refused
      {"\"99999999999999999999\"", std::nullopt},
      {"\"1e3\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonReader::Parse(std::string(R"({"n":)") + c.text + "}").Int("n"), c.value) << c.text;
  }
  // Values no JSON text holds, handed over already built.
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(JsonReader(nlohmann::json{{"n", odd}}).Int("n"), std::nullopt) << odd;
  }
}

TEST(JsonReader, ReadersShareOneValue) {
  auto data = JsonReader::Parse(R"({"data":{"list":[{"id":"a"},{"id":9}]}})").At("data");
  // The reader a path gives outlives the one it came from.
  auto second = data.At("list.1");
  data = JsonReader();
  EXPECT_EQ(second.Int("id"), 9);
  EXPECT_FALSE(data.Valid());
  EXPECT_TRUE(data.Raw().is_null());
  EXPECT_EQ(JsonReader(nlohmann::json{{"k", "v"}}).Text("k"), "v");
}

// Every adapter reads its user-info answer through the reader: a hostile answer that
// still carries the id is refused with the login's own words, and the control answer
// shows that the same id is read when nothing is wrong.
TEST(JsonReader, HostileUserInfoAnswersAreInvalidUserInfo) {
  using Parse = std::function<sErr::Result<media_release_comm::UserFields>(const std::string&)>;
  struct Adapter {
    const char* name;
    Parse parse;
    std::string before, after;  // the answer around the extra member
  };
  const Adapter adapters[] = {
      {"DouYin", DouYin::ParseUserInfoBody, R"({"douyin_user_verify_info":{"douyin_unique_id":"7","x":)", "}}"},
      {"KuaiShou", KuaiShou::ParseUserInfoBody, R"({"data":{"userId":7,"x":)", "}}"},
      {"XiaoHongShu", XiaoHongShu::ParseUserInfoBody, R"({"data":{"redId":"7","x":)", "}}"},
      {"ShiPin", ShiPin::ParseUserInfoBody, R"({"data":{"finderUser":{"uniqId":"7","x":)", "}}}"},
      {"JinRiTouTiao", JinRiTouTiao::ParseUserInfoBody, R"({"user_id":7,"x":)", "}"},
      {"BaiJiaHao", BaiJiaHao::ParseUserInfoBody, R"({"data":{"user":{"userid":7,"x":)", "}}}"},
      {"AcFun", AcFun::ParseUserInfoBody, R"({"info":{"userId":7,"x":)", "}}"},
  };
  const std::string deep = Nested(1'000'000);
  for (const auto& a : adapters) {
    auto fine = a.parse(a.before + "0" + a.after);
    ASSERT_TRUE(fine.has_value()) << a.name << ": " << fine.error().Error();
    EXPECT_EQ(fine->UniqueID, "7") << a.name;
    auto refused = a.parse(a.before + deep + a.after);
    ASSERT_FALSE(refused.has_value()) << a.name;
    EXPECT_EQ(refused.error().Error(), "invalid user info") << a.name;
  }
  // The size bound is the reader's, the same for every adapter: one of them shows it.
  auto large = KuaiShou::ParseUserInfoBody(R"({"data":{"userId":7,"x":")" + std::string(64 * kMiB, 'x') + "\"}}");
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().Error(), "invalid user info");

  // The same through a listener's view of the answer.
  ResponseInfo info;
  info.body = [&]() -> sErr::Result<std::string> { return R"({"data":{"userId":7,"x":)" + deep + "}}"; };
  EXPECT_FALSE(info.Json().Valid());
  EXPECT_EQ(info.Json().Text("data.userId"), "");
}

}  // namespace
}  // namespace vorelink::media_release
