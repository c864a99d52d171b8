// Folder scan, spreadsheet import, platform limits, division and the import template.
#include "services/TaskFolderScan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "global/TempDir.h"
#include "global/TimeOfDay.h"

namespace vorelink::services {
namespace {

namespace fs = std::filesystem;
using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;
using testing::TempDir;

// Only the name and the byte count matter to these tests, so the content is filler. The stream is
// a temporary that closes at the end of the statement, so the full size is on disk before a scan
// starts.
void WriteFile(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

std::vector<std::string> Titles(const TaskItems& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.Title);
  return out;
}

TEST(TaskFolderScan, FolderGivesVideosAndImageSetsInNumericOrder) {
  TempDir dir;
  WriteFile(dir.path() / "10.mp4", 10);
  WriteFile(dir.path() / "2.mp4", 2);
  WriteFile(dir.path() / "1.mp4", 1);
  WriteFile(dir.path() / "clip.mp4", 5);
  WriteFile(dir.path() / "clip.jpg", 3);   // cover, not an item
  WriteFile(dir.path() / "2.png", 3);      // cover of 2.mp4 (no .jpg beside it)
  WriteFile(dir.path() / "album@text" / "2.png", 20);
  WriteFile(dir.path() / "album@text" / "1.jpg", 10);
  WriteFile(dir.path() / "album@text" / "notes.txt", 99);          // not an image
  WriteFile(dir.path() / "album@text" / "deeper" / "3.jpg", 99);   // sub-sub-folder ignored

  // The files are written out of order on purpose. Numbers compare by value, so 2 comes before 10,
  // and the names without digits follow in byte order. The two covers, the text file and the
  // nested folder add no items.
  auto items = GetItemsInfoByPathDir(dir.path().string());
  ASSERT_TRUE(items) << items.error().Error();
  ASSERT_EQ(Titles(*items), (std::vector<std::string>{"1", "2", "10", "album", "clip"}));

  // A cover is an image with the same stem as the video, and a .png serves when there is no .jpg.
  // 1.mp4 has neither, so its cover stays empty instead of causing an error.
  const auto& two = (*items)[1];
  EXPECT_EQ(two.Cover, (dir.path() / "2.png").string());
  EXPECT_EQ(two.FileSize, 2);
  EXPECT_EQ((*items)[0].Cover, "");

  const auto& clip = (*items)[4];
  EXPECT_TRUE(clip.IsTypeVideo());
  EXPECT_EQ(clip.FilePath, (dir.path() / "clip.mp4").string());
  EXPECT_EQ(clip.Cover, (dir.path() / "clip.jpg").string());

  // The folder name splits at the @ into title and description, while FilePath keeps the full
  // name. The size is 10 + 20 = 30; counting notes.txt or the nested picture would add 99 each.
  const auto& album = (*items)[3];
  EXPECT_TRUE(album.IsTypeImage());
  EXPECT_EQ(album.Desc, "text");
  EXPECT_EQ(album.FilePath, (dir.path() / "album@text").string());
  EXPECT_EQ(album.FileSize, 30);
  // The flag chooses between bare names and full paths. Both forms are sorted by name, although
  // 2.png was written first.
  EXPECT_EQ(GetImages(album, false), (std::vector<std::string>{"1.jpg", "2.png"}));
  EXPECT_EQ(GetImages(album, true), (std::vector<std::string>{(dir.path() / "album@text" / "1.jpg").string(),
                                                               (dir.path() / "album@text" / "2.png").string()}));
  EXPECT_TRUE(GetImages(clip, true).empty());
}

TEST(TaskFolderScan, NotAFolderIsRefused) {
  TempDir dir;
  WriteFile(dir.path() / "a.mp4", 1);
  // An existing file and a missing path get the same answer, and the image-set reader refuses both
  // as well.
  for (const auto& p : {dir / "a.mp4", dir / "missing"}) {
    auto items = GetItemsInfoByPathDir(p);
    ASSERT_FALSE(items) << p;
    EXPECT_EQ(items.error().Error(), "不是一个有效的路径");
    EXPECT_FALSE(GetItemInfoImagesByPathDir(p));
  }
}

TEST(TaskFolderScan, ParseTitleSplitsAtAt) {
  struct Case {
    const char* name;
    const char* title;
    const char* desc;
    const char* tags;
  };
  // The number of @ signs decides the split. With one, the description keeps its extension; with
  // two, the extension is cut from the tags; with three, the last part is dropped; with four, the
  // name is not split and becomes the title. Without any @, the title ends at the first dot, so
  // "plain.name.mp4" gives "plain".
  const Case cases[] = {
      {"x@y.mp4", "x", "y.mp4", ""},
      {"x@y@a,b.mp4", "x", "y", "a,b"},
      {"x@y@a,b@z.mp4", "x", "y", "a,b"},
      {"x@y@2024.mp4", "x", "y", "2024"},  // only the extension itself is cut from the tags
      {"x@y@mp.mp4", "x", "y", "mp"},
      {"plain.name.mp4", "plain", "", ""},
      {"a@b@c@d@e.mp4", "a@b@c@d@e", "", ""},
      {"album@text", "album", "text", ""},
      {"album", "album", "", ""},
  };
  for (const auto& c : cases) {
    // A new item for each name means that a part the name lacks must read as empty, not as a
    // leftover from the case before.
    MediaReleaseTasksItems item;
    ParseTitle(item, c.name);
    EXPECT_EQ(item.Title, c.title) << c.name;
    EXPECT_EQ(item.Desc, c.desc) << c.name;
    EXPECT_EQ(item.Tags, c.tags) << c.name;
  }
}

TEST(TaskFolderScan, NameOrderIsStrictAndNumeric) {
  // Mixed names that a plain "numbers when both have them, else bytes" rule orders in a
  // cycle (b1 < a2 < ab < b1); the order must still be a consistent one.
  std::vector<std::string> names = {"ab", "a2", "b1", "99999999999999999999999", "100000000000000000000000", "c",
                                    "a02", "1"};
  // std::sort has undefined behaviour when the comparison is not a strict weak ordering, so a
  // cycle here is worse than a wrong order. Names with a number come first, by value, and equal
  // values fall back to bytes, which puts "a02" before "a2". The two long numbers do not fit in 64
  // bits, so they must be compared without overflowing.
  std::sort(names.begin(), names.end(), TaskNameLess);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "b1", "a02", "a2", "99999999999999999999999",
                                              "100000000000000000000000", "ab", "c"}));
}

// Writes a spreadsheet whose header order differs from the template's.
std::string WriteSheet(const TempDir& dir, std::vector<global::XlsxRow> rows) {
  // Rows passed in by the tests use these same column letters as keys, so each cell lands under
  // its header. The importer has to find columns by header text, because their position differs
  // from the template.
  std::map<std::string, std::string> titles = {
      {"A", "文件路径"}, {"B", "标题"}, {"C", "定时发布"}, {"D", "图片集合"}, {"E", "原创/转载"},
      {"F", "分区分类"}, {"G", "位置"}, {"H", "描述"},     {"I", "标签"},
  };
  auto book = global::GenerateXLSX(titles, std::move(rows));
  // gtest's ASSERT macros return without a value and so cannot be used in a function that returns
  // a string. EXPECT records the failure and carries on.
  EXPECT_TRUE(book);
  auto path = dir / "import.xlsx";
  EXPECT_TRUE(book->SaveAs(path));
  return path;
}

TEST(TaskFolderScan, SpreadsheetRowsBecomeItems) {
  TempDir dir;
  WriteFile(dir.path() / "v.mp4", 7);
  WriteFile(dir.path() / "set" / "b.png", 4);
  WriteFile(dir.path() / "set" / "a.jpg", 5);
  auto path = WriteSheet(dir, {
                                  {{"A", dir / "v.mp4"},
                                   {"B", std::string("视频")},
                                   {"C", std::string("2030-01-02 03:04:05")},
                                   {"E", std::string("转载")},
                                   {"F", std::string("游戏,,单机")},
                                   {"H", std::string("说明")},
                                   {"I", std::string("a,b")}},
                                  {{"A", dir / "set"}, {"B", std::string("图集")}, {"D", std::string("b.png,a.jpg")},
                                   {"E", std::string("转载 ")}, {"G", std::string("北京")}},
                                  {},  // a blank row is not an item
                              });
  auto items = GetItemsInfoByPathXlsx(path);
  ASSERT_TRUE(items) << items.error().Error();
  ASSERT_EQ(items->size(), 2u);

  const auto& video = (*items)[0];
  EXPECT_EQ(video.FilePath, dir / "v.mp4");
  EXPECT_EQ(video.FileSize, 7);
  EXPECT_EQ(video.Title, "视频");
  EXPECT_EQ(video.Desc, "说明");
  EXPECT_EQ(video.Tags, "a,b");
  // The expected time goes through Str2Time with the same layout constant, so no number that
  // depends on a time zone is written here.
  EXPECT_EQ(video.CrontabAt, *global::Str2Time(kTaskTimeLayout, "2030-01-02 03:04:05"));
  EXPECT_EQ(video.IsTransport, 1);
  // The cell holds "游戏,,单机"; the empty part between the commas is dropped, leaving two categories.
  EXPECT_EQ(video.GetCategory(), (std::vector<std::string>{"游戏", "单机"}));
  EXPECT_TRUE(video.IsTypeVideo());
  // The parameters exist even when their cells are empty.
  auto params = video.GetParamsToMap();
  EXPECT_TRUE(params.contains("MiniProgram") && params.contains("Addr") && params.contains("Game"));

  const auto& set = (*items)[1];
  EXPECT_TRUE(set.IsTypeImage());
  EXPECT_EQ(set.IsTransport, 0);  // "转载 " is not exactly "转载"
  // The two listed pictures add up to 4 + 5 = 9 bytes.
  EXPECT_EQ(set.FileSize, 9);
  EXPECT_EQ(set.GetAddr(), "北京");
  // A row without a schedule cell gets 0 and is not an error.
  EXPECT_EQ(set.CrontabAt, 0);
  // The cell lists b.png first, but the names come back sorted.
  EXPECT_EQ(GetImages(set, false), (std::vector<std::string>{"a.jpg", "b.png"}));

  // This entry point is not told what kind of source it gets, and must still find the same two
  // items in the spreadsheet.
  auto scanned = GetByScanExecPath(path);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->size(), 2u);
}

TEST(TaskFolderScan, SpreadsheetRowErrors) {
  TempDir dir;
  WriteFile(dir.path() / "v.mp4", 7);
  WriteFile(dir.path() / "set" / "a.jpg", 5);
  struct Case {
    global::XlsxRow second;  // the first row is always valid
    std::string message;     // expected start of the error
  };
  // Row numbers in messages count data rows only: the bad date sits on the third line of the
  // sheet, below the header and the valid row, and is reported as row 2. The missing file has no
  // fixed wording to compare, so its expected start is empty.
  const Case cases[] = {
      {{{"A", dir / "v.mp4"}, {"C", std::string("2030/01/02 03:04:05")}}, "第2行 无效的定时发布格式：2030/01/02 03:04:05"},
      {{{"A", dir / "set"}, {"D", std::string("a.jpg,gone.jpg")}}, "图片集合错误\n"},
      {{{"A", dir / "missing.mp4"}, {"B", std::string("t")}}, ""},
  };
  for (const auto& c : cases) {
    // The valid first row shows that one bad row fails the whole import instead of returning a
    // shorter list.
    auto path = WriteSheet(dir, {{{"A", dir / "v.mp4"}}, c.second});
    auto items = GetItemsInfoByPathXlsx(path);
    ASSERT_FALSE(items) << c.message;
    EXPECT_TRUE(items.error().Error().starts_with(c.message)) << items.error().Error();
    // Every string starts with an empty one, so for this case the check above proves nothing and
    // the file name is looked for instead.
    if (c.message.empty()) {
      EXPECT_NE(items.error().Error().find("missing.mp4"), std::string::npos);
    }
  }
  EXPECT_FALSE(GetItemsInfoByPathXlsx(dir / "absent.xlsx"));
}

TEST(TaskFolderScan, CheckValidPerPlatform) {
  // Each character takes three bytes in UTF-8, so the limits are shown to count characters. The
  // 50-character AcFun title is 150 bytes long and still passes.
  auto text = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "字";
    return s;
  };
  struct Case {
    const char* type;
    std::size_t title;
    std::size_t desc;
    std::string error;  // empty: valid; {T} is replaced by the title
  };
  // Many cases sit on a limit or one step past it. KuaiShou shares one limit between title and
  // description: 500 + 500 = 1000 passes and 500 + 501 fails. KuaiShou_OpenAPI has the same total,
  // but its message starts with the type itself instead of a display name.
  const Case cases[] = {
      {"AcFun", 50, 1000, ""},
      {"AcFun", 0, 0, "AcFun(视频)-标题【{T}】长度必须在1~50之间"},
      {"AcFun", 51, 0, "AcFun(视频)-标题【{T}】长度必须在1~50之间"},
      {"AcFun", 5, 1001, "AcFun(视频)-描述【{T}】不能超过1000个字符"},
      {"XiGua", 5, 5000, ""},
      {"XiGua", 4, 0, "西瓜视频(视频)-标题【{T}】长度必须在5~30之间"},
      {"XiGua", 31, 0, "西瓜视频(视频)-标题【{T}】长度必须在5~30之间"},
      {"ZhiHu", 40, 300, ""},
      {"ZhiHu", 41, 0, "知乎(视频)-标题【{T}】长度必须在5~40之间"},
      {"ZhiHu", 10, 301, "知乎(视频)-描述【{T}】不能超过300个字符"},
      {"BLIBLI", 80, 500, ""},
      {"BLIBLI", 81, 0, "bilibili(视频)-标题【{T}】不能超过80个字符"},
      {"BLIBLI", 1, 501, "bilibili(视频)-描述【{T}】不能超过500个字符"},
      {"DouYin", 30, 1000, ""},
      {"DouYin", 31, 0, "抖音(视频+图文)-标题【{T}】不能超过30个字符"},
      {"DouYin", 31, 1001, "抖音(视频+图文)-描述 不能超过1000个字符"},  // description checked first
      {"ShiPin", 6, 1000, ""},
      {"ShiPin", 17, 0, "视频号(视频)-标题【{T}】长度必须在6~16之间"},
      {"ShiPin", 5, 0, "视频号(视频)-标题【{T}】长度必须在6~16之间"},
      {"ShiPin", 6, 1001, "视频号(视频)-描述【{T}】不能超过1000个字符"},
      {"XiaoHongShu", 20, 2000, ""},
      {"XiaoHongShu", 21, 0, "小红书(视频+图文)-标题【{T}】不能超过20个字符"},
      {"XiaoHongShu_Shangjia", 1, 2001, "小红书商家(视频+图文+挂车)-描述【{T}】不能超过2000个字符"},
      {"KuaiShou", 500, 500, ""},
      {"KuaiShou", 500, 501, "快手(视频)-标题+描述【{T}】不能超过1000个字符"},
      {"KuaiShou_OpenAPI", 1001, 0, "KuaiShou_OpenAPI-标题+描述【{T}】不能超过1000个字符"},
  };
  for (const auto& c : cases) {
    MediaReleaseTasks task;
    task.MediaType = c.type;
    MediaReleaseTasksItems item;
    item.Title = text(c.title);
    item.Desc = text(c.desc);
    auto st = CheckValid(item, task);
    if (c.error.empty()) {
      // gtest evaluates the streamed text only when the expectation fails, so error() is not
      // called on a successful status.
      EXPECT_TRUE(st) << c.type << " " << c.title << "/" << c.desc << ": " << st.error().Error();
      continue;
    }
    ASSERT_FALSE(st) << c.type << " " << c.title << "/" << c.desc;
    std::string want = c.error;
    // A message may have no placeholder, as with DouYin's description error, and is then compared
    // unchanged. An empty title leaves empty brackets.
    if (auto at = want.find("{T}"); at != std::string::npos) want.replace(at, 3, item.Title);
    EXPECT_EQ(st.error().Error(), want);
  }
}

TEST(TaskFolderScan, SetTaskAttrCountsEachNewItemOnce) {
  MediaReleaseTasks task;
  task.ID = 7;
  task.UserID = 3;
  task.MediaType = "DouYin";
  task.TagsTopicsMin = 1;
  task.TagsTopicsMax = 2;
  MediaReleaseTasksItems item;
  item.Title = "ok";
  item.FileSize = 100;
  // The first call binds the item to task 7 and adds 1 to the count and 100 to the size. The
  // second finds it bound and succeeds without adding, otherwise the totals would be 2 and 200.
  ASSERT_TRUE(SetTaskAttr(item, task));
  ASSERT_TRUE(SetTaskAttr(item, task));  // already bound: not counted again
  EXPECT_EQ(item.TasksID, 7u);
  EXPECT_EQ(item.UserID, 3u);
  EXPECT_EQ(item.TagsTopicsMin, 1u);
  EXPECT_EQ(item.TagsTopicsMax, 2u);
  EXPECT_EQ(task.TotalCount, 1u);
  EXPECT_EQ(task.TotalSize, 100);

  // One character over DouYin's limit of 30. The refusal has to come before the binding and the
  // counting, so the item keeps task 0 and the task's count stays at 1.
  MediaReleaseTasksItems tooLong;
  tooLong.Title = std::string(31, 'a');
  EXPECT_FALSE(SetTaskAttr(tooLong, task));
  EXPECT_EQ(tooLong.TasksID, 0u);
  EXPECT_EQ(task.TotalCount, 1u);
}

TEST(TaskFolderScan, ImageSetRefusedForVideoOnlyPlatformsBeforeItCounts) {
  struct Case {
    const char* type;
    bool accepted;
  };
  const Case cases[] = {
      {"DouYin", true},   {"XiaoHongShu", true}, {"XiaoHongShu_Shangjia", true},
      {"KuaiShou", false}, {"XiGua", false},     {"BLIBLI", false},
  };
  for (const auto& c : cases) {
    MediaReleaseTasks task;
    task.ID = 9;
    task.MediaType = c.type;
    MediaReleaseTasksItems album;
    // Four characters are also too short for XiGua, which wants at least 5. The expected error is
    // still the one about videos only, so the item type has to be checked before the title length.
    album.Title = "春天的花";
    album.ItemType = 1;
    auto st = SetTaskAttr(album, task);
    if (c.accepted) {
      EXPECT_TRUE(st) << c.type << ": " << st.error().Error();
      EXPECT_EQ(task.TotalCount, 1u) << c.type;
      continue;
    }
    ASSERT_FALSE(st) << c.type;
    EXPECT_NE(st.error().Error().find("春天的花"), std::string::npos) << st.error().Error();
    EXPECT_NE(st.error().Error().find("只能发布视频"), std::string::npos) << st.error().Error();
    EXPECT_EQ(task.TotalCount, 0u) << c.type;
    EXPECT_EQ(album.TasksID, 0u) << c.type;

    // The refused album must leave the task usable. This title has six characters, enough for
    // XiGua's minimum.
    MediaReleaseTasksItems video;  // the same platform still takes videos
    video.Title = "春天的花和草";
    EXPECT_TRUE(SetTaskAttr(video, task)) << c.type;
  }
}

TEST(TaskFolderScan, DivideItemsInConsecutiveGroups) {
  TaskItems items(7);
  for (std::size_t i = 0; i < items.size(); ++i) items[i].Title = std::to_string(i);
  // Seven items in three groups give two each with one left over, which goes to the first group:
  // 3, 2, 2. Groups are consecutive runs, so the original order is kept.
  auto groups = DivideItems(items, 3);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ(Titles((*groups)[0]), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(Titles((*groups)[1]), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(Titles((*groups)[2]), (std::vector<std::string>{"5", "6"}));

  // Fewer items than groups is an error, even with no items at all; no group is handed back empty.
  for (std::size_t n : {0u, 2u}) {
    auto few = DivideItems(TaskItems(n), 3);
    ASSERT_FALSE(few);
    EXPECT_EQ(few.error().Error(), "任务数太少，无法被均分到每个账号");
  }
}

TEST(TaskFolderScan, ToReleaseFileCarriesEveryField) {
  MediaReleaseTasksItems item;
  item.Title = "t";
  item.Desc = "d";
  item.FilePath = "/data/set";
  item.Cover = "/data/c.jpg";
  item.Goods = "g1,g2";
  item.BgMusic = "m";
  item.CrontabAt = 1234;
  item.TagsTopicsMin = 1;
  item.TagsTopicsMax = 3;
  item.Tags = "a,b";
  item.IsTransport = 1;
  item.ItemType = 1;
  // The empty name must disappear on conversion, and the other two are joined to FilePath, giving
  // two full paths.
  item.SetImages({"1.jpg", "", "2.png"});
  item.SetCategory({"c1", "c2"});
  item.SetAddr("addr");
  item.SetMiniProgram("mini");
  item.SetGame("game");
  auto f = ToReleaseFile(item);
  EXPECT_EQ(f.Title, "t");
  EXPECT_EQ(f.Desc, "d");
  EXPECT_EQ(f.Path, "/data/set");
  EXPECT_EQ(f.Cover, "/data/c.jpg");
  EXPECT_EQ(f.Goods, "g1,g2");
  EXPECT_EQ(f.BgMusic, "m");
  EXPECT_EQ(f.CrontabAt, 1234);
  EXPECT_EQ(f.TagsTopicsMin, 1u);
  EXPECT_EQ(f.TagsTopicsMax, 3u);
  EXPECT_EQ(f.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.Category, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(f.Addr, "addr");
  EXPECT_EQ(f.MiniProgram, "mini");
  EXPECT_EQ(f.Game, "game");
  EXPECT_TRUE(f.IsTransport);
  EXPECT_EQ(f.Type, 1);
  EXPECT_EQ(f.Images, (std::vector<std::string>{(fs::path("/data/set") / "1.jpg").string(),
                                                 (fs::path("/data/set") / "2.png").string()}));
  EXPECT_FALSE(f.Err);

  // ItemType alone decides here: the stored image names are still set, yet a video carries none of
  // them. An empty tag string must give an empty list, not a list holding one empty tag.
  item.ItemType = 0;
  item.Tags.clear();
  auto video = ToReleaseFile(item);
  EXPECT_EQ(video.Type, 0);
  EXPECT_TRUE(video.Images.empty());
  EXPECT_TRUE(video.Tags.empty());
}

TEST(TaskFolderScan, ImportTemplateHeadersAndRows) {
  TempDir dir;
  // The names carry the data: the first splits into title "2", a description and the tags "x,y",
  // and the folder further down into title "3" and a description.
  WriteFile(dir.path() / "src" / "2@说明@x,y.mp4", 1);
  WriteFile(dir.path() / "src" / "1.mp4", 1);
  WriteFile(dir.path() / "src" / "1.jpg", 1);
  WriteFile(dir.path() / "src" / "3@图" / "b.png", 1);
  WriteFile(dir.path() / "src" / "3@图" / "a.jpg", 1);

  auto book = GetImportTemplate(dir / "src", "2030-01-02 03:04:05");
  ASSERT_TRUE(book) << book.error().Error();
  ASSERT_TRUE(book->SaveAs(dir / "t.xlsx"));
  auto rows = global::ParseXLSX(dir / "t.xlsx");
  ASSERT_TRUE(rows) << rows.error().Error();
  // Five files make three rows, because 1.jpg is the cover of 1.mp4 and the two pictures in the
  // folder form one set. The header line is not counted as a row.
  ASSERT_EQ(rows->size(), 3u);
  // Every template header is present on the first row, and the file reads back as items.
  for (const auto& [col, header] : ImportTemplateTitles()) EXPECT_TRUE((*rows)[0].contains(header)) << header;
  EXPECT_EQ((*rows)[0].at("标题"), "1");
  EXPECT_EQ((*rows)[0].at("封面路径"), dir / "src/1.jpg");
  EXPECT_EQ((*rows)[0].at("原创/转载"), "原创");
  EXPECT_EQ((*rows)[1].at("标签"), "x,y");
  EXPECT_EQ((*rows)[1].at("描述"), "说明");
  // The picture names are joined in sorted order, although b.png was written first.
  EXPECT_EQ((*rows)[2].at("图片集合"), "a.jpg,b.png");
  EXPECT_EQ((*rows)[2].at("定时发布"), "2030-01-02 03:04:05");

  // Reading the file back ties the template to the importer: a header or cell format changed on
  // one side only would break this round trip.
  auto items = GetItemsInfoByPathXlsx(dir / "t.xlsx");
  ASSERT_TRUE(items) << items.error().Error();
  EXPECT_EQ(Titles(*items), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE((*items)[2].IsTypeImage());

  // An empty source is allowed and gives a sheet with no data rows; an empty time is accepted too.
  auto empty = GetImportTemplate("", "");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->SaveAs(dir / "e.xlsx"));
  EXPECT_TRUE(global::ParseXLSX(dir / "e.xlsx")->empty());

  // The time is checked even when there are no rows to put it in.
  auto bad = GetImportTemplate("", "2030/01/02");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Error().starts_with("无效的时间格式：")) << bad.error().Error();
  // A folder that is named but does not exist is an error, unlike the empty string above.
  EXPECT_FALSE(GetImportTemplate(dir / "nope", ""));
}

}  // namespace
}  // namespace vorelink::services
