#pragma once
// The menu and permission tree built from the registered routes.
#include <string>
#include <vector>

#include "model/Permissions.h"
#include "orm/Db.h"
#include "repositories/PermissionsRepoGorm.h"
#include "sErr/SErr.h"

namespace vorelink::services {

// One registered route as the permission generator needs it.
struct RoutePermission {
  std::string Name;    // "folder@menu:button", optional ".Sort{N}" on each part
  std::string Method;  // GET, POST, ...
  std::string Path;
};

// Display name and sort order of a name part: "发布平台.Sort{10}" -> {"发布平台", 10};
// without ".Sort{" (or with a non-number) the sort is 100.
std::pair<std::string, int> GetNameAndSortByName(const std::string& name);

class PermissionsService {
 public:
  explicit PermissionsService(orm::Handle db) : repo_(std::move(db)) {}

  // Rebuilds the permissions table from the routes, in their order; failures of single
  // routes are printed and skipped.
  void GenerateAdminPermissionsByRoutes(const std::vector<RoutePermission>& routes);
  // Root entries (pid 0, level 0) whose ident is in `idents`, with their children, both
  // ordered by sort then id.
  sErr::Result<std::vector<model::Permissions>> GetListAsMenu(const std::vector<std::string>& idents);
  // The whole menu: every root folder with its children.
  sErr::Result<std::vector<model::Permissions>> GetMenus();

  repositories::PermissionsRepoGorm& Repo() { return repo_; }

 private:
  repositories::PermissionsRepoGorm repo_;
};

PermissionsService NewPermissionsServiceByOrm(const orm::Handle& handle);

}  // namespace vorelink::services
