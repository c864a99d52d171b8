#pragma once
// Columns of the shared field groups, added to a record's schema in place.
#include "model/mField/Fields.h"
#include "orm/Schema.h"

namespace vorelink::model::mField {

template <class T>
void AddPk(orm::TableSchema<T>& s) {
  auto id = orm::IntCol("id");
  id.primaryKey = true;
  s.Add("ID", &FieldsPk::ID, id);
}

template <class T>
void AddExtraData(orm::TableSchema<T>& s) {
  s.Add("ExtraData", &FieldsExtendsJsonType::ExtraData, orm::TextCol("extra_data").Comment("扩展字段"));
}

template <class T>
void AddTimes(orm::TableSchema<T>& s) {
  s.Add("CreatedAt", &FieldsTimeUnixModel::CreatedAt, orm::IntCol("created_at"));
  s.Add("UpdatedAt", &FieldsTimeUnixModel::UpdatedAt, orm::IntCol("updated_at"));
}

}  // namespace vorelink::model::mField
