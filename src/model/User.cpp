/*
 * Maps the account record to the "user" table, judges its login token and renders it for display.
 * The token checks build on one another: IsTokenExpired compares the stored time with the clock,
 * and the two status checks combine that with TokenStatus. ShowMap leaves out UniqueID and the
 * token fields.
 */
#include "model/User.h"

#include "global/TimeFormat.h"
#include "model/mField/SchemaParts.h"

namespace vorelink::model {

using orm::IntCol;
using orm::TextCol;

// A built-in picture, so that the console shows an avatar without reaching any outside host.
const char* const kDefaultAvatar =
    "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 64 64'>"
    "<rect width='64' height='64' fill='%23d9dee4'/><circle cx='32' cy='25' r='12' fill='%23ffffff'/>"
    "<path d='M10 60c2-14 12-21 22-21s20 7 22 21z' fill='%23ffffff'/></svg>";

const orm::TableSchema<User>& User::Schema() {
  static const orm::TableSchema<User> schema = [] {
    orm::TableSchema<User> s;
    s.info.name = "user";
    mField::AddPk(s);
    // The phone index is unique, yet many users may have no phone, because SQLite treats NULLs as
    // distinct there. Empty strings would collide, which is why Phone is optional instead of
    // defaulting to "".
    s.Add("UniqueID", &User::UniqueID, TextCol("unique_id").Size(100).NotNull().Comment("账户唯一ID,全平台的"))
        .Add("Username", &User::Username, TextCol("username").Size(30))
        .Add("Phone", &User::Phone, TextCol("phone").Size(15).Default("NULL"))
        .Add("Avatar", &User::Avatar, TextCol("avatar").Comment("头像"))
        .Add("RealName", &User::RealName, TextCol("real_name").Size(20).Default("''").Comment("姓名"))
        .Add("Sex", &User::Sex, IntCol("sex").Default("0").Comment("1男性，2女性,0或其他值为未知"))
        .Add("Token", &User::Token, TextCol("token").Size(32).Comment("用户登陆token"))
        .Add("TokenStatus", &User::TokenStatus, IntCol("token_status").Default("0").Comment("0禁用 1正常"))
        .Add("TokenExpired", &User::TokenExpired, IntCol("token_expired").Default("0"))
        .Add("LastLoginTime", &User::LastLoginTime, IntCol("last_login_time").Default("0").Comment("最近一次登陆时间"))
        .AddIndex("idx_user_unique", {"unique_id"}, true)
        .AddIndex("idx_user_username", {"username"}, true)
        .AddIndex("idx_phone", {"phone"}, true)
        .AddIndex("idx_name", {"real_name"})
        .AddIndex("idx_user_token", {"token"});
    mField::AddTimes(s);
    return s;
  }();
  return schema;
}

// The last second still counts as valid: with TokenExpired 1000, the token works at 1000 and is
// expired at 1001.
bool User::IsTokenExpired() const { return TokenExpired > 0 && TokenExpired < global::NowUnix(); }
bool User::IsTokenStatusYes() const { return TokenStatus == 1 && !IsTokenExpired(); }
// Not the exact opposite of IsTokenStatusYes: an unexpired token with a TokenStatus of 2 makes
// both return false.
bool User::IsTokenStatusNo() const { return TokenStatus == 0 || IsTokenExpired(); }

nlohmann::ordered_json User::ShowMap() const {
  nlohmann::ordered_json m;
  m["ID"] = ID;
  m["Username"] = Username;
  m["Phone"] = Phone.value_or("");
  m["Avatar"] = Avatar.empty() ? std::string(kDefaultAvatar) : Avatar;
  m["RealName"] = RealName;
  m["Sex"] = Sex;
  // A user who has not logged in gets the number 0 instead of a formatted date, so readers of this
  // key must accept both a number and a string.
  if (LastLoginTime == 0) {
    m["LastLoginTime"] = 0;
  } else {
    m["LastLoginTime"] = global::FormatDateTime(LastLoginTime);
  }
  m["CreatedAt"] = global::FormatDateTime(CreatedAt);
  m["UpdatedAt"] = global::FormatDateTime(UpdatedAt);
  return m;
}

}  // namespace vorelink::model
