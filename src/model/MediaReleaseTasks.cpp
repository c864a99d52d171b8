/*
 * Maps a release task to its table and implements its status changes, its pauses between items and
 * its daily limit. SetStatus() checks a requested status and stamps the execution times.
 * SetNextExecAt() turns a random interval into the time of the next run. The daily limit rests on
 * DayCount and DayLastTime together: the count holds only for the day of the last release, and it
 * is treated as zero once a later day has begun. ShowMap() reports the task with these derived
 * values.
 */
#include "model/MediaReleaseTasks.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

#include "global/TimeFormat.h"
#include "global/TimeOfDay.h"
#include "model/Labels.h"
#include "model/mField/SchemaParts.h"

namespace vorelink::model {

using orm::IntCol;
using orm::TextCol;

const orm::TableSchema<MediaReleaseTasks>& MediaReleaseTasks::Schema() {
  static const orm::TableSchema<MediaReleaseTasks> schema = [] {
    using T = MediaReleaseTasks;
    orm::TableSchema<T> s;
    s.info.name = "media_release_tasks";
    mField::AddPk(s);
    // Shorthand for the many integer columns that default to 0 and carry a comment.
    auto zero = [](const char* name, const char* comment) { return IntCol(name).Default("0").Comment(comment); };
    s.Add("Title", &T::Title, TextCol("title").Size(100).Comment("任务名称"))
        .Add("UserID", &T::UserID, IntCol("user_id").NotNull().Comment("本地用户id"))
        .Add("MediaAccountID", &T::MediaAccountID,
             IntCol("media_account_id").NotNull().Comment("媒体账号ID 保存本地的id"))
        .Add("MediaType", &T::MediaType,
             TextCol("media_type").Size(100).NotNull().Comment("媒体账号对应的平台 保存本地的id"))
        .Add("ExecPath", &T::ExecPath,
             TextCol("exec_path").Comment("执行目录， 也就是存放视频文件的目录-程序会扫描目录并依次上传文件"))
        .Add("Status", &T::Status, zero("status", "0待执行 1进行中 2已完成"))
        .Add("StartAt", &T::StartAt, zero("start_at", "开始时间，这个时间主要是计划时间 如晚上8点开始执行"))
        .Add("StartExecAt", &T::StartExecAt, zero("start_exec_at", "开始执行时间，这个是实际执行时间"))
        .Add("EndExecAt", &T::EndExecAt, zero("end_exec_at", "结束执行时间"))
        .Add("NextExecAt", &T::NextExecAt,
             zero("next_exec_at", "下次执行时间，用于单次执行一个子任务后写入的下次间隔时间，便于crontab执行"))
        .Add("TotalCount", &T::TotalCount, zero("total_count", "文件总数"))
        .Add("SuccessCount", &T::SuccessCount, zero("success_count", "成功数"))
        .Add("FailCount", &T::FailCount, zero("fail_count", "失败数"))
        .Add("TotalSize", &T::TotalSize, zero("total_size", "总文件大小"))
        .Add("Interval", &T::Interval, zero("interval", "时间间隔单位秒"))
        .Add("IntervalMax", &T::IntervalMax,
             zero("interval_max", "时间间隔单位秒,用于取 Interval~IntervalMax之间的随机数作为间隔时间"))
        .Add("IntervalNum", &T::IntervalNum, zero("interval_num", "时间间隔任务数-1.9.5版本开始废弃不再使用"))
        .Add("TagsTopicsMin", &T::TagsTopicsMin, zero("tags_topics_min", "标签最小关联话题数"))
        .Add("TagsTopicsMax", &T::TagsTopicsMax, zero("tags_topics_max", "标签最大关联话题数"))
        .Add("TagsTopicsReal", &T::TagsTopicsReal, zero("tags_topics_real", "实际关联话题数"))
        .Add("SuccessRemoveFile", &T::SuccessRemoveFile, zero("success_remove_file", "成功移除删除文件"))
        .Add("FailResetNum", &T::FailResetNum, zero("fail_reset_num", "记录失败重发的次数"))
        .Add("Err", &T::Err, TextCol("err").Default("''").Comment("失败信息"))
        .Add("DayMax", &T::DayMax, zero("day_max", "每天最大发布数，0不限制"))
        .Add("DayTime", &T::DayTime, zero("day_time", "格式为H:i:s转化后的秒数 当达到最大发布时候，第二天的启用时间"))
        .Add("DayCount", &T::DayCount, zero("day_count", "当天发布数"))
        .Add("DayLastTime", &T::DayLastTime, zero("day_last_time", "当天最后一次发布时间"))
        .Add("ProxyUrl", &T::ProxyUrl, TextCol("proxy_url").Default("''").Comment("运行代理"))
        .Add("ProxyID", &T::ProxyID,
             zero("proxy_id",
                  "运行代理ID-ProxyUrl这个字段保存实际运行使用的代理【这个字段转移到媒体账户上 这里暂时保留】"))
        .Add("FailItemReset", &T::FailItemReset,
             zero("fail_item_reset", "对于失败的子任务一直重试，不跳过它,该字段与FailResetNum并无联系"))
        .AddIndex("idx_media_release_tasks_title", {"title"})
        .AddIndex("idx_media_release_tasks_user_id_status", {"user_id", "status"})
        .AddIndex("idx_media_release_tasks_media_account_id", {"media_account_id"})
        .AddIndex("idx_media_release_tasks_media_type", {"media_type"})
        .AddIndex("idx_task_proxy_id", {"proxy_id"});
    mField::AddTimes(s);
    return s;
  }();
  return schema;
}

bool MediaReleaseTasks::IsResetWaitStatus() const {
  // A completed task may go back to waiting if something failed or was never handled. With
  // TotalCount 10, SuccessCount 7 and FailCount 0 the second test holds, as 7 < 10; with 10
  // successes neither does.
  return Status == 2 && (FailCount > 0 || SuccessCount + FailCount < TotalCount);
}

bool MediaReleaseTasks::IsAllowUpdate() const {
  // Waiting and both stopped states may be edited, and so may a completed task that still has work
  // left. A running task may not.
  return Status == 0 || Status == 3 || Status == 4 || IsResetWaitStatus();
}

bool MediaReleaseTasks::CheckExecPath() const {
  std::error_code ec;
  // The error_code overload reports a bad path as false instead of throwing.
  if (!ExecPath.empty() && std::filesystem::is_directory(ExecPath, ec)) return true;
  // For a spreadsheet only the name is tested, not whether the file exists. The length test rules
  // out very short names, the match is case-sensitive, and ".xlsx" alone passes with its 5
  // characters.
  return ExecPath.size() > 4 && ExecPath.ends_with(".xlsx");
}

sErr::Status MediaReleaseTasks::SetStatus(int status) {
  // Checked on the int before the cast to uint8_t below, so 256 is refused instead of turning into
  // 0.
  if (!HasLabel(MediaReleaseTasksStatusMap, status)) {
    return sErr::Fail("mediaReleaseTasksServ.SaveStatus invalid status");
  }
  // A user stop is accepted only from waiting or running. The other targets have no check on the
  // current status, and a refused change leaves all fields as they were.
  if (status == 3 && Status != 0 && Status != 1) {
    return sErr::Fail(sErr::NewFmt("不是运行中/待运行的任务【{}】不能暂停", Title));
  }
  Status = static_cast<std::uint8_t>(status);
  // The start time is written only once, so resuming a paused task keeps the first start. The end
  // time below is renewed on each completion.
  if (Status == 1 && StartExecAt == 0) StartExecAt = global::NowUnix();
  if (Status == 2) EndExecAt = global::NowUnix();
  return sErr::Ok();
}

void MediaReleaseTasks::SetErr(const sErr::SErr& err) {
  Err = err.Error();
  (void)SetStatus(3);
}

std::int64_t MediaReleaseTasks::GetInterval() const {
  std::int64_t lo = Interval;
  std::int64_t hi = IntervalMax;
  // The two bounds may be stored in either order. An Interval of 30 with IntervalMax 0 becomes lo
  // 0 and hi 30, and the next steps turn that into 1 to 30 seconds.
  if (lo > hi) std::swap(lo, hi);
  // With neither bound set, the pause is a fixed 10 seconds.
  if (lo == 0 && hi == 0) return 10;
  // Keeps the pause from being 0 when just one bound is set.
  if (lo == 0) lo = 1;
  if (hi < lo) hi = lo;
  // One generator per thread is seeded once, so concurrent callers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Both ends are inclusive: lo 20 and hi 25 draw 0 to 5 and return 20 to 25.
  std::uniform_int_distribution<std::int64_t> dist(0, hi - lo);
  return lo + dist(rng);
}

void MediaReleaseTasks::SetNextExecAt() { NextExecAt = global::NowUnix() + GetInterval(); }

// The day boundary used by all the daily-limit methods comes from this one call. Using another
// time zone in any of them would make the count and the restart time disagree.
std::int64_t TodayMidnight() { return global::ShanghaiDayStart(global::NowUnix()); }

std::int64_t SecondsSinceMidnight() { return global::NowUnix() - TodayMidnight(); }

// Also true when DayLastTime is 0, which is why the callers below test for a positive value
// separately.
bool MediaReleaseTasks::IsDayCountNext() const { return DayLastTime < TodayMidnight(); }

std::uint32_t MediaReleaseTasks::GetDayCount() const { return DayLastTime > 0 && IsDayCountNext() ? 0 : DayCount; }

void MediaReleaseTasks::AddDayCount() {
  // The count must be taken before DayLastTime is renewed, because GetDayCount() uses the old time
  // to spot a new day. A DayCount of 5 from yesterday gives 0 + 1 = 1; with the two lines swapped
  // it would become 6.
  DayCount = GetDayCount() + 1;
  DayLastTime = global::NowUnix();
}

bool MediaReleaseTasks::IsDayMax() const {
  // A DayMax of 0 means no limit.
  if (DayMax == 0) return false;
  // A count from an earlier day no longer blocks the task, even though DayCount itself still holds
  // the old number.
  if (DayLastTime > 0 && IsDayCountNext()) return false;
  return DayCount >= DayMax;
}

// The comparison is strict. With DayTime 28800, a moment of exactly 08:00:00 is not after it, and
// 08:00:01 is.
bool MediaReleaseTasks::IsAfterDayTime(std::int64_t t) const { return TodayMidnight() + DayTime < t; }

sErr::Status MediaReleaseTasks::SetDayTime(std::string_view text) {
  if (text.empty()) {
    DayTime = 0;
    DayLastTime = 0;
    return sErr::Ok();
  }
  auto seconds = global::His2Seconds(text);
  // Text that cannot be parsed is reported to the caller, and the previous DayTime stays in place.
  if (!seconds) return sErr::Fail(seconds.error());
  DayTime = static_cast<int>(*seconds);
  return sErr::Ok();
}

std::string MediaReleaseTasks::GetDayTime() const { return FormatDayTime(DayTime); }

nlohmann::ordered_json MediaReleaseTasks::ShowMap() const {
  using global::FormatDateTime;
  using global::FormatDateTimeOrEmpty;
  nlohmann::ordered_json m;
  m["ID"] = ID;
  m["Title"] = Title;
  m["UserID"] = UserID;
  m["MediaAccountID"] = MediaAccountID;
  m["MediaType"] = MediaType;
  m["ExecPath"] = ExecPath;
  m["Interval"] = Interval;
  m["IntervalMax"] = IntervalMax;
  m["IntervalNum"] = IntervalNum;
  m["TagsTopicsMin"] = TagsTopicsMin;
  m["TagsTopicsMax"] = TagsTopicsMax;
  m["TagsTopicsReal"] = TagsTopicsReal;
  m["FailResetNum"] = FailResetNum;
  m["IsResetWaitStatus"] = IsResetWaitStatus();
  m["Err"] = Err;
  m["Status"] = Status;
  m["SuccessRemoveFile"] = SuccessRemoveFile;
  m["SuccessRemoveFileDesc"] = Label(IsMap, SuccessRemoveFile);
  m["StatusDesc"] = Label(MediaReleaseTasksStatusMap, Status);
  m["TotalSize"] = FormatMB(TotalSize);
  m["TotalCount"] = TotalCount;
  m["SuccessCount"] = SuccessCount;
  m["ProxyID"] = ProxyID;
  m["FailCount"] = FailCount;
  m["DayTime"] = FormatDayTime(DayTime);
  m["DayMax"] = DayMax;
  // Uses GetDayCount() so that a count left over from an earlier day shows as 0.
  m["DayCount"] = GetDayCount();
  m["ProxyUrl"] = ProxyUrl;
  m["FailItemReset"] = FailItemReset;
  // The account is written even when the relation was not loaded, in which case it shows default
  // values. The proxy below appears only when it has an id.
  m["MediaAccount"] = MediaAccount.ShowMap();
  if (Proxy.ID != 0) m["Proxy"] = Proxy.ShowMap();
  m["StartAt"] = FormatDateTimeOrEmpty(StartAt);
  m["StartExecAt"] = FormatDateTimeOrEmpty(StartExecAt);
  m["EndExecAt"] = FormatDateTimeOrEmpty(EndExecAt);
  m["NextExecAt"] = FormatDateTimeOrEmpty(NextExecAt);
  m["DayLastTime"] = FormatDateTimeOrEmpty(DayLastTime);
  m["CreatedAt"] = FormatDateTimeOrEmpty(CreatedAt);
  m["UpdatedAt"] = FormatDateTimeOrEmpty(UpdatedAt);
  return m;
}

}  // namespace vorelink::model
