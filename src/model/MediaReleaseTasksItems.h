#pragma once
// One file or image post of a release task (table "media_release_tasks_items").
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/mField/Fields.h"
#include "orm/Schema.h"
#include "sErr/SErr.h"

namespace vorelink::model {

enum MediaReleaseTasksItemsStatus : std::uint8_t {
  kItemStatusWait = 0,
  kItemStatusIng = 1,
  kItemStatusSuccess = 2,
  kItemStatusFail = 3,
};

struct MediaReleaseTasksItems : mField::FieldsPk, mField::FieldsExtendsJsonType, mField::FieldsTimeUnixModel {
  std::uint64_t UserID = 0;
  std::uint64_t TasksID = 0;
  std::string FilePath;
  std::int64_t FileSize = 0;
  std::uint8_t ItemType = 0;  // 0 video, 1 image post
  std::string Title;
  std::string Desc;
  std::string Cover;
  std::string Goods;
  std::string Tags;  // ASCII-comma separated
  std::uint8_t Status = 0;
  std::string Err;
  std::uint32_t TagsTopicsMin = 0;
  std::uint32_t TagsTopicsMax = 0;
  std::uint32_t TagsTopicsReal = 0;
  std::int64_t StartAt = 0;
  std::int64_t EndAt = 0;
  std::int64_t CrontabAt = 0;
  std::string BgMusic;
  std::uint8_t IsTransport = 0;
  std::string PublishID;

  static constexpr std::string_view TableName() { return "media_release_tasks_items"; }
  static const orm::TableSchema<MediaReleaseTasksItems>& Schema();
  nlohmann::ordered_json ShowMap() const;

  bool IsStatusWait() const { return Status == 0; }
  bool IsStatusIng() const { return Status == 1; }
  bool IsStatusSuccess() const { return Status == 2; }
  bool IsStatusFail() const { return Status == 3; }
  bool IsTypeVideo() const { return ItemType == 0; }
  bool IsTypeImage() const { return ItemType == 1; }
  bool IsIsTransport() const { return IsTransport == 1; }
  bool IsAllowUpdate() const { return Status == 0 || Status == 3; }
  // The calendar day of EndAt is later than that of StartAt.
  bool IsRunOverDay() const;

  void SetWait();
  void SetSuccess();
  void SetErr(const sErr::SErr& err);

  nlohmann::json GetParams() const;
  nlohmann::json GetParamsToMap() const;  // always an object
  // A null value removes the key from the map taken and leaves "Params" as it was.
  void SetParams(const std::string& key, const nlohmann::json& value);
  std::string GetAddr() const;
  void SetAddr(const std::string& text);
  std::string GetMiniProgram() const;
  void SetMiniProgram(const std::string& text);
  std::string GetGame() const;
  void SetGame(const std::string& text);
  void SetCategory(const std::vector<std::string>& names);
  std::vector<std::string> GetCategory() const;  // empty entries skipped
  void SetImages(const std::vector<std::string>& paths);
};

// Counts of a task's items by status.
struct MediaReleaseTasksItemsExecCount {
  std::uint32_t Total = 0;
  std::uint32_t Wait = 0;
  std::uint32_t Ing = 0;
  std::uint32_t Success = 0;
  std::uint32_t Fail = 0;
  std::int64_t Size = 0;
};

}  // namespace vorelink::model
