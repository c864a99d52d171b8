/*
 * Turns filter records into query conditions: permissions in full, and for the other tables only
 * what the generated column conditions cannot express.
 */
#include "repositories/repoInterface/SearchWhere.h"

namespace vorelink::repositories::repoInterface {

void SettingsSearchWhere::ApplyExtra(QueryBuilder&) const {}
void ChromeDataSearchWhere::ApplyExtra(QueryBuilder&) const {}
void ProxySearchWhere::ApplyExtra(QueryBuilder&) const {}
void UserSearchWhere::ApplyExtra(QueryBuilder&) const {}
void MediaAccountSearchWhere::ApplyExtra(QueryBuilder&) const {}
void MediaReleaseTasksItemsSearchWhere::ApplyExtra(QueryBuilder&) const {}

void MediaReleaseTasksSearchWhere::ApplyExtra(QueryBuilder& b) const {
  // Compares columns within one row, so nothing is bound: 7 successes plus 3 failures match a
  // total of 10.
  if (RealComplete) b.Where("\"success_count\"+\"fail_count\"=\"total_count\"");
  if (NotRealComplete) b.Where("\"success_count\"+\"fail_count\"<>\"total_count\"");
}

void PermissionsSearchWhere::Apply(QueryBuilder& b) const {
  if (ID != 0) b.Where("\"id\" = ?", {static_cast<std::int64_t>(ID)});
  if (Pid >= 0) b.Where("\"pid\" = ?", {Pid});
  if (Level >= 0) b.Where("\"level\" = ?", {static_cast<std::int64_t>(Level)});
  if (!Name.empty()) b.Where("\"name\" LIKE ?", {Name + "%"});
  if (!Ident.empty()) {
    std::string sql = "\"ident\" IN (";
    std::vector<orm::Value> args;
    // Adds one placeholder and one argument per ident, in step: three idents give IN (?,?,?) and
    // three bound values.
    for (std::size_t i = 0; i < Ident.size(); ++i) {
      sql += i ? ",?" : "?";
      args.emplace_back(Ident[i]);
    }
    b.Where(sql + ")", std::move(args));
  }
  // Runs last, after the filter's own conditions.
  b.ApplySelectFrom(SelectParams);
}

}  // namespace vorelink::repositories::repoInterface
