/*
 * Declares the release task record, its status codes and the rules for scheduling it. The stored
 * fields match the table columns, while the relations stay at their defaults until a caller loads
 * them. Small predicates answer questions about status and counters. Changes of status are meant
 * to pass through SetStatus(), which checks them and sets the execution times.
 */
#pragma once
// A release task (table "media_release_tasks") and its status rules.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/MediaAccount.h"
#include "model/MediaReleaseTasksItems.h"
#include "model/Proxy.h"
#include "model/User.h"
#include "model/mField/Fields.h"
#include "orm/Schema.h"
#include "sErr/SErr.h"

namespace vorelink::model {

// These numbers are stored in the status column and are the keys of MediaReleaseTasksStatusMap.
// The predicates of the task compare with the plain numbers, so a changed value here must be
// carried over there as well.
enum MediaReleaseTasksStatus : std::uint8_t {
  kTaskStatusWait = 0,
  kTaskStatusIng = 1,
  kTaskStatusComplete = 2,
  kTaskStatusUserStop = 3,
  kTaskStatusSysStop = 4,
};

// Local midnight of the day the process clock is in, and the seconds since then.
std::int64_t TodayMidnight();
std::int64_t SecondsSinceMidnight();

struct MediaReleaseTasks : mField::FieldsPk, mField::FieldsTimeUnixModel {
  std::string Title;
  std::uint64_t UserID = 0;
  std::uint64_t MediaAccountID = 0;
  std::string MediaType;
  std::string ExecPath;
  std::uint8_t Status = 0;
  std::int64_t StartAt = 0;
  std::int64_t StartExecAt = 0;
  std::int64_t EndExecAt = 0;
  std::int64_t NextExecAt = 0;
  std::uint32_t TotalCount = 0;
  std::uint32_t SuccessCount = 0;
  std::uint32_t FailCount = 0;
  std::int64_t TotalSize = 0;
  // Interval and IntervalMax bound the random pause in seconds; GetInterval() accepts them in
  // either order.
  std::uint32_t Interval = 0;
  std::uint32_t IntervalMax = 0;
  std::uint32_t IntervalNum = 0;
  std::uint32_t TagsTopicsMin = 0;
  std::uint32_t TagsTopicsMax = 0;
  std::uint32_t TagsTopicsReal = 0;
  std::uint8_t SuccessRemoveFile = 0;
  std::uint32_t FailResetNum = 0;
  std::string Err;
  std::uint32_t DayMax = 0;
  int DayTime = 0;  // seconds after midnight
  // Valid only for the day of DayLastTime. Read it through GetDayCount(), which gives 0 once that
  // day is over.
  std::uint32_t DayCount = 0;
  std::int64_t DayLastTime = 0;
  std::string ProxyUrl;
  std::uint64_t ProxyID = 0;
  std::uint8_t FailItemReset = 0;

  // Relations: not stored, loaded on request.
  model::User User;
  model::MediaAccount MediaAccount;
  model::Proxy Proxy;
  std::vector<MediaReleaseTasksItems> TaskItems;

  static constexpr std::string_view TableName() { return "media_release_tasks"; }
  static const orm::TableSchema<MediaReleaseTasks>& Schema();
  nlohmann::ordered_json ShowMap() const;

  bool IsStatusWait() const { return Status == 0; }
  bool IsStatusIng() const { return Status == 1; }
  bool IsStatusComplete() const { return Status == 2; }
  bool IsStatusUserStop() const { return Status == 3; }
  bool IsStatusSysStop() const { return Status == 4; }
  bool IsStatusStop() const { return Status == 3 || Status == 4; }
  // Stricter than IsNotRelease(), which looks only at the counters and can also hold for a running
  // or stopped task.
  bool IsNotRun() const { return Status == 0 && FailCount == 0 && SuccessCount == 0; }
  bool IsNotRelease() const { return SuccessCount + FailCount == 0; }
  bool IsResetWaitStatus() const;
  bool IsAllowUpdate() const;
  bool IsFailItemReset() const { return FailItemReset == 1; }
  bool IsSuccessRemoveFile() const { return SuccessRemoveFile == 1; }
  // ExecPath is an existing folder, or longer than 4 characters and ending in ".xlsx".
  bool CheckExecPath() const;

  sErr::Status SetStatus(int status);
  void SetErr(const sErr::SErr& err);

  // Scheduling.
  std::int64_t GetInterval() const;
  void SetNextExecAt();
  bool IsDayCountNext() const;
  std::uint32_t GetDayCount() const;
  void AddDayCount();
  bool IsDayMax() const;
  bool IsAfterDayTime(std::int64_t t) const;
  // The exact negation of IsAfterDayTime(), so a time equal to the day time counts as before.
  bool IsBeforeDayTime(std::int64_t t) const { return !IsAfterDayTime(t); }
  // "hh:mm:ss" to seconds after midnight; "" clears DayTime and DayLastTime.
  sErr::Status SetDayTime(std::string_view text);
  std::string GetDayTime() const;
  void SetDayLastTime(std::int64_t t) { DayLastTime = t; }
  // Judges by the counters and ignores Status. A task with TotalCount 0 counts as complete.
  bool IsRealComplete() const { return TotalCount <= SuccessCount + FailCount; }
  // Allows a retry while FailResetNum is 0, 1 or 2, which limits a task to three retries if each
  // one adds 1.
  bool CanRestFail() const { return Status == 2 && FailCount > 0 && FailResetNum < 3; }
};

}  // namespace vorelink::model
