/*
 * Checks the rules that the model records apply to their own fields, without opening a database.
 * Each test fills a record in memory, calls its methods and compares the resulting fields, error
 * texts or the ShowMap output meant for display. Where a rule depends on today or on expiry, the
 * times are set relative to the real clock. The last test covers how field names turn into column
 * names.
 */
#include <gtest/gtest.h>

#include "global/TimeFormat.h"
#include "model/MediaAccount.h"
#include "model/MediaReleaseTasks.h"
#include "model/MediaReleaseTasksItems.h"
#include "model/Permissions.h"
#include "model/User.h"
#include "orm/Schema.h"

namespace vorelink::model {
namespace {

TEST(ExtraData, SetKeepsOtherKeysAndReplacesInvalidText) {
  MediaReleaseTasksItems item;
  item.SetImages({"/a.jpg"});
  EXPECT_EQ(item.ExtraData, R"({"images":["/a.jpg"]})");
  item.SetCategory({"b", "", "a"});
  // Keys come out in sorted order, not in the order they were set. The stored text keeps the empty
  // category, while GetCategory drops it.
  EXPECT_EQ(item.ExtraData, R"({"category":["b","","a"],"images":["/a.jpg"]})");
  EXPECT_EQ(item.GetCategory(), (std::vector<std::string>{"b", "a"}));

  item.ExtraData = "not json";  // assigning the text directly must not leave a stale cache
  EXPECT_TRUE(item.GetExtendsMap().is_null());
  // Setting a key on text that is not JSON starts a new object, so the unreadable text is gone
  // afterwards.
  item.SetExtendsJson("k", 1);
  EXPECT_EQ(item.ExtraData, R"({"k":1})");

  item.ExtraData = R"({"a":{"b":"deep"},"n":3})";
  // A dot in the key walks into nested objects. A missing step gives null, and the string getter
  // gives an empty text for a missing key and "3" for the number 3.
  EXPECT_EQ(item.GetExtendsJson("a.b"), "deep");
  EXPECT_TRUE(item.GetExtendsJson("a.c").is_null());
  EXPECT_EQ(item.GetExtendsString("missing"), "");
  EXPECT_EQ(item.GetExtendsString("n"), "3");
}

TEST(ExtraData, ItemParams) {
  MediaReleaseTasksItems item;
  item.SetAddr("北京");
  item.SetGame("g");
  EXPECT_EQ(item.GetAddr(), "北京");
  EXPECT_EQ(item.GetMiniProgram(), "");
  item.SetParams("Addr", nullptr);  // removing from the map taken leaves the stored params
  EXPECT_EQ(item.GetAddr(), "北京");
  auto show = item.ShowMap();
  EXPECT_EQ(show["Game"], "g");
  EXPECT_EQ(show["CrontabAt"], "");
  EXPECT_EQ(show["FileSize"], "0.00MB");
}

TEST(Tasks, StatusTransitions) {
  MediaReleaseTasks t;
  t.Title = "任务A";
  t.Status = 2;
  // A pause from status 2 is refused, and the refusal must leave Status as it was.
  auto paused = t.SetStatus(3);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().Error(), "不是运行中/待运行的任务【任务A】不能暂停");
  EXPECT_EQ(t.Status, 2);
  EXPECT_EQ(t.SetStatus(7).error().Error(), "mediaReleaseTasksServ.SaveStatus invalid status");

  t.Status = 0;
  ASSERT_TRUE(t.SetStatus(1));
  // Moved back 100 seconds so that a rewritten start would show. Setting status 1 again must keep
  // the first start time.
  t.StartExecAt -= 100;
  auto first = t.StartExecAt;
  ASSERT_TRUE(t.SetStatus(1));
  EXPECT_EQ(t.StartExecAt, first);

  t.SetErr(sErr::New("坏了"));
  EXPECT_EQ(t.Err, "坏了");
  EXPECT_EQ(t.Status, 3);

  MediaReleaseTasks done;
  done.Status = 2;
  done.TotalCount = 10;
  done.SuccessCount = 8;
  // With 8 of 10 done there is work left, so the finished task may be changed and set waiting
  // again. At 10 of 10 it may not.
  EXPECT_TRUE(done.IsResetWaitStatus());
  EXPECT_TRUE(done.IsAllowUpdate());
  done.SuccessCount = 10;
  EXPECT_FALSE(done.IsAllowUpdate());
}

TEST(Tasks, DayCountAndShowMap) {
  MediaReleaseTasks t;
  t.DayMax = 2;
  t.DayCount = 2;
  t.DayLastTime = global::NowUnix() - 3 * 86400;  // an earlier day: the count starts over
  EXPECT_EQ(t.GetDayCount(), 0u);
  EXPECT_FALSE(t.IsDayMax());
  t.AddDayCount();
  t.AddDayCount();
  EXPECT_TRUE(t.IsDayMax());
  ASSERT_TRUE(t.SetDayTime("08:30:00"));
  // 8 * 3600 + 30 * 60 = 30600 seconds after midnight.
  EXPECT_EQ(t.DayTime, 30600);
  EXPECT_FALSE(t.SetDayTime("8h"));
  t.TotalSize = 3 * 1024 * 1024 + 512 * 1024;
  auto show = t.ShowMap();
  EXPECT_EQ(show["TotalSize"], "3.50MB");
  EXPECT_EQ(show["DayTime"], "08:30:00");
  EXPECT_EQ(show["StartAt"], "");
  EXPECT_EQ(show["StatusDesc"], "待执行");
  EXPECT_FALSE(show.contains("Proxy"));
  for (int i = 0; i < 50; ++i) {
    t.Interval = 5;
    // The upper bound is below the lower one here. The two are swapped, so values from 3 to 5 are
    // expected.
    t.IntervalMax = 3;
    auto g = t.GetInterval();
    EXPECT_TRUE(g >= 3 && g <= 5) << g;
  }
}

TEST(User, TokenStates) {
  User u;
  u.TokenStatus = 1;
  EXPECT_TRUE(u.IsTokenOK());
  // One second past the expiry outweighs TokenStatus 1, so the token counts as off.
  u.TokenExpired = global::NowUnix() - 1;
  EXPECT_FALSE(u.IsTokenStatusYes());
  EXPECT_TRUE(u.IsTokenStatusNo());
  auto show = u.ShowMap();
  EXPECT_EQ(show["Phone"], "");
  EXPECT_EQ(show["LastLoginTime"], 0);
  EXPECT_FALSE(show["Avatar"].get<std::string>().empty());
}

TEST(MediaAccount, ShowMapAndClearInfo) {
  MediaAccount a;
  a.Remark = "a\r\nb\bc";
  a.MediaType = "KuaiShou_OpenAPI";
  MediaPhotoClearInfo info;
  info.Status = 1;
  info.Count = 3;
  a.SetMediaPhotoClearInfo(info);
  auto show = a.ShowMap();
  // The line breaks and the backspace are removed from the remark, not replaced by spaces.
  EXPECT_EQ(show["_Remark"], "abc");
  EXPECT_EQ(show["MediaType_KSOpenAPI"], true);
  EXPECT_EQ(show["MediaPhotoClearInfo"]["StatusDesc"], "清理中");
  EXPECT_EQ(show["LastLoginAt"], "");
  EXPECT_FALSE(show.contains("Proxy"));
  EXPECT_EQ(a.GetProxyUrl(), "");  // no usable proxy loaded
}

TEST(Permissions, GenerateIdent) {
  Permissions p;
  p.Method = "GET";
  p.Path = "/user/info";
  p.GenerateIdent();
  EXPECT_EQ(p.Ident, "GET@/user/info");
  Permissions dir;
  // With neither Method nor Path set, the ident is a hash instead of readable text.
  dir.Name = "abc";
  dir.GenerateIdent();
  EXPECT_EQ(dir.Ident, "a26308e899366c88fc8d342da63e5fb6");  // md5("0-abc")
}

TEST(Schema, ColumnNames) {
  struct Case {
    const char* field;
    const char* column;
  } cases[] = {{"ChromeDataID", "chrome_data_id"},
               {"PType", "p_type"},
               {"ExtraData", "extra_data"},
               {"Url", "url"},
               {"ID", "id"},
               {"MediaType_KSOpenAPI", "media_type_ks_open_api"}};
  // A run of capitals is one word, but its last capital starts the next word when a small letter
  // follows: KSOpenAPI splits into ks, open and api, and PType into p and type.
  for (const auto& c : cases) EXPECT_EQ(orm::ColumnNameOf(c.field), c.column) << c.field;
}

}  // namespace
}  // namespace vorelink::model
