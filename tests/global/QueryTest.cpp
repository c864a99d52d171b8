/*
 * Checks that query text is split into decoded pairs in order, and that escaping and unescaping
 * are inverse for all byte values.
 */
#include <gtest/gtest.h>

#include "global/Query.h"

namespace vorelink::global {
namespace {

// Repeated keys stay separate, a key without "=" gets an empty value, and "%zz" or a cut-off "%4"
// costs only its own pair.
TEST(QueryTest, ParsesPairsInOrderAndDropsOnlyBrokenOnes) {
  struct Case {
    std::string_view text;
    QueryPairs want;
  } cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"a&&b=", {{"a", ""}, {"b", ""}}},
      {"Name=%E4%B8%AD+x%2By", {{"Name", "中 x+y"}}},
      {"k=a%3Db%26c", {{"k", "a=b&c"}}},
      {"bad=%zz&ok=1&tail=%4", {{"ok", "1"}}},
      {"%41%42=%61", {{"AB", "a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseQueryPairs(c.text), c.want) << c.text;
}

TEST(QueryTest, EscapeRoundTripsEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  auto escaped = QueryEscape(all);
  EXPECT_EQ(escaped.find_first_not_of("0123456789ABCDEFabcdefghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ-_.~%+"),
            std::string::npos);
  EXPECT_EQ(QueryUnescape(escaped), all);
  // A space becomes "+", while the slash and UTF-8 bytes become percent escapes.
  EXPECT_EQ(QueryEscape("a b/中"), "a+b%2F%E4%B8%AD");
}

}  // namespace
}  // namespace vorelink::global
