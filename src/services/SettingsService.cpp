/*
 * Keeps the editable settings as rows in the database, reached through one repository member.
 * ReloadSettings writes a row for each known setting, and the save paths then change only rows
 * that already exist. A submitted form, JSON or urlencoded, is first turned into name and value
 * lists, then each field goes through GetSettingsByValidate, and the accepted rows are saved in
 * one transaction. The typed getters read the row again on each call and fall back to 0 or an
 * empty string.
 */
#include "services/SettingsService.h"

#include <charconv>

#include "global/BoundedJson.h"
#include "global/Query.h"

namespace vorelink::services {

// ReloadSettings creates rows from this list and saving refuses a key without a row, so a new
// setting starts with an entry here. The last field is the value used only when the row is first
// created.
const std::vector<KnownSetting>& KnownSettings() {
  static const std::vector<KnownSetting> list = {
      {kSettingsChromeExecPath, "浏览器路径",
       "浏览器执行路径，空则使用默认路径. "
       "【注意：前后不能带引号，必须填写谷歌浏览器完整exe路径；示例：C:\\Program "
       "Files\\Google\\Chrome\\Application\\chrome.exe】",
       ""},
      {kSettingsTaskMaxNum, "并发任务数", "最大并发任务数，默认为2， 0或者空表示不限制.", "2"},
  };
  return list;
}

// Value carries no rule here, so an empty one passes this step; the integer check for the task
// limit is made in GetSettingsByValidate.
const std::vector<global::FieldSpec>& SettingsValidator::ValidationFields() {
  static const std::vector<global::FieldSpec> fields = {{"Key", "Key", "required,max=200"}, {"Value", "Value", ""}};
  return fields;
}

namespace {

// A decimal integer with an optional sign.
bool IsInteger(const std::string& text, long long* out = nullptr) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars takes a minus sign but no plus sign, so the plus is stepped over first.
  if (*begin == '+') ++begin;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(begin, end, v);
  // The number must fill the whole text: "12" passes, while "12x", "1.5", a lone "+" and a value
  // too large for long long are refused.
  if (ec != std::errc() || ptr != end || begin == end) return false;
  if (out != nullptr) *out = v;
  return true;
}

}  // namespace

SettingsService::SettingsService(orm::Handle db) : repo_(std::move(db)) {}

SettingsService NewSettingsServiceByOrm(const orm::Handle& handle) {
  SettingsService s(orm::GetDb());
  s.Repo().SetOrm(handle);
  return s;
}

SettingsService NewSettingsServiceByOrm() { return SettingsService(orm::GetDb()); }

sErr::Status SettingsService::ReloadSettings() {
  for (const auto& known : KnownSettings()) {
    auto row = repo_.GetByKey(known.Key);
    if (!row) return sErr::Fail(row.error());
    model::Settings s = *row;
    // ID 0 marks a key with no stored row; only then is the default value set, so a user's edit
    // survives a reload.
    if (s.ID == 0) {
      s.Key = known.Key;
      s.Value = known.Value;
    }
    s.Name = known.Name;
    s.Desc = known.Desc;
    if (auto st = repo_.Save(s); !st) return st;
  }
  return sErr::Ok();
}

sErr::Result<model::Settings> SettingsService::GetByKey(const std::string& key, const repositories::Columns& columns) {
  return repo_.GetByKey(key, columns);
}

int SettingsService::GetTaskMaxNum() {
  auto row = repo_.GetByKey(kSettingsTaskMaxNum);
  if (!row || row->ID == 0) return 0;
  long long v = 0;
  if (!IsInteger(row->Value, &v)) return 0;
  return static_cast<int>(v);
}

std::string SettingsService::GetChromeExecPath() {
  auto row = repo_.GetByKey(kSettingsChromeExecPath);
  return row ? row->Value : std::string();
}

// Returns the stored row with the new value put in, but not yet saved; SaveByValidator and
// SaveByCtx do the writing.
sErr::Result<model::Settings> SettingsService::GetSettingsByValidate(const std::string& key, const std::string& value) {
  SettingsValidator form{key, value};
  if (auto st = global::ValidateV9Struct(form); !st) return sErr::Fail(st.error());
  auto row = repo_.GetByKey(key);
  if (!row) return sErr::Fail(row.error());
  if (key.empty() || row->ID == 0) return sErr::Fail("无效的配置项");
  if (key == kSettingsTaskMaxNum && !IsInteger(value)) return sErr::Fail("最大任务数必须是整数");
  row->Value = value;
  return *row;
}

sErr::Result<model::Settings> SettingsService::SaveByValidator(const std::string& key, const std::string& value) {
  auto row = GetSettingsByValidate(key, value);
  if (!row) return row;
  if (auto st = repo_.Save(*row); !st) return sErr::Fail(st.error());
  return row;
}

sErr::Status SettingsService::SaveByCtx(const std::vector<std::pair<std::string, std::vector<std::string>>>& form) {
  // Every field is checked before any is written, and all are written together: a bad
  // value further on must not leave the fields before it saved.
  std::vector<model::Settings> rows;
  for (const auto& [name, values] : form) {
    if (values.empty()) continue;
    // Only the first value of a repeated field counts: "a=1&a=2" saves 1.
    auto row = GetSettingsByValidate(name, values.front());
    if (!row) return sErr::Fail(row.error());
    rows.push_back(std::move(*row));
  }
  if (rows.empty()) return sErr::Ok();
  return repo_.Transaction([&]() -> sErr::Status {
    for (auto& row : rows) {
      if (auto st = repo_.Save(row); !st) return st;
    }
    return sErr::Ok();
  });
}

sErr::Status SettingsService::SaveByCtx(const global::RequestView& request) {
  std::vector<std::pair<std::string, std::vector<std::string>>> form;
  // Gathers repeated names under one entry in order of arrival. The returned reference holds only
  // until the next call, which may grow the vector.
  auto find = [&](const std::string& name) -> std::vector<std::string>& {
    for (auto& [n, v] : form) {
      if (n == name) return v;
    }
    return form.emplace_back(name, std::vector<std::string>{}).second;
  };
  if (request.contentType.find("application/json") != std::string::npos) {
    auto body = global::ParseBoundedJson(request.body);
    if (!body.is_object()) return sErr::Fail("无效的配置项");
    for (const auto& [k, v] : body.items()) {
      // A JSON string is taken without its quotes; other types are stored as their JSON text, so 3
      // becomes "3".
      find(k).push_back(v.is_string() ? v.get<std::string>() : v.dump());
    }
  } else {
    for (auto& [name, value] : global::ParseQueryPairs(request.body)) {
      if (!name.empty()) find(name).push_back(std::move(value));
    }
  }
  return SaveByCtx(form);
}

}  // namespace vorelink::services
