/*
 * Maps key/value setting rows to the "settings" table and renders a row as ordered JSON with its
 * two time stamps turned into text.
 */
#include "model/Settings.h"

#include "global/TimeFormat.h"
#include "model/mField/SchemaParts.h"

namespace vorelink::model {

using orm::IntCol;
using orm::TextCol;

const orm::TableSchema<Settings>& Settings::Schema() {
  static const orm::TableSchema<Settings> schema = [] {
    orm::TableSchema<Settings> s;
    s.info.name = "settings";
    mField::AddPk(s);
    // The unique index below allows one row per key, so a second insert of the same key fails
    // instead of shadowing the first.
    s.Add("Key", &Settings::Key, TextCol("key").Size(200))
        .Add("Name", &Settings::Name, TextCol("name").Size(30).NotNull())
        .Add("Desc", &Settings::Desc, TextCol("desc").Size(100).Default("''"))
        .Add("Value", &Settings::Value, TextCol("value"))
        .AddIndex("idx_settings_key", {"key"}, true);
    mField::AddTimes(s);
    return s;
  }();
  return schema;
}

nlohmann::ordered_json Settings::ShowMap() const {
  nlohmann::ordered_json m;
  m["ID"] = ID;
  m["Key"] = Key;
  m["Name"] = Name;
  m["Desc"] = Desc;
  m["Value"] = Value;
  m["CreatedAt"] = global::FormatDateTime(CreatedAt);
  m["UpdatedAt"] = global::FormatDateTime(UpdatedAt);
  return m;
}

}  // namespace vorelink::model
