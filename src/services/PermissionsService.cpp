/*
 * Turns registered routes into a permission tree of levels 0 to 2 and reads it back as menus. A
 * usable route name yields one record of its own, below a folder and, where the name has more
 * parts, below a menu; the sort order is split off each part on the way. The rebuild empties the
 * table before it inserts, and parents are fetched or created ahead of their children because a
 * child stores its parent's ID as its pid.
 */
#include "services/PermissionsService.h"

#include <charconv>

#include "logs/Logs.h"
#include "global/Strings.h"

namespace vorelink::services {

std::pair<std::string, int> GetNameAndSortByName(const std::string& name) {
  auto at = name.find(".Sort{");
  if (at == std::string::npos) return {name, 100};
  std::string display = name.substr(0, at);
  // Skips the six characters of ".Sort{". For "Tasks.Sort{10}" at is 5, start is 11 and close is
  // 13, so digits becomes "10"; without a closing brace the rest of the name is taken.
  auto start = at + 6;
  auto close = name.find('}', start);
  std::string digits = name.substr(start, close == std::string::npos ? std::string::npos : close - start);
  int sort = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), sort);
  // The whole text has to be a number: "10a" stops from_chars before the end and an overflowing
  // value sets ec, and both fall back to 100.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) sort = 100;
  return {display, sort};
}

namespace {
}  // namespace

void PermissionsService::GenerateAdminPermissionsByRoutes(const std::vector<RoutePermission>& routes) {
  if (auto st = repo_.TruncateTable(); !st) logs::PrintErr("truncate permissions fail", st.error().Error());
  for (const auto& route : routes) {
    logs::PrintlnInfo("create permission ", route.Name, route.Method, route.Path);
    if (route.Name.find('@') == std::string::npos) {
      logs::PrintlnWarning("continue Contains Name.... ", route.Name, route.Method, route.Path);
      continue;
    }
    auto halves = global::Split(route.Name, "@");
    if (halves.size() != 2) {
      std::string joined;
      for (const auto& h : halves) joined += (joined.empty() ? "" : " ") + h;
      logs::PrintlnWarning("continue Split  .... ", "[" + joined + "]");
      continue;
    }
    auto [dirName, dirSort] = GetNameAndSortByName(halves[0]);
    auto dir = repo_.GetOrCreatePermissionByName(dirName, 0, 0, dirSort);
    if (!dir) {
      logs::PrintErr("get dir pid fail ", dirName, dir.error().Error());
      continue;
    }
    auto parts = global::Split(halves[1], ":");
    std::uint64_t pid = dir->ID;
    int level = 1;
    bool failed = false;
    // Walks the parts above the last one. "folder@menu:button" runs once, placing menu at level 1
    // under the folder, and button is then saved below it at level 2. "folder@menu" skips the
    // loop, so menu itself is saved at level 1.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto [partName, partSort] = GetNameAndSortByName(parts[i]);
      int partLevel = i == 0 ? 1 : 2;
      auto parent = repo_.GetOrCreatePermissionByName(partName, pid, partLevel, partSort);
      if (!parent) {
        logs::PrintErr(parent.error().Error());
        failed = true;
        break;
      }
      if (i > 0) logs::PrintlnSuccess("get or create ...", partName);
      pid = parent->ID;
      level = 2;
    }
    if (failed) continue;
    auto [ownName, ownSort] = GetNameAndSortByName(parts.back());
    model::Permissions own;
    own.Name = ownName;
    own.Sort = static_cast<std::uint32_t>(ownSort);
    own.Pid = pid;
    own.Level = static_cast<std::uint8_t>(level);
    own.Method = route.Method;
    own.Path = route.Path;
    own.GenerateIdent();
    if (auto st = repo_.Save(own); !st) {
      logs::PrintErr("save path fail ", ownName, st.error().Error());
    } else {
      logs::PrintlnSuccess("save path success ", ownName);
    }
  }
  logs::PrintlnSuccess("GenerateAdminPermissionsByRoutes OK.");
}

sErr::Result<std::vector<model::Permissions>> PermissionsService::GetListAsMenu(
    const std::vector<std::string>& idents) {
  return repo_.GetListAsMenu(idents);
}

sErr::Result<std::vector<model::Permissions>> PermissionsService::GetMenus() {
  repositories::PermissionsSearchWhere w;
  w.Pid = 0;
  w.Level = 0;
  w.SelectParams.RetSize = 30;
  w.SelectParams.OrderBy = {{"sort", false, false, false}, {"id", false, false, false}};
  w.SelectParams.Preload.push_back({"Children", [] {
                                      repositories::SelectFrom s;
                                      s.OrderBy = {{"sort", false, false, false}, {"id", false, false, false}};
                                      return s;
                                    }});
  return repo_.GetList(w);
}

PermissionsService NewPermissionsServiceByOrm(const orm::Handle& handle) {
  // Built on the default handle first, then its repository is switched to the caller's, so later
  // queries go through that one.
  PermissionsService s(orm::GetDb());
  s.Repo().SetOrm(handle);
  return s;
}

}  // namespace vorelink::services
