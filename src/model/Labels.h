#pragma once
// Label tables: status codes to the Chinese texts the console shows. A code missing from a
// table has an empty label (Label()).
#include <cstdint>
#include <map>
#include <string>

namespace vorelink::model {

using LabelMap = std::map<int, std::string>;

extern const LabelMap MediaReleaseTasksStatusMap;       // 0..4
extern const LabelMap MediaReleaseTasksItemsStatusMap;  // 0..3
extern const LabelMap MediaReleaseTasksItemsTypeMap;    // 0 视频, 1 文图
extern const LabelMap MediaPhotoClear_StatusMap;        // 0 "-", 1 清理中
extern const LabelMap ProxyPTypeMap;                    // 1 http
extern const LabelMap IsMap;                            // 1 是, 0 否
extern const LabelMap SexDescMap;                       // 1 男, 2 女, 0 未知

std::string Label(const LabelMap& map, std::int64_t code);
bool HasLabel(const LabelMap& map, std::int64_t code);

// "%.2fMB" of bytes / 1024 / 1024.
std::string FormatMB(std::int64_t bytes);
// Seconds after midnight as "hh:mm:ss"; "" for 0.
std::string FormatDayTime(std::int64_t seconds);

}  // namespace vorelink::model
