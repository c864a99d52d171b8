/*
 * Checks the release settings of a post, the platform labels, and the registry of pending logins
 * that a QR code starts. A login entry is added under its id, changed through an update callback
 * and polled by a check that reports waiting, success, timeout or the login's own error; success
 * and timeout also remove it. The entries outlive a single test, so tests delete what they leave
 * pending. Expiry is simulated by moving an entry's time into the past, and a background cleanup
 * is run both alone and against several threads.
 */
#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media_release/media_release_comm/LoginWait.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "media_release/media_release_comm/PlatformInfo.h"

namespace mrc = vorelink::media_release_comm;
using vorelink::sErr::Is;

// A maximum of 0 gives 0 whatever the minimum is, a minimum of 0 is raised to 1 when there is a
// maximum, and reversed bounds are swapped, so 5 and 2 draw from 2 to 5.
TEST(ReleaseFile, GetTagsTopicsStaysInTheOrderedRange) {
  struct Case {
    unsigned min, max, lo, hi;
  };
  const Case cases[] = {{0, 0, 0, 0}, {3, 0, 0, 0}, {0, 3, 1, 3}, {5, 2, 2, 5}, {4, 4, 4, 4}};
  for (const auto& c : cases) {
    mrc::ReleaseFile f;
    f.TagsTopicsMin = c.min;
    f.TagsTopicsMax = c.max;
    std::set<unsigned> seen;
    // The widest range has four values, so 200 draws practically always reach both ends, and the
    // exact comparisons below can rely on that.
    for (int i = 0; i < 200; ++i) seen.insert(f.GetTagsTopics());
    EXPECT_EQ(*seen.begin(), c.lo) << c.min << "," << c.max;
    EXPECT_EQ(*seen.rbegin(), c.hi) << c.min << "," << c.max;
  }
}

TEST(ReleaseFile, GoodsCategoryAndCrontab) {
  mrc::ReleaseFile f;
  // Empty goods give one empty string, not an empty list, so a loop over the result still runs
  // once.
  EXPECT_EQ(f.Goods2Array(), std::vector<std::string>{""});
  f.Goods = "https://a#短,https://b";
  EXPECT_EQ(f.Goods2Array(), (std::vector<std::string>{"https://a#短", "https://b"}));

  f.Category = {"a"};
  // Padding fills up to three entries and returns true. The second call finds three already there,
  // returns false and leaves the "-" entries alone.
  EXPECT_TRUE(f.FullCategory(3, "-"));
  EXPECT_EQ(f.Category, (std::vector<std::string>{"a", "-", "-"}));
  EXPECT_FALSE(f.FullCategory(3, "x"));
  EXPECT_EQ(f.Category.back(), "-");

  EXPECT_FALSE(f.CrontabAt2Time().has_value());  // zero time, not 1970
  // This moment lies in November 2023, far enough from the turn of the year for the check to hold
  // in any time zone.
  f.CrontabAt = 1700000000;
  auto tm = f.CrontabAt2Time();
  ASSERT_TRUE(tm.has_value());
  EXPECT_GE(tm->tm_year + 1900, 2023);

  // Without extra data there is no value at all, rather than an empty JSON object.
  EXPECT_FALSE(f.ExtDataToJson().has_value());
  f.SetExtData("k", 1);
  EXPECT_EQ(f.ExtDataToJson().value(), R"({"k":1})");
}

TEST(TypeMap, CaseMattersAndOpenApiIsHidden) {
  // Offered for login: labelled rows with a built adapter, and only those.
  ASSERT_FALSE(mrc::MediaReleaseTypeMap().empty());
  // The assertion above keeps this loop from passing on an empty map.
  for (const auto& [type, label] : mrc::MediaReleaseTypeMap()) {
    auto* row = mrc::PlatformOf(type);
    ASSERT_NE(row, nullptr) << type;
    EXPECT_TRUE(row->hasAdapter) << type;
    EXPECT_EQ(row->label, label);
  }
  // Labels stay known for every platform, built or not (existing accounts and tasks show them).
  EXPECT_EQ(mrc::MediaReleaseTypeLabel("XiGua").value(), "西瓜视频(视频)");
  EXPECT_EQ(mrc::MediaReleaseTypeLabel("DouYin").value(), "抖音(视频+图文)");
  EXPECT_FALSE(mrc::MediaReleaseTypeLabel("douyin").has_value());
  EXPECT_FALSE(mrc::MediaReleaseTypeLabel("KuaiShou_OpenAPI").has_value());
}

TEST(Qrcode, CreateIDKeepsAnExistingId) {
  mrc::Qrcode q;
  q.CreateID();
  // The pattern is a random (version 4) UUID in lower case: the third group starts with 4, the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(q.ID, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << q.ID;
  auto first = q.ID;
  q.CreateID();
  EXPECT_EQ(q.ID, first);
}

namespace {
// Sets the end one second back instead of sleeping. A failed ASSERT leaves just this helper; the
// calling test runs on.
void Expire(const std::string& id) {
  ASSERT_TRUE(mrc::LoginWaitSelectsUpdate(
      id, [](mrc::LoginWait& w) { w.Expired = std::chrono::system_clock::now() - std::chrono::seconds(1); }));
}
// What the login task does once the account is stored: clear the wait marker, fill the user.
void Complete(const std::string& id) {
  ASSERT_TRUE(mrc::LoginWaitSelectsUpdate(id, [](mrc::LoginWait& w) {
    w.Err.reset();
    w.UserFields.UniqueID = "u1";
  }));
}
}  // namespace

TEST(LoginWaitSelects, CheckOrder) {
  // Pending: ErrLoginWait, and the entry stays.
  auto pending = mrc::LoginWaitSelectsAdd({});
  auto r = mrc::LoginWaitSelectsCheckSuccess(pending);
  ASSERT_TRUE(r.Err && r.Wait);
  EXPECT_TRUE(Is(*r.Err, mrc::ErrLoginWait));
  EXPECT_TRUE(mrc::LoginWaitSelectsGet(pending).has_value());

  // Completed but past its time: success wins, then the id is gone.
  auto late = mrc::LoginWaitSelectsAdd({});
  Complete(late);
  // The entry is now both finished and overdue. If the check looked at the time first, a login
  // completed just before its end would be reported as a timeout.
  Expire(late);
  r = mrc::LoginWaitSelectsCheckSuccess(late);
  EXPECT_FALSE(r.Err);
  ASSERT_TRUE(r.Wait);
  EXPECT_EQ(r.Wait->UserFields.UniqueID, "u1");
  // The successful check has removed the entry, so success is handed out once and a second poll
  // finds nothing.
  r = mrc::LoginWaitSelectsCheckSuccess(late);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(Is(*r.Err, mrc::ErrLoginNotFound));

  // Expired without login: timeout, removed.
  Expire(pending);
  // The entry still holds its wait marker, but being overdue takes precedence over it.
  r = mrc::LoginWaitSelectsCheckSuccess(pending);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(Is(*r.Err, mrc::ErrLoginTimeout));
  EXPECT_FALSE(mrc::LoginWaitSelectsGet(pending).has_value());

  // A login task's own error is reported as it is and keeps the entry pending.
  auto failed = mrc::LoginWaitSelectsAdd({});
  auto own = vorelink::sErr::New("浏览器已关闭");
  mrc::LoginWaitSelectsUpdate(failed, [&](mrc::LoginWait& w) { w.Err = own; });
  r = mrc::LoginWaitSelectsCheckSuccess(failed);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(Is(*r.Err, own));
  mrc::LoginWaitSelectsDelete(failed);
}

TEST(LoginWaitSelects, AddKeepsAnExistingEntry) {
  mrc::Qrcode q;
  q.ID = "fixed-id";
  q.Img = "first";
  mrc::LoginWaitSelectsAdd(q);
  q.Img = "second";
  // The id in use is returned and the new Qrcode is dropped, so the image stays "first".
  EXPECT_EQ(mrc::LoginWaitSelectsAdd(q), "fixed-id");
  EXPECT_EQ(mrc::LoginWaitSelectsGet("fixed-id")->Qrcode.Img, "first");
  EXPECT_TRUE(mrc::LoginWaitSelectsDelete("fixed-id"));
  EXPECT_FALSE(mrc::LoginWaitSelectsDelete("fixed-id"));
}

TEST(LoginWaitSelects, CleanupTaskDropsOnlyExpiredAndStopsWithItsContext) {
  auto stale = mrc::LoginWaitSelectsAdd({});
  auto fresh = mrc::LoginWaitSelectsAdd({});
  Expire(stale);
  auto ctx = vorelink::global::Context::Background().WithCancel();
  {
    mrc::LoginWaitSelectsCleanup cleanup(ctx, std::chrono::milliseconds(20));
    // Waits up to about 2 seconds (200 times 10 ms) for a sweep that is due every 20 ms, and stops
    // as soon as the entry is gone.
    for (int i = 0; i < 200 && mrc::LoginWaitSelectsGet(stale); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ctx.Cancel();
  }  // joins
  EXPECT_FALSE(mrc::LoginWaitSelectsGet(stale).has_value());
  EXPECT_TRUE(mrc::LoginWaitSelectsGet(fresh).has_value());
  mrc::LoginWaitSelectsDelete(fresh);
}

TEST(LoginWaitSelects, ConcurrentAddsChecksAndCleanup) {
  // This context is never cancelled, so the destructor has to stop the task by itself at the end
  // of the test.
  mrc::LoginWaitSelectsCleanup cleanup(vorelink::global::Context::Background(), std::chrono::milliseconds(1));
  std::atomic<int> successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto id = mrc::LoginWaitSelectsAdd({});
        // The entry is still pending here, so this check must leave it in place; otherwise
        // Complete would find no entry to update.
        mrc::LoginWaitSelectsCheckSuccess(id);
        Complete(id);
        if (!mrc::LoginWaitSelectsCheckSuccess(id).Err) ++successes;
      }
    });
  }
  // The threads use locals by reference, so they must end before the total is read: 4 threads
  // times 200 logins make 800. A smaller number would mean an unexpired entry was lost to the
  // cleanup or to another thread.
  for (auto& th : threads) th.join();
  EXPECT_EQ(successes.load(), 800);
}
