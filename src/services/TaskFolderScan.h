#pragma once
// Turning an execution path (a folder or an import spreadsheet) into release items, the
// per-platform limits of an item, the division of items among accounts, the import
// template and the item -> ReleaseFile conversion. Pure: no database, no logging, so the
// task services and the benchmark share it and it is cheap to test.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "global/Xlsx.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "model/MediaReleaseTasks.h"
#include "model/MediaReleaseTasksItems.h"
#include "sErr/SErr.h"

namespace vorelink::services {

using TaskItems = std::vector<model::MediaReleaseTasksItems>;

// The layout of every date-time text of the task forms and the spreadsheet.
inline constexpr std::string_view kTaskTimeLayout = "2006-01-02 15:04:05";

// Import spreadsheet headers.
inline constexpr std::string_view kXlsxFilePath = "文件路径";
inline constexpr std::string_view kXlsxTitle = "标题";
inline constexpr std::string_view kXlsxDesc = "描述";
inline constexpr std::string_view kXlsxTags = "标签";
inline constexpr std::string_view kXlsxCover = "封面路径";
inline constexpr std::string_view kXlsxGoods = "关联商品";
inline constexpr std::string_view kXlsxBgMusic = "图文音乐";
inline constexpr std::string_view kXlsxCrontabAt = "定时发布";
inline constexpr std::string_view kXlsxMiniProgram = "小程序";
inline constexpr std::string_view kXlsxAddr = "位置";
inline constexpr std::string_view kXlsxGame = "游戏手柄";
inline constexpr std::string_view kXlsxImages = "图片集合";
inline constexpr std::string_view kXlsxCategory = "分区分类";
inline constexpr std::string_view kXlsxTransport = "原创/转载";

// Column letter -> header of the import template (A to N).
const std::map<std::string, std::string>& ImportTemplateTitles();

// Title, description and tags from a video file name or an image-folder name split at "@".
void ParseTitle(model::MediaReleaseTasksItems& item, std::string_view name);

// The image names of an image item; with fullPath each joined to FilePath. Empty for a video.
std::vector<std::string> GetImages(const model::MediaReleaseTasksItems& item, bool fullPath);

// The limits of the task's platform on title and description; an image post for a
// platform that takes only videos is refused.
sErr::Status CheckValid(const model::MediaReleaseTasksItems& item, const model::MediaReleaseTasks& task);

// CheckValid, then binds the item to the task and counts it into the task's totals.
sErr::Status SetTaskAttr(model::MediaReleaseTasksItems& item, model::MediaReleaseTasks& task);

media_release_comm::ReleaseFile ToReleaseFile(const model::MediaReleaseTasksItems& item);

// The order of scanned names: by the first run of digits as a number when both names have
// one, else digit-bearing names first; ties by bytes. A strict order, so sorting is safe.
bool TaskNameLess(std::string_view a, std::string_view b);

// One item per video file and per sub-folder (image set) of `root`, sorted by TaskNameLess
// on their titles.
sErr::Result<TaskItems> GetItemsInfoByPathDir(const std::string& root);
// The image-set item of one folder.
sErr::Result<model::MediaReleaseTasksItems> GetItemInfoImagesByPathDir(const std::string& dir);
// One item per data row of an import spreadsheet.
sErr::Result<TaskItems> GetItemsInfoByPathXlsx(const std::string& path);
// A folder is scanned, anything else read as a spreadsheet.
sErr::Result<TaskItems> GetByScanExecPath(const std::string& execPath);

// Splits items in scan order into one consecutive group per account: the first
// n mod c groups get one item more. Fewer items than accounts is an error.
sErr::Result<std::vector<TaskItems>> DivideItems(TaskItems items, std::size_t accounts);

// The import template: rows of the scanned folder `path` (none when empty), each with
// `crontabAt` as its scheduled time (checked to be a date-time when not empty).
sErr::Result<global::XlsxWorkbook> GetImportTemplate(const std::string& path, const std::string& crontabAt);

}  // namespace vorelink::services
