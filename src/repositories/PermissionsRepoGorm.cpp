/*
 * Serves the permissions table, including the two-level menu built from a set of idents. Most
 * methods make a short-lived PermissionsStore on the current handle and let its generic operations
 * do the work; TruncateTable runs its SQL on the handle directly. The list methods differ in how
 * they fill the search parameters, above all page size, order and which children are loaded along.
 */
#include "repositories/PermissionsRepoGorm.h"
#include "repositories/repoComm/RepoGormImpl.h"

namespace vorelink::repositories {

using model::Permissions;
using List = PermissionsRepo::List;

namespace {

// The generic machinery over the permissions table, used for one call on the current handle.
class PermissionsStore
    : public repoComm::RepoGorm<Permissions, PermissionsSearchWhere, Repo<Permissions, PermissionsSearchWhere>> {
 public:
  // Built anew for each call, so a handle set through SetOrm is picked up by the next operation.
  // The using-declaration below makes FirstWhere callable from PermissionsRepoGorm.
  explicit PermissionsStore(orm::Handle db) : RepoGorm(std::move(db), "permissionsRepo") {}
  using RepoGorm::FirstWhere;
};

// The order of the two entries matters: id only decides between rows with an equal sort, which
// keeps their sequence fixed.
void OrderBySortThenID(SelectFrom& s) {
  s.OrderBy.push_back(OrderByParams{"sort", false, false, false});
  s.OrderBy.push_back(OrderByParams{"id", false, false, false});
}

}  // namespace

sErr::Result<Permissions> PermissionsRepoGorm::GetByID(std::uint64_t id, const Columns& columns) {
  return PermissionsStore(Orm).GetByID(id, columns);
}

sErr::Result<Permissions> PermissionsRepoGorm::GetByIdent(const std::string& ident, const Columns& columns) {
  return PermissionsStore(Orm).FirstWhere("\"ident\" = ?", {ident}, columns);
}

sErr::Result<List> PermissionsRepoGorm::GetList(const PermissionsSearchWhere& where) {
  PermissionsSearchWhere w = where;
  // A positive Limit overrides RetSize, and 15 applies when neither is set. Limit 5 with RetSize
  // 50 gives 5, Limit 0 with RetSize 50 gives 50, and 0 with 0 gives 15.
  if (w.SelectParams.Limit > 0) {
    w.SelectParams.RetSize = w.SelectParams.Limit;
  } else if (w.SelectParams.RetSize <= 0) {
    w.SelectParams.RetSize = 15;
  }
  return PermissionsStore(Orm).GetList(w);
}

sErr::Result<List> PermissionsRepoGorm::GetListPreloadChildren(const PermissionsSearchWhere& where) {
  PermissionsSearchWhere w = where;
  // Added to a copy, behind any preloads the caller asked for; GetList then applies its page-size
  // rule.
  w.SelectParams.Preload.push_back(PreloadParams{"Children", nullptr});
  return GetList(w);
}

sErr::Result<List> PermissionsRepoGorm::GetListPreloadChildren_2() {
  PermissionsSearchWhere w;
  w.SelectParams.RetSize = 30;
  OrderBySortThenID(w.SelectParams);
  // The dotted path reaches two levels down: the children and their children.
  w.SelectParams.Preload.push_back(PreloadParams{"Children.Children", nullptr});
  return PermissionsStore(Orm).GetList(w);
}

sErr::Result<List> PermissionsRepoGorm::GetListAsMenu(const std::vector<std::string>& idents) {
  // Without this return, the callback below would build an empty "IN ()".
  if (idents.empty()) return List{};
  // The menu starts at the root folders; their children are restricted to the same idents.
  PermissionsSearchWhere w;
  w.Pid = 0;
  w.Level = 0;
  // A root must be among the idents itself; if it is not, its children do not appear through it
  // either.
  w.Ident = idents;
  w.SelectParams.RetSize = 30;
  OrderBySortThenID(w.SelectParams);
  // Captures idents by value, so the callback keeps its own copy and does not depend on the
  // caller's vector.
  w.SelectParams.Preload.push_back(PreloadParams{"Children", [idents] {
                                                   SelectFrom s;
                                                   std::string sql = "\"ident\" IN (";
                                                   std::vector<orm::Value> args;
                                                   for (std::size_t i = 0; i < idents.size(); ++i) {
                                                     // Three idents produce "ident" IN (?,?,?) with three
                                                     // arguments in the same order.
                                                     sql += i ? ",?" : "?";
                                                     args.emplace_back(idents[i]);
                                                   }
                                                   s.Where.push_back(WhereParams{sql + ")", std::move(args), nullptr});
                                                   OrderBySortThenID(s);
                                                   return s;
                                                 }});
  return PermissionsStore(Orm).GetList(w);
}

sErr::Result<Permissions> PermissionsRepoGorm::GetOrCreatePermissionByName(const std::string& name, std::uint64_t pid,
                                                                           int level, int sort) {
  PermissionsStore store(Orm);
  auto found = store.FirstWhere("\"pid\" = ? AND \"name\" = ?", {static_cast<std::int64_t>(pid), name}, {});
  // A failed lookup ends here, so a database error is not mistaken for a missing row.
  if (!found) return sErr::Fail(found.error());
  // ID 0 marks "not found". An existing row is returned as it is; level and sort apply only to a
  // new one.
  if (found->ID != 0) return *found;
  Permissions p;
  p.Name = name;
  p.Pid = pid;
  // Stored in 8 bits, so only levels 0 to 255 keep their value.
  p.Level = static_cast<std::uint8_t>(level);
  p.Sort = static_cast<std::uint32_t>(sort);
  p.GenerateIdent();
  if (auto st = store.Save(p); !st) return sErr::Fail(st.error());
  return p;
}

sErr::Status PermissionsRepoGorm::Save(Permissions& record, const Columns& columns) {
  return PermissionsStore(Orm).Save(record, columns);
}

sErr::Status PermissionsRepoGorm::TruncateTable() {
  // A DELETE without a condition: the rows go, the table stays. The affected count is dropped.
  auto r = Orm.Exec("delete from permissions");
  if (!r) return sErr::Fail(r.error());
  return sErr::Ok();
}

}  // namespace vorelink::repositories
