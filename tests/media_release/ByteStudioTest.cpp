// The scheduled-time rewrite of the studios' create request, without a browser: the body
// that goes out must carry the numbers and keep everything else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media_release/ByteStudio.h"

namespace vorelink::media_release::bytestudio {
namespace {

using json = nlohmann::json;

TEST(ByteStudioTimer, SetsNumbersAndKeepsTheRestOfTheBody) {
  const std::string body = R"({"Title":"海边","TimerStatus":0,"Extra":{"a":[1,2]},"TimerTime":"x"})";
  auto out = SetJsonNumbers(body, {{"TimerStatus", 1}, {"TimerTime", 1767225600}});
  ASSERT_TRUE(out);
  auto j = json::parse(*out);
  EXPECT_EQ(j["TimerStatus"], 1);
  // A number, never a text, whatever the body held before.
  EXPECT_TRUE(j["TimerTime"].is_number_integer());
  EXPECT_EQ(j["TimerTime"].get<std::int64_t>(), 1767225600);
  EXPECT_EQ(j["Title"], "海边");
  EXPECT_EQ(j["Extra"], json::parse(R"({"a":[1,2]})"));
}

TEST(ByteStudioTimer, BodyThatIsNoObjectGoesOutUntouched) {
  for (const char* body : {"", "not json", "[1,2]", "\"text\"", "{\"cut\":"}) {
    EXPECT_FALSE(SetJsonNumbers(body, {{"TimerTime", 1}})) << body;
  }
}

}  // namespace
}  // namespace vorelink::media_release::bytestudio
