/*
 * Turns a folder or a workbook into publishable task items and prepares them for accounts and
 * platforms. A folder scan takes titles, descriptions and tags from file names, pairs videos with
 * cover pictures and makes one image post of each subfolder; a workbook gives the same fields by
 * column title. Both return the whole list or the first error, with no partial result. DivideItems
 * can then split the list among accounts, SetTaskAttr checks an item and ties it to a task, and
 * ToReleaseFile converts it for publishing. GetImportTemplate goes the other way and writes a
 * scanned folder into a sheet that the workbook reader understands.
 */
#include "services/TaskFolderScan.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "global/Files.h"
#include "global/Strings.h"
#include "global/TimeOfDay.h"
#include "media_release/media_release_comm/PlatformInfo.h"

namespace vorelink::services {

namespace fs = std::filesystem;
using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;

namespace {

// Writes a list into one cell; the workbook reader splits such cells at the commas again.
std::string JoinComma(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out;
}

// The first run of decimal digits without its leading zeros; nullopt when there is none.
std::optional<std::string_view> FirstNumber(std::string_view s) {
  auto begin = s.find_first_of("0123456789");
  if (begin == std::string_view::npos) return std::nullopt;
  auto end = s.find_first_not_of("0123456789", begin);
  auto digits = s.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
  auto nonZero = digits.find_first_not_of('0');
  // A run of zeros such as "000" gives an empty view, not nullopt, so it still counts as a number
  // and sorts before 1. The view points into the argument and must not outlive it.
  return nonZero == std::string_view::npos ? std::string_view() : digits.substr(nonZero);
}

// The suffix is compared with its leading dot.
bool IsImageSuffix(std::string_view suffix) { return suffix == ".jpg" || suffix == ".png"; }

}  // namespace

// The letters must match the row keys set in GetImportTemplate. The import looks cells up by title
// instead, so a title changed here must stay the one GetItemsInfoByPathXlsx asks for.
const std::map<std::string, std::string>& ImportTemplateTitles() {
  static const std::map<std::string, std::string> titles = {
      {"A", std::string(kXlsxTitle)},       {"B", std::string(kXlsxTags)},      {"C", std::string(kXlsxFilePath)},
      {"D", std::string(kXlsxDesc)},        {"E", std::string(kXlsxCover)},     {"F", std::string(kXlsxImages)},
      {"G", std::string(kXlsxGoods)},       {"H", std::string(kXlsxCategory)},  {"I", std::string(kXlsxCrontabAt)},
      {"J", std::string(kXlsxBgMusic)},     {"K", std::string(kXlsxMiniProgram)}, {"L", std::string(kXlsxAddr)},
      {"M", std::string(kXlsxGame)},        {"N", std::string(kXlsxTransport)},
  };
  return titles;
}

// Reads "title@description@tags" from a name: "Trip@Our day@sea,sun.mp4" gives title "Trip",
// description "Our day" and tags "sea,sun". A fourth part is ignored. With no "@", the title is
// the text before the first dot, or the whole name when it has none.
void ParseTitle(MediaReleaseTasksItems& item, std::string_view name) {
  auto parts = global::Split(name, "@");
  switch (parts.size()) {
    case 2:
      item.Title = parts[0];
      item.Desc = parts[1];
      break;
    case 3:
    case 4:
      item.Title = parts[0];
      item.Desc = parts[1];
      item.Tags = parts[2];
      break;
    default:
      item.Title = std::string(name.substr(0, name.find('.')));
      break;
  }
  // The extension sticks to the last part of a file name; only that whole suffix is
  // removed, so a tag such as "2024" in "x@y@2024.mp4" keeps its own trailing characters.
  auto suffix = global::GetFileSuffix(name);
  if (!suffix.empty() && item.Tags.ends_with(suffix)) item.Tags.resize(item.Tags.size() - suffix.size());
}

// Gives the image names in their stored order, or an empty list when the item is no image post or
// its "images" value is not an array. With fullPath each name is joined to FilePath, which is the
// folder of an image post.
std::vector<std::string> GetImages(const MediaReleaseTasksItems& item, bool fullPath) {
  std::vector<std::string> out;
  if (!item.IsTypeImage()) return out;
  auto images = item.GetExtendsJson("images");
  if (!images.is_array()) return out;
  for (const auto& v : images) {
    if (!v.is_string() || v.get<std::string>().empty()) continue;
    auto name = v.get<std::string>();
    out.push_back(fullPath ? (fs::path(item.FilePath) / name).string() : name);
  }
  return out;
}

// Tests the item against the limits of the task's platform and returns the first failure; nothing
// is changed.
sErr::Status CheckValid(const MediaReleaseTasksItems& item, const MediaReleaseTasks& task) {
  const auto* row = media_release_comm::PlatformOf(task.MediaType);
  if (row == nullptr) {
    // A type outside the table: only the general limit on title and description.
    media_release_comm::PlatformInfo unknown;
    unknown.type = task.MediaType;
    unknown.combinedMax = 1000;
    return media_release_comm::CheckTextLimits(unknown, item.Title, item.Desc);
  }
  // Refused here rather than at publish time, so the user learns it when creating the task.
  if (item.IsTypeImage()) {
    if (auto st = media_release_comm::CheckImagePost(*row, item.Title); !st) return st;
  }
  return media_release_comm::CheckTextLimits(*row, item.Title, item.Desc);
}

// The check comes first, so a refused item leaves both the item and the task's totals untouched.
// FileSize must be set before the call, as it is added to TotalSize here.
sErr::Status SetTaskAttr(MediaReleaseTasksItems& item, MediaReleaseTasks& task) {
  if (auto st = CheckValid(item, task); !st) return st;
  // An item already tied to this task is checked but not counted again, which makes a repeated
  // call harmless to the totals. The task needs its ID beforehand: with both IDs at 0 nothing
  // would be copied or counted.
  if (item.TasksID != task.ID) {
    item.TasksID = task.ID;
    item.UserID = task.UserID;
    item.TagsTopicsMax = task.TagsTopicsMax;
    item.TagsTopicsMin = task.TagsTopicsMin;
    task.TotalCount += 1;
    task.TotalSize += item.FileSize;
  }
  return sErr::Ok();
}

media_release_comm::ReleaseFile ToReleaseFile(const MediaReleaseTasksItems& item) {
  media_release_comm::ReleaseFile f;
  f.Title = item.Title;
  f.Desc = item.Desc;
  f.Path = item.FilePath;
  f.Cover = item.Cover;
  f.Goods = item.Goods;
  f.BgMusic = item.BgMusic;
  f.CrontabAt = item.CrontabAt;
  f.TagsTopicsMin = item.TagsTopicsMin;
  f.TagsTopicsMax = item.TagsTopicsMax;
  // Splitting is skipped for empty tags, so f.Tags keeps its default.
  if (!item.Tags.empty()) f.Tags = global::Split(item.Tags, ",");
  f.Category = item.GetCategory();
  f.MiniProgram = item.GetMiniProgram();
  f.Addr = item.GetAddr();
  f.Game = item.GetGame();
  f.IsTransport = item.IsIsTransport();
  if (item.IsTypeImage()) {
    f.Type = 1;
    // Publishing gets full paths here, whereas the item stores bare names.
    f.Images = GetImages(item, true);
  }
  return f;
}

// Orders names by their first number, so "2.mp4" comes before "10.mp4", and names with a number
// come before those without. Ties fall back to plain text order, which keeps the ordering
// consistent for std::sort.
bool TaskNameLess(std::string_view a, std::string_view b) {
  auto na = FirstNumber(a);
  auto nb = FirstNumber(b);
  if (na && nb) {
    // With leading zeros gone, the shorter run is the smaller number and equal lengths compare as
    // text. No conversion is made, so a very long run of digits cannot overflow.
    if (na->size() != nb->size()) return na->size() < nb->size();
    if (*na != *nb) return *na < *nb;
    return a < b;
  }
  if (na.has_value() != nb.has_value()) return na.has_value();
  return a < b;
}

// Builds one image post from the .jpg and .png files directly inside the folder; other files and
// nested folders are passed over. A folder without such files still gives an item, with no images
// and size 0.
sErr::Result<MediaReleaseTasksItems> GetItemInfoImagesByPathDir(const std::string& dir) {
  if (!global::IsDir(dir)) return sErr::Fail("不是一个有效的路径");
  MediaReleaseTasksItems item;
  item.ItemType = 1;
  item.FilePath = dir;
  ParseTitle(item, fs::path(dir).filename().string());
  std::vector<std::string> names;
  std::int64_t size = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    auto name = it->path().filename().string();
    if (!IsImageSuffix(global::GetFileSuffix(name))) continue;
    auto bytes = it->file_size(typeEc);
    if (typeEc) return sErr::Fail(sErr::NewFmt("{}: {}", it->path().string(), typeEc.message()));
    size += static_cast<std::int64_t>(bytes);
    names.push_back(std::move(name));
  }
  // The loop also ends when reading the folder fails, so the error must be tested here or a
  // half-read folder would pass as complete.
  if (ec) return sErr::Fail(sErr::NewFmt("{}: {}", dir, ec.message()));
  // The file system lists files in no fixed order; sorting gives the images a numbered sequence.
  std::sort(names.begin(), names.end(), TaskNameLess);
  item.SetImages(names);
  item.FileSize = size;
  return item;
}

sErr::Result<TaskItems> GetItemsInfoByPathDir(const std::string& root) {
  if (!global::IsDir(root)) return sErr::Fail("不是一个有效的路径");
  struct Entry {
    std::string name;
    fs::directory_entry entry;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back({it->path().filename().string(), *it});
  }
  if (ec) return sErr::Fail(sErr::NewFmt("{}: {}", root, ec.message()));
  // Plain name order, the same comparison that the binary search in listed uses; sorting by
  // TaskNameLess here would break the cover lookup.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // Covers are looked up in the listing already read instead of asking the file system
  // once more per video: large folders are the normal case.
  auto listed = [&](const std::string& name) {
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const Entry& e, const std::string& n) { return e.name < n; });
    std::error_code typeEc;
    return it != entries.end() && it->name == name && !it->entry.is_directory(typeEc);
  };

  TaskItems items;
  items.reserve(entries.size());
  for (const auto& [name, entry] : entries) {
    std::error_code typeEc;
    if (entry.is_directory(typeEc)) {
      auto item = GetItemInfoImagesByPathDir(entry.path().string());
      if (!item) return sErr::Fail(item.error());
      items.push_back(std::move(*item));
      continue;
    }
    if (!entry.is_regular_file(typeEc)) continue;
    auto suffix = global::GetFileSuffix(name);
    // Pictures at the top level are not items of their own; they serve only as covers for files
    // with the same stem.
    if (IsImageSuffix(suffix)) continue;
    MediaReleaseTasksItems item;
    item.FilePath = entry.path().string();
    ParseTitle(item, name);
    std::string stem = name.substr(0, name.size() - suffix.size());
    // For "clip.mp4" this looks for "clip.jpg" and then "clip.png"; the first one found wins, and
    // without either the cover stays unset. A folder of that name does not count.
    for (const char* ext : {".jpg", ".png"}) {
      if (listed(stem + ext)) {
        item.Cover = (fs::path(root) / (stem + ext)).string();
        break;
      }
    }
    auto size = entry.file_size(typeEc);
    if (typeEc) return sErr::Fail(sErr::NewFmt("{}: {}", item.FilePath, typeEc.message()));
    item.FileSize = static_cast<std::int64_t>(size);
    items.push_back(std::move(item));
  }
  // The listing order served the cover search; the result is put in numeric title order. Items
  // with equal titles may come in either order.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return TaskNameLess(a.Title, b.Title); });
  return items;
}

// Reads one item per filled record. An unknown size, a bad time or an unreadable image fails the
// whole import.
sErr::Result<TaskItems> GetItemsInfoByPathXlsx(const std::string& path) {
  auto rows = global::ParseXLSX(path);
  if (!rows) return sErr::Fail(rows.error());
  auto cell = [](const global::XlsxRecord& row, std::string_view header) {
    auto it = row.find(std::string(header));
    // A missing column reads like an empty cell, so a sheet may leave out optional columns.
    return it == row.end() ? std::string() : it->second;
  };
  TaskItems items;
  int rowNumber = 0;
  for (const auto& row : *rows) {
    // Counted before the blank test, so blank records keep their place in the number shown in the
    // error.
    ++rowNumber;
    // Rows left blank (often formatted but empty at the end of a sheet) are not items.
    if (std::all_of(row.begin(), row.end(), [](const auto& kv) { return kv.second.empty(); })) continue;

    MediaReleaseTasksItems item;
    item.FilePath = cell(row, kXlsxFilePath);
    auto size = global::GetFileSize(item.FilePath);
    if (!size) return sErr::Fail(size.error());
    item.FileSize = *size;

    auto crontab = cell(row, kXlsxCrontabAt);
    if (!crontab.empty()) {
      auto at = global::Str2Time(kTaskTimeLayout, crontab);
      if (!at) return sErr::Fail(sErr::NewFmt("第{}行 无效的定时发布格式：{}", rowNumber, crontab));
      item.CrontabAt = *at;
    }

    item.Title = cell(row, kXlsxTitle);
    item.Desc = cell(row, kXlsxDesc);
    item.Tags = cell(row, kXlsxTags);
    item.Cover = cell(row, kXlsxCover);
    item.Goods = cell(row, kXlsxGoods);
    item.BgMusic = cell(row, kXlsxBgMusic);
    item.SetMiniProgram(cell(row, kXlsxMiniProgram));
    item.SetAddr(cell(row, kXlsxAddr));
    item.SetGame(cell(row, kXlsxGame));

    auto images = cell(row, kXlsxImages);
    if (!images.empty()) {
      // A filled images cell is what makes the row an image post; its file path is then the folder
      // that the names are relative to.
      item.ItemType = 1;
      auto names = global::SplitNonEmpty(images, ",");
      // The order typed in the cell is not kept: "10.jpg,2.jpg" becomes 2.jpg, 10.jpg.
      std::sort(names.begin(), names.end(), TaskNameLess);
      item.SetImages(names);
      for (const auto& name : names) {
        auto imageSize = global::GetFileSize((fs::path(item.FilePath) / name).string());
        if (!imageSize) return sErr::Fail(sErr::Join(sErr::New("图片集合错误"), imageSize.error()));
        item.FileSize += *imageSize;
      }
    }
    auto category = cell(row, kXlsxCategory);
    if (!category.empty()) item.SetCategory(global::SplitNonEmpty(category, ","));
    // Only this exact text sets the flag; the template's own "原创" and an empty cell leave it at
    // its default.
    if (cell(row, kXlsxTransport) == "转载") item.IsTransport = 1;
    items.push_back(std::move(item));
  }
  return items;
}

// Whatever is not a folder, a missing path included, goes to the workbook reader.
sErr::Result<TaskItems> GetByScanExecPath(const std::string& execPath) {
  if (global::IsDir(execPath)) return GetItemsInfoByPathDir(execPath);
  return GetItemsInfoByPathXlsx(execPath);
}

// Splits the items into one consecutive run per account, keeping their order. It fails when there
// are fewer items than accounts, so no group is ever empty.
sErr::Result<std::vector<TaskItems>> DivideItems(TaskItems items, std::size_t accounts) {
  std::size_t n = items.size();
  std::size_t groups = std::min(n, accounts);
  // Zero accounts must be refused here, before the division by groups below.
  if (accounts == 0 || groups < accounts) return sErr::Fail("任务数太少，无法被均分到每个账号");
  std::vector<TaskItems> out(groups);
  std::size_t next = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    // The first n % groups groups take one item more: 7 items for 3 accounts give 3, 2 and 2.
    std::size_t count = n / groups + (g < n % groups ? 1 : 0);
    for (std::size_t k = 0; k < count; ++k) out[g].push_back(std::move(items[next++]));
  }
  return out;
}

// The time is checked before the folder is read, so a bad one fails without a scan. An empty path
// gives a sheet with titles and no rows.
sErr::Result<global::XlsxWorkbook> GetImportTemplate(const std::string& path, const std::string& crontabAt) {
  if (!crontabAt.empty()) {
    if (auto at = global::Str2Time(kTaskTimeLayout, crontabAt); !at) {
      return sErr::Fail(sErr::NewFmt("无效的时间格式：{}", at.error()));
    }
  }
  std::vector<global::XlsxRow> rows;
  if (!path.empty()) {
    auto items = GetItemsInfoByPathDir(path);
    if (!items) return sErr::Fail(items.error());
    rows.reserve(items->size());
    for (const auto& item : *items) {
      global::XlsxRow row;
      row["A"] = item.Title;
      row["B"] = item.Tags;
      row["C"] = item.FilePath;
      row["D"] = item.Desc;
      row["E"] = item.Cover;
      // Bare names, because the import joins them to the path in column C.
      row["F"] = JoinComma(GetImages(item, false));
      row["G"] = item.Goods;
      row["H"] = JoinComma(item.GetCategory());
      // Each row gets the same time text as passed in; when empty, the import leaves the item's
      // time unset.
      row["I"] = crontabAt;
      row["J"] = item.BgMusic;
      row["K"] = item.GetMiniProgram();
      row["L"] = item.GetAddr();
      row["M"] = item.GetGame();
      row["N"] = std::string("原创");
      rows.push_back(std::move(row));
    }
  }
  return global::GenerateXLSX(ImportTemplateTitles(), std::move(rows));
}

}  // namespace vorelink::services
