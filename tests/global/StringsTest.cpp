#include "global/Strings.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace vorelink::global {
namespace {

TEST(Strings, MeasuresAndCutsByCharacter) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::size_t weighted;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 2},
      {"中文ab", 4, 3},
      {"a中b", 3, 2},
      {std::string(40, 'a'), 40, 20},
      {"a\xff" "b", 3, 2},        // a stray byte counts as one character
      {"\xe4\xb8", 2, 2},         // a cut-off sequence is two stray bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrLen(c.text), c.chars) << c.text;
    EXPECT_EQ(CalculateStringLength(c.text), c.weighted) << c.text;
  }

  EXPECT_EQ(SubString("中文abc", 2), "中文");
  EXPECT_EQ(SubString("中文abc", 3), "中文a");
  EXPECT_EQ(SubString("abc", 10), "abc");
  EXPECT_EQ(SubString("abc", 0), "");
  EXPECT_EQ(SubString("abc", -1), "");
  EXPECT_EQ(SubString("\xe4\xb8", 1), "\xe4");  // never reads past the end of broken text
  EXPECT_EQ(SubString("\xf0\x9f\x98\x80\xe4\xb8\xad", 1), "\xf0\x9f\x98\x80");  // four bytes, one character
  EXPECT_EQ(SubString("a\x80" "bc", 2), "a\x80");  // a stray continuation byte is a character of its own
}

TEST(Strings, SortStringByFirstNumber) {
  std::vector<std::string> names = {"10.mov", "a.mov", "2.mov", "1.mov"};
  SortString(names);
  EXPECT_EQ(names, (std::vector<std::string>{"1.mov", "2.mov", "10.mov", "a.mov"}));

  // The extension's digits are the first run in "a.mp4": 4 sorts before 10.
  std::vector<std::string> mp4 = {"10.mp4", "a.mp4", "2.mp4"};
  SortString(mp4);
  EXPECT_EQ(mp4, (std::vector<std::string>{"2.mp4", "a.mp4", "10.mp4"}));

  std::vector<std::string> episodes = {"第12集.mp4", "第3集.mp4", "第100集.mp4", "第99999999999999999999集.mp4"};
  SortString(episodes);
  EXPECT_EQ(episodes, (std::vector<std::string>{"第3集.mp4", "第12集.mp4", "第100集.mp4", "第99999999999999999999集.mp4"}));
}

TEST(Strings, ListsDigestsAndJson) {
  EXPECT_EQ(StrArrToUintArr({"1", "x", "-2", "+3", " 4", "", "007", "18446744073709551615", "18446744073709551616"}),
            (std::vector<std::uint64_t>{1, 7, UINT64_MAX}));
  EXPECT_EQ(RemoveElement(std::vector<int>{1, 2, 1, 3}, 1), (std::vector<int>{2, 3}));
  EXPECT_EQ(RemoveElement(std::vector<std::string>{"a"}, std::string("b")), (std::vector<std::string>{"a"}));

  EXPECT_EQ(Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5("abc"), "900150983cd24fb0d6963f7d28e17f72");

  auto map = Json2Map(R"({"a":1,"b":{"c":"d"}})");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["a"], 1);
  EXPECT_EQ(map["b"]["c"], "d");
  EXPECT_TRUE(Json2Map("[1,2]").empty());
  EXPECT_TRUE(Json2Map("{broken").empty());
}

TEST(Strings, Base64EncodesEveryTailLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},  // NUL and high bytes, both ends of the alphabet
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(Base64Encode(plain), encoded) << encoded;
  // Input larger than one piece of the encoder: no group is split or lost at the seam.
  const std::string big((3u << 20) + 2, '\0');
  const auto out = Base64Encode(big);
  EXPECT_EQ(out.size(), 4 * ((big.size() + 2) / 3));
  EXPECT_EQ(out.substr(out.size() - 8), "AAAAAAA=");
}

TEST(Strings, Base64DecodesWhatItEncodesAndRefusesTheRest) {
  for (const std::string& plain : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\xfe\xfb", 4)}) {
    EXPECT_EQ(Base64Decode(Base64Encode(plain)), plain) << plain;
  }
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Zm8", "fo"},                // padding left out
      {"Zg", "f"},
      {"Zm9v\r\nYmFy\n", "foobar"},  // wrapped lines
      {"Zh==", "f"},                // bits below the last byte are not checked
      {"Zm9vY", std::nullopt},      // a lone last digit cannot hold a byte
      {"Zm9v YmFy", std::nullopt},  // a space is not a line break
      {"Zm9v-_", std::nullopt},     // the URL alphabet is another encoding
      {"Zg==Zg==", std::nullopt},   // nothing after the padding
      {"Zm8==", std::nullopt},      // padding that overfills the group
      {"Zg===", std::nullopt},
      {"====", std::nullopt},
      {std::string("Zg\0=", 4), std::nullopt},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(Base64Decode(text), plain) << text;
}

TEST(Strings, RandIntInRangeStaysInsideAndReachesBothEnds) {
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = RandIntInRange(1, 3);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 3);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(RandIntInRange(5, 5), 5);
  auto swapped = RandIntInRange(9, 7);  // bounds the wrong way round do not crash
  EXPECT_GE(swapped, 7);
  EXPECT_LE(swapped, 9);
}

TEST(Strings, TrimSplitAndIds) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimView("  x ", " "), "x");
  EXPECT_EQ(TrimView("\tx\r", " \t"), "x\r");
  EXPECT_EQ(TrimRightSlash("https://h//"), "https://h");

  struct Case {
    std::string text, seps;
    std::vector<std::string> all, nonEmpty;
  };
  for (const auto& c : std::vector<Case>{{"", ",", {""}, {}},
                                         {"a,,b", ",", {"a", "", "b"}, {"a", "b"}},
                                         {",a,", ",", {"", "a", ""}, {"a"}},
                                         {"1#红色;XL,M", ";,", {"1#红色", "XL", "M"}, {"1#红色", "XL", "M"}}}) {
    EXPECT_EQ(Split(c.text, c.seps), c.all) << c.text;
    EXPECT_EQ(SplitNonEmpty(c.text, c.seps), c.nonEmpty) << c.text;
  }

  for (const auto& [text, id] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"42", 42}, {"", 0}, {"4x", 0}, {" 4", 0}, {"-1", 0}, {"99999999999999999999", 0}}) {
    EXPECT_EQ(ParseID(text), id) << text;
  }
}

}  // namespace
}  // namespace vorelink::global
