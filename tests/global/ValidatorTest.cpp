/*
 * Checks form handling in two halves: rules that turn bad values into Chinese messages, and
 * decoding that lays a request body over existing values. ProxyForm serves both, since it converts
 * to and from JSON and lists its own field rules. The rule tests compare whole messages, including
 * the leading space that separates them when several fields fail. The decoding tests start from a
 * filled form and state only the members that should change, so a value wrongly reset or
 * overwritten shows up as a difference.
 */
#include "global/Validator.h"

#include <gtest/gtest.h>

namespace vorelink::global {
namespace {

using nlohmann::json;

// The member names double as JSON keys and form keys, so the names in the field list must match
// them exactly.
struct ProxyForm {
  std::string Addr;
  int Port = 0;
  std::uint64_t UserID = 0;
  bool Enabled = false;
  double Ratio = 0;
  std::vector<std::string> Tags;
  // Each entry gives the key, the label for messages and the rules. UserID has an empty label, so
  // its message falls back to the key.
  static const std::vector<FieldSpec>& ValidationFields() {
    static const std::vector<FieldSpec> fields = {{"Addr", "代理地址", "required,max=200"},
                                                  {"Port", "代理端口", "required,min=1,max=65535"},
                                                  {"UserID", "", "required"}};
    return fields;
  }
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ProxyForm, Addr, Port, UserID, Enabled, Ratio, Tags)

std::string Repeat(std::string_view text, int n) {
  // Here n counts repeats, not bytes: 200 copies of a Chinese character are 200 characters but 600
  // bytes in UTF-8.
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

TEST(Validator, MessagesFollowTheChineseSet) {
  struct Case {
    json values;
    FieldSpec field;
    std::string message;  // empty: passes
  };
  // The value's kind decides what a bound measures: characters for strings, the amount for
  // numbers, items for arrays. So "min=3" fails "ab" by length, while "min=1" fails -1 by value.
  // For required, a missing key, an empty string, 0, false and an empty array all count as absent.
  const Case cases[] = {
      {{{"v", ""}}, {"v", "代理地址", "required"}, " 代理地址为必填字段"},
      {json::object(), {"v", "代理地址", "required"}, " 代理地址为必填字段"},
      {{{"v", 0}}, {"v", "", "required"}, " v为必填字段"},
      {{{"v", false}}, {"v", "开关", "required"}, " 开关为必填字段"},
      {{{"v", json::array()}}, {"v", "标签", "required"}, " 标签为必填字段"},
      {{{"v", "x"}}, {"v", "L", "required"}, ""},
      // lengths are characters, not bytes: 200 Chinese characters pass max=200
      {{{"v", Repeat("中", 200)}}, {"v", "Key", "required,max=200"}, ""},
      {{{"v", std::string(201, 'a')}}, {"v", "Key", "max=200"}, " Key长度不能超过200个字符"},
      {{{"v", "ab"}}, {"v", "名", "min=3"}, " 名长度必须至少为3个字符"},
      {{{"v", "ab"}}, {"v", "名", "len=3"}, " 名长度必须是3个字符"},
      {{{"v", 70000}}, {"v", "代理端口", "min=1,max=65535"}, " 代理端口必须小于或等于65,535"},
      {{{"v", -1}}, {"v", "代理端口", "min=1"}, " 代理端口最小只能为1"},
      {{{"v", 2.5}}, {"v", "比例", "len=1.5"}, " 比例必须等于1.5"},
      {{{"v", json::array({1, 2, 3})}}, {"v", "列表", "max=2"}, " 列表最多只能包含2项"},
      {{{"v", json::array({1})}}, {"v", "列表", "min=2"}, " 列表必须至少包含2项"},
      {{{"v", "c"}}, {"v", "类型", "oneof=a b"}, " 类型必须是[a b]中的一个"},
      {{{"v", "b"}}, {"v", "类型", "oneof=a b"}, ""},
      {{{"v", 2}}, {"v", "状态", "oneof=1 2"}, ""},
      {{{"v", "x y"}}, {"v", "状态", "oneof='x y' z"}, ""},
      {{{"v", ""}}, {"v", "备注", "omitempty,min=5"}, ""},
      // only the first failing rule of a field speaks
      {{{"v", ""}}, {"v", "名", "required,min=3"}, " 名为必填字段"},
  };
  for (const auto& c : cases) {
    auto result = ValidateJson(c.values, {c.field});
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.field.rules << ": " << result.error().Error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.field.rules;
      EXPECT_EQ(result.error().Error(), c.message);
    }
  }
}

TEST(Validator, JoinsEveryFailedFieldInOrder) {
  ProxyForm form;
  // With the address empty and the user id 0 by default, all three listed fields now fail, each
  // for one rule.
  form.Port = 70000;
  auto result = ValidateV9Struct(form);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Error(), " 代理地址为必填字段 代理端口必须小于或等于65,535 UserID为必填字段");

  form = ProxyForm{"1.2.3.4", 8080, 1, false, 0, {}};
  EXPECT_TRUE(ValidateV9Struct(form).has_value());

  // A rule name that is not known, or a bound applied to a boolean, throws a Fault instead of
  // returning a message: the rule list is wrong, not the user's input.
  EXPECT_THROW((void)ValidateJson({{"v", 1}}, {{"v", "", "email"}}), sErr::Fault);
  EXPECT_THROW((void)ValidateJson({{"v", true}}, {{"v", "", "max=1"}}), sErr::Fault);
}

TEST(Validator, DecodesFormBodies) {
  struct Case {
    const char* name;
    RequestView request;
    json want;  // the members that change
  };
  const std::string boundary = "----b0und";
  // An empty number sets 0, but one that cannot be read leaves the old value: "Port=" gives 0 and
  // "Port=80x" keeps 1. JSON accepts "82" as text for a number yet not 1.5 for an integer. In the
  // multipart case the Port part carries a filename, so it counts as a file and the port stays 1.
  const Case cases[] = {
      {"urlencoded", {"application/x-www-form-urlencoded", "Addr=a+b%E4%B8%AD&Port=8080&Unknown=1&Enabled=true"},
       {{"Addr", "a b中"}, {"Port", 8080}, {"Enabled", true}}},
      {"charset parameter", {"application/x-www-form-urlencoded; charset=UTF-8", "UserID=18446744073709551615"},
       {{"UserID", 18446744073709551615ull}}},
      {"empty number is zero", {"application/x-www-form-urlencoded", "Port=&Ratio=0.5"}, {{"Port", 0}, {"Ratio", 0.5}}},
      {"bad values keep the member", {"application/x-www-form-urlencoded", "Port=80x&Enabled=maybe&UserID=-1"}, json::object()},
      {"broken escape drops only its pair", {"application/x-www-form-urlencoded", "Addr=%E4%B&Port=81"}, {{"Port", 81}}},
      {"repeated keys fill a list", {"application/x-www-form-urlencoded", "Tags=a&Tags=b"}, {{"Tags", {"a", "b"}}}},
      {"json", {"application/json", R"({"Addr":"h","Port":"82","UserID":3,"Tags":["x"],"Ratio":1})"},
       {{"Addr", "h"}, {"Port", 82}, {"UserID", 3}, {"Tags", {"x"}}, {"Ratio", 1.0}}},
      {"json with wrong kinds", {"application/json", R"({"Port":1.5,"Tags":"x","UserID":-4,"Enabled":null})"}, json::object()},
      {"json not an object", {"application/json", "[1]"}, json::object()},
      // Copying a member this deep would recurse once per level and end the program.
      {"json nested past the limit",
       {"application/json", R"({"Tags":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}"},
       json::object()},
      {"multipart", {"multipart/form-data; boundary=" + boundary,
                     "--" + boundary + "\r\nContent-Disposition: form-data; name=\"Addr\"\r\n\r\nm\xC3\xA4\r\n" +
                     "--" + boundary + "\r\nContent-Disposition: form-data; name=\"Port\"; filename=\"p.txt\"\r\n" +
                     "Content-Type: text/plain\r\n\r\n99\r\n--" + boundary + "--\r\n"},
       {{"Addr", "m\xC3\xA4"}}},
  };
  // The address, port and user id differ from their defaults, so keeping a member can be told
  // apart from resetting it.
  const ProxyForm start{"old", 1, 2, false, 0, {}};
  for (const auto& c : cases) {
    json values = start;
    DecodeRequestInto(values, c.request);
    json want = start;
    // Replaces only the members named in the case; an empty object therefore means the request
    // must change nothing.
    want.update(c.want);
    EXPECT_EQ(values, want) << c.name;
  }

  // The same decoding through the struct: the user id is not in the body, so it must still be 2
  // afterwards.
  ProxyForm form{"old", 1, 2, false, 0, {}};
  ScanValidatorByRequestPost(RequestView{"application/x-www-form-urlencoded", "Addr=new&Port=9"}, form);
  EXPECT_EQ(form.Addr, "new");
  EXPECT_EQ(form.Port, 9);
  EXPECT_EQ(form.UserID, 2u);
}

}  // namespace
}  // namespace vorelink::global
