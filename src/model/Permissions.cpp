/*
 * Describes the "permissions" table to the record layer and derives the Ident value that
 * identifies a row there, which GenerateIdent must fill in before the row is stored because the
 * column is not nullable and has a unique index.
 */
#include "model/Permissions.h"

#include <fmt/format.h>

#include "global/Strings.h"
#include "model/mField/SchemaParts.h"

namespace vorelink::model {

using orm::IntCol;
using orm::TextCol;

// Built on the first call and shared afterwards, so callers get a reference to one constant
// object.
const orm::TableSchema<Permissions>& Permissions::Schema() {
  static const orm::TableSchema<Permissions> schema = [] {
    orm::TableSchema<Permissions> s;
    s.info.name = "permissions";
    mField::AddPk(s);
    s.Add("Pid", &Permissions::Pid, IntCol("pid").Comment("父级id"))
        .Add("Level", &Permissions::Level, IntCol("level").Comment("权限的类型级别，0目录级别,1菜单级别，2按钮级别"))
        .Add("Name", &Permissions::Name, TextCol("name").Size(100).NotNull().Comment("权限名称"))
        .Add("Method", &Permissions::Method,
             TextCol("method").Size(15).Default("''").Comment("请求方法 GET POST DELETE等;"))
        .Add("Path", &Permissions::Path, TextCol("path").Size(200).Default("''").Comment("权限路径;"))
        .Add("Sort", &Permissions::Sort, IntCol("sort").Default("100").Comment("排序 asc"))
        .Add("Ident", &Permissions::Ident, TextCol("ident").Size(215).NotNull())
        .AddIndex("idx_permissions_pid", {"pid", "name"}, true)
        .AddIndex("idx_permissions_level", {"level"})
        .AddIndex("idx_ident", {"ident"}, true);
    mField::AddTimes(s);
    return s;
  }();
  return schema;
}

// "GET" with "/user/list" gives "GET@/user/list", while a folder with Level 0 and Name "System"
// hashes "0-System". Pid takes no part.
void Permissions::GenerateIdent() {
  if (!Method.empty() && !Path.empty()) {
    Ident = Method + "@" + Path;
  } else {
    Ident = global::Md5(fmt::format("{}-{}", Level, Name));
  }
}

}  // namespace vorelink::model
