// The request URL, the encrypted response envelope and the payload mappings, without a
// network.
#include <gtest/gtest.h>

#include <string>

#include "cloudApi/CloudApiComm.h"
#include "cloudApi/MediaReleaseTaskCloudAPi.h"
#include "cloudApi/Request.h"
#include "cloudApi/Response.h"
#include "config/Config.h"
#include "global/Aes.h"

namespace vorelink::cloudApi {
namespace {

// Gives the hex of the vector followed by the encrypted blocks, the form that Decrypt takes. The
// vector is fixed, so equal text gives equal hex.
std::string Encrypt(const std::string& plain) {
  auto hex = global::AesEncryptHex(plain, config::Key("cloud.key"), "0123456789abcdef");
  EXPECT_TRUE(hex.has_value());
  return hex.value_or("");
}

TEST(RequestUrl, JoinsHostAndPathWithOneSlashAndSortsTheQuery) {
  struct Case {
    std::string host, path;
    Values query;
    std::string want;
  };
  // In the sixth case app_id sorts before state, the slash becomes %2F, the space + and the
  // ampersand %26. In the last, b=3 from the request replaces b=2 on the host, while z=1 stays.
  const Case cases[] = {
      {"https://api.example.com", "post-user-login", {}, "https://api.example.com/post-user-login"},
      {"https://api.example.com", "/post-user-login", {}, "https://api.example.com/post-user-login"},
      {"https://api.example.com/", "/post-user-login", {}, "https://api.example.com/post-user-login"},
      {"http://127.0.0.1:9400/api/", "openapi/photo/publish", {}, "http://127.0.0.1:9400/api/openapi/photo/publish"},
      {"https://api.example.com", "", {}, "https://api.example.com/"},
      {"https://h", "q", {{"state", "a b&c"}, {"app_id", "x/y"}}, "https://h/q?app_id=x%2Fy&state=a+b%26c"},
      // A query already on the host is kept and merged in key order.
      {"https://h?z=1&b=2", "p", {{"a", "0"}, {"b", "3"}}, "https://h/p?a=0&b=3&z=1"},
  };
  for (const auto& c : cases) {
    Request req;
    req.Host = c.host;
    req.SetPath(c.path).SetQuery(c.query);
    EXPECT_EQ(req.GetReqUrl(), c.want) << c.host << " + " << c.path;
  }

  // Without a scheme no URL is built: BuildReqUrl returns an error, which GetReqUrl, returning a
  // plain string, cannot.
  Request noScheme;
  noScheme.Host = "api.example.com";
  EXPECT_EQ(noScheme.GetReqUrl(), "");
  EXPECT_FALSE(noScheme.BuildReqUrl().has_value());
}

TEST(RequestBody, MultipartRefusesAMissingFileNamingStepFieldAndPath) {
  Request req;
  // The file is opened while the body is built, so a wrong path fails here and not when the
  // request is sent.
  auto s = req.SetBodyByReqBody({{"caption", "t", false}, {"cover", "/nonexistent/cover.jpg", true}});
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Error().starts_with("open file cover /nonexistent/cover.jpg")) << s.error().Error();
}

TEST(CloudDecrypt, ReadsTheEnvelopePayloadAndRefusesBrokenOnes) {
  std::string good = Encrypt(R"({"id":1})");
  auto plain = Decrypt(good);
  ASSERT_TRUE(plain.has_value()) << plain.error().Error();
  EXPECT_EQ(*plain, R"({"id":1})");
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Decrypt(upper).value_or("?"), R"({"id":1})");
  EXPECT_EQ(Decrypt(Encrypt("")).value_or("?"), "");

  // The first block of a two-block ciphertext decrypts to 16 bytes ending in 0xff, which
  // is no padding at all.
  std::string noPadding = Encrypt(std::string(15, 'a') + "\xff").substr(0, 64);
  // The good text is 8 bytes padded to one block, so its hex has 64 digits: 32 of vector, 32 of
  // data. Dropping one digit leaves an odd 63, 30 digits are 15 bytes and too few for a vector,
  // and 62 leave a data part of 15 bytes.
  const std::pair<std::string, std::string> bad[] = {
      {"zz" + good.substr(2), "encoding/hex"},
      {good.substr(1), "encoding/hex"},
      {good.substr(0, 30), "ciphertext too short"},
      {good.substr(0, 32), ""},   // the initialisation vector alone
      {good.substr(0, 62), ""},   // not a whole number of blocks
      {noPadding, ""},
  };
  for (const auto& [hex, want] : bad) {
    auto r = Decrypt(hex);
    ASSERT_FALSE(r.has_value()) << hex;
    EXPECT_NE(r.error().Error().find(want), std::string::npos) << r.error().Error();
  }
}

TEST(CloudResponse, MatchesMembersWithoutCaseAndGivesItsVerdict) {
  Response r;
  ASSERT_TRUE(r.ParseJson(R"({"CODE":200,"Msg":"ok","DaTa":")" + Encrypt("[1,2]") + R"(","extra":{}})"));
  EXPECT_EQ(r.GetCode(), 200);
  EXPECT_EQ(r.GetMsg(), "ok");
  EXPECT_EQ(r.GetData(), "[1,2]");  // decrypted on demand, before any Error()
  EXPECT_TRUE(r.Error().has_value());

  // The data is no hex either, yet the error names only the code and message: a refusal is judged
  // before a payload that cannot be decoded.
  ASSERT_TRUE(r.ParseJson(R"({"code":403,"msg":"禁止","data":"zz"})"));
  auto refused = r.Error();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Error(), "code:403, msg:禁止");

  ASSERT_TRUE(r.ParseJson(R"({"code":200,"msg":"","data":""})"));
  EXPECT_TRUE(r.Error().has_value());
  EXPECT_EQ(r.GetData(), "");

  ASSERT_TRUE(r.ParseJson(R"({"code":200,"data":"xyz"})"));
  auto undecodable = r.Error();
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_NE(undecodable.error().Error().find("encoding/hex"), std::string::npos);

  // Refused at parsing: not JSON, not an object, or a code or data of the wrong JSON type.
  for (const char* body : {"<html>502</html>", "[1]", R"({"code":"200"})", R"({"code":200,"data":5})", ""}) {
    EXPECT_FALSE(r.ParseJson(body).has_value()) << body;
  }
}

TEST(CloudPayload, MapsUsersAccountsAndVersionsLeniently) {
  // Numbers and strings stand in for each other: the numeric id and phone become text, the quoted
  // token_time a number, and 1700000000.0 a whole one. The one phone fills both Username and
  // Phone.
  auto user = ToUser(R"({"id":1001,"phone":13800000000,"avatar":"a.png","real_name":"张三",
                         "token":"tok","token_time":"1900000000","last_login_time":1700000000.0})");
  ASSERT_TRUE(user.has_value()) << user.error().Error();
  EXPECT_EQ(user->UniqueID, "1001");
  EXPECT_EQ(user->Username, "13800000000");
  EXPECT_EQ(user->Phone.value_or("null"), "13800000000");
  EXPECT_EQ(user->RealName, "张三");
  EXPECT_EQ(user->GetToken(), "tok");
  EXPECT_EQ(user->TokenExpired, 1900000000);
  EXPECT_EQ(user->LastLoginTime, 1700000000);
  EXPECT_EQ(user->TokenStatus, 1);
  EXPECT_EQ(user->ID, 0u);

  for (const char* payload : {R"({"phone":"1"})", R"({"id":""})", "[]", "not json", ""}) {
    auto bad = ToUser(payload);
    ASSERT_FALSE(bad.has_value()) << payload;
    EXPECT_EQ(bad.error().Error(), "ToUser: invalid resp format.");
  }

  // The empty object still yields an entry, so the list keeps its length; an answer that is no
  // array yields an empty list instead of an error.
  auto accounts = ToMediaAccounts(R"([{"id":5001,"user_id":1001,"terrace_id":"DouYin","only":"dy1","name":"n",
                                       "avatar":"-"},{}])");
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].UniqueID, "5001");
  EXPECT_EQ(accounts[0].UserUniqueID, "1001");
  EXPECT_EQ(accounts[0].MediaType, "DouYin");
  EXPECT_EQ(accounts[0].MediaUniqueID, "dy1");
  EXPECT_EQ(accounts[0].SyncStatus, 1);
  EXPECT_TRUE(ToMediaAccounts(R"({"id":1})").empty());

  auto version = ToVersion(R"({"id":"133","title":"2.6.3","url":"http://d","content":"notes"})");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->VersionNum, 133);
  EXPECT_EQ(version->Title, "2.6.3");
  EXPECT_EQ(version->DownloadUrl, "http://d");
  EXPECT_EQ(version->Desc, "notes");
}

// Numbers no 64-bit integer can hold are refused, never converted (undefined for doubles).
TEST(CloudPayload, RefusesIntegersOutOfRange) {
  // The signed limit is 2^63 - 1. The third value is exactly 2^63, one too many, and the fourth,
  // 2^64 - 1, fits only an unsigned integer. A quoted number is held to the same range.
  for (const char* value : {"1e300", "-1e300", "9223372036854775808.0", "18446744073709551615", R"("99999999999999999999")"}) {
    auto user = ToUser(std::string(R"({"id":1,"token_time":)") + value + "}");
    ASSERT_FALSE(user.has_value()) << value;
    EXPECT_EQ(user.error().Error(), R"(ToUser: invalid resp format: "token_time" out of range.)") << value;
    // JsonInt returns a bare integer and gives 0 for the same values where ToUser reports an
    // error.
    EXPECT_EQ(JsonInt(nlohmann::json::parse(std::string(R"({"n":)") + value + "}"), "n"), 0) << value;
  }
  EXPECT_FALSE(ToUser(R"({"id":1,"last_login_time":-1e19})").has_value());
  EXPECT_FALSE(ToVersion(R"({"id":1e300})").has_value());
  // The lowest value, -2^63, is still in range, and so is 9.2e18, just under 2^63 (about
  // 9.223e18), which a double holds exactly.
  EXPECT_EQ(ToUser(R"({"id":1,"token_time":-9223372036854775808})")->TokenExpired, INT64_MIN);
  EXPECT_EQ(ToUser(R"({"id":1,"token_time":9.2e18})")->TokenExpired, 9200000000000000000);
  Response r;
  // The envelope's code keeps to the same rule, so parsing fails rather than wraps the number.
  EXPECT_FALSE(r.ParseJson(R"({"code":18446744073709551615})").has_value());
}

TEST(CloudPayload, TaskJsonIsAlphabeticalWithANumericTaskId) {
  model::MediaReleaseTasksItems item;
  item.TasksID = 42;
  item.Title = "标题";
  item.Desc = "说明 \"引号\"";
  item.Tags = "a,b";
  // Compared as exact text: keys sorted, quotes escaped, Chinese left as UTF-8, and the id a bare
  // 42.
  EXPECT_EQ(MediaReleaseTaskCloudAPi::TaskJson("DouYin", item),
            R"({"list":[{"channel":"DouYin","content":"说明 \"引号\"","tag":"a,b","title":"标题"}],"task_id":42})");
}

}  // namespace
}  // namespace vorelink::cloudApi
