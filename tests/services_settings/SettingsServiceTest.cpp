/*
 * Runs the settings service against a migrated test database, covering seeding of the known keys,
 * checks on single edits, all-or-nothing form saves and work inside a transaction opened by
 * another service. Each test calls ReloadSettings first, which creates the rows that the later
 * steps edit. Writes go through one service instance, and the stored result is then compared with
 * the expected text.
 */
#include <gtest/gtest.h>

#include "orm/TestDb.h"
#include "services/SettingsService.h"

namespace vorelink::services {
namespace {

class SettingsServiceTest : public testing::MigratedDbTest {
 protected:
  // Builds a new service for each read, so an expectation does not depend on the instance that
  // made the change.
  std::string Value(const std::string& key) { return NewSettingsServiceByOrm().GetByKey(key)->Value; }
};

TEST_F(SettingsServiceTest, ReloadCreatesKnownSettingsAndKeepsValues) {
  auto svc = NewSettingsServiceByOrm();
  ASSERT_TRUE(svc.ReloadSettings());
  repositories::SettingsSearchWhere all;
  EXPECT_EQ(*svc.Repo().GetTotalCount(all), 2);
  EXPECT_EQ(Value("chromeExecPath"), "");
  EXPECT_EQ(Value("taskMaxNum"), "2");
  EXPECT_EQ(svc.GetTaskMaxNum(), 2);

  // Gives the stored row an edited value and an outdated name. The second reload has to bring back
  // the name, keep "5" and leave the total at 2, so it must match rows by key instead of adding
  // them again.
  auto row = *svc.GetByKey("taskMaxNum");
  row.Value = "5";
  row.Name = "old name";
  ASSERT_TRUE(svc.Repo().Save(row));
  ASSERT_TRUE(svc.ReloadSettings());
  auto after = *svc.GetByKey("taskMaxNum");
  EXPECT_EQ(after.Value, "5");
  EXPECT_EQ(after.Name, "并发任务数");
  EXPECT_EQ(*svc.Repo().GetTotalCount(all), 2);

  // A missing row reads as 0, not as the seeded 2.
  ASSERT_TRUE(svc.Repo().DeleteByKey("taskMaxNum"));
  EXPECT_EQ(svc.GetTaskMaxNum(), 0);
}

TEST_F(SettingsServiceTest, EditsAreValidated) {
  auto svc = NewSettingsServiceByOrm();
  ASSERT_TRUE(svc.ReloadSettings());
  struct Case {
    std::string key, value, error;  // empty error: accepted
  } cases[] = {
      {"taskMaxNum", "abc", "最大任务数必须是整数"},
      {"taskMaxNum", "1.5", "最大任务数必须是整数"},
      {"foo", "1", "无效的配置项"},
      {"", "1", " Key为必填字段"},
      {"taskMaxNum", "-3", ""},
      {"taskMaxNum", "0", ""},
      {"chromeExecPath", "/usr/bin/chromium", ""},
  };
  // The cases share one database and run in order, so "0" has to stay the last taskMaxNum entry
  // for the check after the loop.
  for (const auto& c : cases) {
    // An unknown key such as "foo" comes back as a row with ID 0, not as an error. An empty key is
    // not looked up at all.
    std::string before = c.key.empty() ? "" : (svc.GetByKey(c.key)->ID ? Value(c.key) : "");
    auto r = svc.SaveByValidator(c.key, c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.key << "=" << c.value << ": " << r.error().Error();
      EXPECT_EQ(Value(c.key), c.value);
    } else {
      ASSERT_FALSE(r) << c.key << "=" << c.value;
      EXPECT_EQ(r.error().Error(), c.error);
      if (!before.empty()) {
        EXPECT_EQ(Value(c.key), before);
      }
    }
  }
  EXPECT_EQ(svc.GetTaskMaxNum(), 0);  // "0" lifts the limit
}

TEST_F(SettingsServiceTest, SaveFormSavesEverythingOrNothing) {
  auto svc = NewSettingsServiceByOrm();
  ASSERT_TRUE(svc.ReloadSettings());
  // Form decoding turns %2F into a slash and + into a space, which gives "/opt/c d".
  global::RequestView form{"application/x-www-form-urlencoded", "taskMaxNum=4&chromeExecPath=%2Fopt%2Fc+d"};
  ASSERT_TRUE(svc.SaveByCtx(form));
  EXPECT_EQ(Value("taskMaxNum"), "4");
  EXPECT_EQ(Value("chromeExecPath"), "/opt/c d");

  // A bad field anywhere in the form leaves every field as it was, the good ones before it
  // included.
  struct Case {
    global::RequestView form;
    std::string error;
  } cases[] = {
      {{"application/x-www-form-urlencoded", "chromeExecPath=%2Ftmp%2Fevil&taskMaxNum=x"}, "最大任务数必须是整数"},
      {{"application/json", R"({"taskMaxNum":"7","foo":"x"})"}, "无效的配置项"},
      // Printing a member this deep back to text would recurse once per level.
      {{"application/json",
        R"({"chromeExecPath":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}"},
       "无效的配置项"},
  };
  for (const auto& c : cases) {
    auto bad = svc.SaveByCtx(c.form);
    ASSERT_FALSE(bad) << c.form.body;
    EXPECT_EQ(bad.error().Error(), c.error);
    EXPECT_EQ(Value("taskMaxNum"), "4") << c.form.body;
    EXPECT_EQ(Value("chromeExecPath"), "/opt/c d") << c.form.body;
  }
}

TEST_F(SettingsServiceTest, JoinsACallersTransaction) {
  auto outer = NewSettingsServiceByOrm();
  ASSERT_TRUE(outer.ReloadSettings());
  auto st = outer.Repo().Transaction([&]() -> sErr::Status {
    // The inner service shares the outer one's connection object, so its successful save of "9"
    // belongs to the open transaction. The failure returned afterwards rolls it back to the seeded
    // "2"; a commit by the inner save would leave "9" behind.
    auto inner = NewSettingsServiceByOrm(outer.Repo().GetOrm());
    if (auto r = inner.SaveByValidator("taskMaxNum", "9"); !r) return sErr::Fail(r.error());
    return sErr::Fail("abort");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(Value("taskMaxNum"), "2");
}

}  // namespace
}  // namespace vorelink::services
