/*
 * Maps one item of a release task to its table, records how its run ended and keeps optional
 * publishing details as JSON. The address, mini program and game sit together in a "Params" object
 * inside the extra data, while categories and images have keys of their own there. The setters
 * change only the object in memory, so saving the record is left to the caller. Reading is
 * tolerant: missing or mistyped values come back empty.
 */
#include "model/MediaReleaseTasksItems.h"

#include <tuple>

#include "global/TimeFormat.h"
#include "model/Labels.h"
#include "model/mField/SchemaParts.h"

namespace vorelink::model {

using orm::IntCol;
using orm::TextCol;

const orm::TableSchema<MediaReleaseTasksItems>& MediaReleaseTasksItems::Schema() {
  static const orm::TableSchema<MediaReleaseTasksItems> schema = [] {
    using T = MediaReleaseTasksItems;
    orm::TableSchema<T> s;
    s.info.name = "media_release_tasks_items";
    mField::AddPk(s);
    // Shorthand for integer columns with default 0 and a comment. StartAt and EndAt below do not
    // use it and have no default in the schema.
    auto zero = [](const char* name, const char* comment) { return IntCol(name).Default("0").Comment(comment); };
    s.Add("UserID", &T::UserID, IntCol("user_id").NotNull().Comment("本地用户id"))
        .Add("TasksID", &T::TasksID, IntCol("tasks_id").NotNull().Comment("任务ID"))
        .Add("FilePath", &T::FilePath, TextCol("file_path").NotNull())
        .Add("FileSize", &T::FileSize, zero("file_size", "文件大小"))
        .Add("ItemType", &T::ItemType, zero("item_type", "视频"))
        .Add("Title", &T::Title, TextCol("title").Size(200).NotNull())
        .Add("Desc", &T::Desc, TextCol("desc").Comment("上传描述"))
        .Add("Cover", &T::Cover, TextCol("cover").Comment("封面路径"))
        .Add("Goods", &T::Goods, TextCol("goods").Comment("关联商品"))
        .Add("Tags", &T::Tags, TextCol("tags").Comment("上传标签，英文逗号分隔(部分发布平台支持)"))
        .Add("Status", &T::Status, zero("status", "0待执行 1执行中 2成功 3失败"))
        .Add("Err", &T::Err, TextCol("err").Comment("错误信息"))
        .Add("TagsTopicsMin", &T::TagsTopicsMin, zero("tags_topics_min", "标签最小关联话题数"))
        .Add("TagsTopicsMax", &T::TagsTopicsMax, zero("tags_topics_max", "标签最大关联话题数"))
        .Add("TagsTopicsReal", &T::TagsTopicsReal, zero("tags_topics_real", "实际关联话题数"))
        .Add("StartAt", &T::StartAt, IntCol("start_at").Comment("开始运行时间"))
        .Add("EndAt", &T::EndAt, IntCol("end_at").Comment("结束运行时间"))
        .Add("CrontabAt", &T::CrontabAt, zero("crontab_at", "定时发布时间;"))
        .Add("BgMusic", &T::BgMusic, TextCol("bg_music").Default("''").Comment("图文背景音乐名"))
        .Add("IsTransport", &T::IsTransport, zero("is_transport", "是否转载"))
        .Add("PublishID", &T::PublishID,
             TextCol("publish_id").Size(200).Default("''").Comment("发布id-如果能够获取到 并且需要的话 保存在这里"))
        .AddIndex("idx_media_release_tasks_item_user_id", {"user_id"})
        .AddIndex("idx_media_release_tasks_item_task_id_status", {"tasks_id", "status"});
    // Params, category and images live in the extra data added here, so a further detail of that
    // kind needs no new column.
    mField::AddExtraData(s);
    mField::AddTimes(s);
    return s;
  }();
  return schema;
}

bool MediaReleaseTasksItems::IsRunOverDay() const {
  auto a = global::LocalTm(StartAt);
  auto b = global::LocalTm(EndAt);
  // Compares the year first and the day of the year second. From 31 December 2023 to 1 January
  // 2024 the day index drops from 364 to 0, but the larger year still makes the result true. An
  // EndAt on the same day gives false.
  return std::tie(b.tm_year, b.tm_yday) > std::tie(a.tm_year, a.tm_yday);
}

void MediaReleaseTasksItems::SetWait() {
  // The old error is removed so that a waiting item does not show the failure of its last run.
  // StartAt and EndAt keep their earlier values.
  Err.clear();
  Status = kItemStatusWait;
}

// Clears any earlier error, so an item that succeeds on a retry carries no stale message.
void MediaReleaseTasksItems::SetSuccess() {
  Err.clear();
  EndAt = global::NowUnix();
  Status = kItemStatusSuccess;
}

// Ends the run as failed; EndAt is set here just as on success, so both outcomes have an end time.
void MediaReleaseTasksItems::SetErr(const sErr::SErr& err) {
  Err = err.Error();
  EndAt = global::NowUnix();
  Status = kItemStatusFail;
}

nlohmann::json MediaReleaseTasksItems::GetParams() const { return GetExtendsJson("Params"); }

nlohmann::json MediaReleaseTasksItems::GetParamsToMap() const {
  auto p = GetParams();
  // Always returns an object, so callers can use find() and assign keys without checking for null
  // or for another JSON type.
  return p.is_object() ? p : nlohmann::json::object();
}

void MediaReleaseTasksItems::SetParams(const std::string& key, const nlohmann::json& value) {
  // Works on a copy of the whole object, because the parameters are stored as one value. Starting
  // from the current content keeps the other keys: setting "Game" leaves "Addr" as it was.
  auto params = GetParamsToMap();
  if (value.is_null()) {
    params.erase(key);
    return;
  }
  params[key] = value;
  SetExtendsJson("Params", std::move(params));
}

namespace {
// Checks the type before reading, since get() would throw on a number or null stored under the
// key.
std::string TextOf(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

// These accessors share the one "Params" object and differ only in the key, which must match
// between getter, setter and ShowMap().
std::string MediaReleaseTasksItems::GetAddr() const { return TextOf(GetParamsToMap(), "Addr"); }
void MediaReleaseTasksItems::SetAddr(const std::string& text) { SetParams("Addr", text); }
std::string MediaReleaseTasksItems::GetMiniProgram() const { return TextOf(GetParamsToMap(), "MiniProgram"); }
void MediaReleaseTasksItems::SetMiniProgram(const std::string& text) { SetParams("MiniProgram", text); }
std::string MediaReleaseTasksItems::GetGame() const { return TextOf(GetParamsToMap(), "Game"); }
void MediaReleaseTasksItems::SetGame(const std::string& text) { SetParams("Game", text); }

void MediaReleaseTasksItems::SetCategory(const std::vector<std::string>& names) { SetExtendsJson("category", names); }

std::vector<std::string> MediaReleaseTasksItems::GetCategory() const {
  std::vector<std::string> out;
  auto v = GetExtendsJson("category");
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    // Non-string and empty entries are dropped, so ["a", "", 3, "b"] yields a and b.
    if (e.is_string() && !e.get<std::string>().empty()) out.push_back(e.get<std::string>());
  }
  return out;
}

void MediaReleaseTasksItems::SetImages(const std::vector<std::string>& paths) { SetExtendsJson("images", paths); }

nlohmann::ordered_json MediaReleaseTasksItems::ShowMap() const {
  using global::FormatDateTime;
  using global::FormatDateTimeOrEmpty;
  auto category = GetCategory();
  std::string joined;
  for (std::size_t i = 0; i < category.size(); ++i) {
    // The comma goes before every name but the first, so a and b give "a,b" with none at the end.
    // An empty list gives an empty text.
    joined += i ? "," : "";
    joined += category[i];
  }
  // Fetched once and used for the three lookups below, where GetAddr() and its siblings would each
  // read the extra data again.
  auto params = GetParamsToMap();
  nlohmann::ordered_json m;
  m["ID"] = ID;
  m["UserID"] = UserID;
  m["TasksID"] = TasksID;
  m["FilePath"] = FilePath;
  m["Cover"] = Cover;
  m["Title"] = Title;
  m["Desc"] = Desc;
  m["Tags"] = Tags;
  m["Goods"] = Goods;
  m["Status"] = Status;
  m["ItemType"] = ItemType;
  m["ItemTypeDesc"] = Label(MediaReleaseTasksItemsTypeMap, ItemType);
  m["TagsTopicsMin"] = TagsTopicsMin;
  m["TagsTopicsMax"] = TagsTopicsMax;
  m["TagsTopicsReal"] = TagsTopicsReal;
  // The categories are sent both as an array and as the joined text, and both come from the same
  // filtered list.
  m["Category"] = category;
  m["CategoryString"] = joined;
  m["StatusDesc"] = Label(MediaReleaseTasksItemsStatusMap, Status);
  m["Err"] = Err;
  m["PublishID"] = PublishID;
  m["FileSize"] = FormatMB(FileSize);
  m["CreatedAt"] = FormatDateTime(CreatedAt);
  m["UpdatedAt"] = FormatDateTime(UpdatedAt);
  m["BgMusic"] = BgMusic;
  m["Addr"] = TextOf(params, "Addr");
  m["MiniProgram"] = TextOf(params, "MiniProgram");
  m["Game"] = TextOf(params, "Game");
  m["CrontabAt"] = FormatDateTimeOrEmpty(CrontabAt);
  m["StartAt"] = FormatDateTimeOrEmpty(StartAt);
  m["EndAt"] = FormatDateTimeOrEmpty(EndAt);
  return m;
}

}  // namespace vorelink::model
