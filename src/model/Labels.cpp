/*
 * Holds the code-to-text tables and the small formatters used by the show maps of the records.
 * Unknown codes give an empty text, not an error.
 */
#include "model/Labels.h"

#include <fmt/format.h>

namespace vorelink::model {

const LabelMap MediaReleaseTasksStatusMap = {
    {0, "待执行"}, {1, "进行中"}, {2, "已完成"}, {3, "已暂停"}, {4, "系统暂停"}};
const LabelMap MediaReleaseTasksItemsStatusMap = {{0, "待执行"}, {1, "执行中"}, {2, "成功"}, {3, "失败"}};
const LabelMap MediaReleaseTasksItemsTypeMap = {{0, "视频"}, {1, "文图"}};
const LabelMap MediaPhotoClear_StatusMap = {{0, "-"}, {1, "清理中"}};
const LabelMap ProxyPTypeMap = {{1, "http"}};
const LabelMap IsMap = {{1, "是"}, {0, "否"}};
const LabelMap SexDescMap = {{1, "男"}, {2, "女"}, {0, "未知"}};

std::string Label(const LabelMap& map, std::int64_t code) {
  auto it = map.find(static_cast<int>(code));
  // Comparing with the uncast code rejects values that were cut down to int: 4294967296 becomes 0
  // and would otherwise match the entry for 0.
  return it != map.end() && it->first == code ? it->second : std::string();
}

bool HasLabel(const LabelMap& map, std::int64_t code) {
  auto it = map.find(static_cast<int>(code));
  return it != map.end() && it->first == code;
}

std::string FormatMB(std::int64_t bytes) {
  // Dividing as double keeps the fraction, so 1572864 bytes give "1.50MB".
  return fmt::format("{:.2f}MB", static_cast<double>(bytes) / 1024.0 / 1024.0);
}

std::string FormatDayTime(std::int64_t seconds) {
  if (seconds == 0) return {};
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

}  // namespace vorelink::model
