/*
 * Maps the browser profile record to its table and to the JSON shown in the console. The schema is
 * built once by a lambda on first use and then shared.
 */
#include "model/ChromeData.h"

#include "global/TimeFormat.h"
#include "model/mField/SchemaParts.h"

namespace vorelink::model {

using orm::TextCol;

const orm::TableSchema<ChromeData>& ChromeData::Schema() {
  static const orm::TableSchema<ChromeData> schema = [] {
    orm::TableSchema<ChromeData> s;
    s.info.name = "chrome_data";
    mField::AddPk(s);
    s.Add("Cookies", &ChromeData::Cookies, TextCol("cookies"))
        .Add("LocalStorages", &ChromeData::LocalStorages, TextCol("local_storages"))
        .Add("Url", &ChromeData::Url, TextCol("url"))
        .Add("UserAgent", &ChromeData::UserAgent, TextCol("user_agent"))
        .Add("UserDirPath", &ChromeData::UserDirPath, TextCol("user_dir_path"));
    mField::AddExtraData(s);
    mField::AddTimes(s);
    return s;
  }();
  return schema;
}

// Cookies and local storage come from the arguments because the members of this record hold the
// encrypted text. Url is left out of the result, and ordered_json keeps the keys in the order they
// are assigned here.
nlohmann::ordered_json ChromeData::ShowMap(const nlohmann::json& cookies, const nlohmann::json& localStorage) const {
  nlohmann::ordered_json m;
  m["ID"] = ID;
  m["UserAgent"] = UserAgent;
  m["UserDirPath"] = UserDirPath;
  m["Cookies"] = cookies;
  m["LocalStorage"] = localStorage;
  m["CreatedAt"] = global::FormatDateTime(CreatedAt);
  m["UpdatedAt"] = global::FormatDateTime(UpdatedAt);
  return m;
}

}  // namespace vorelink::model
