#pragma once
// The console's route table.
#include "appWeb/core/Router.h"

namespace vorelink::appWeb::routes {

// Registers every console route, in the order that the menu and permission records follow.
void RegisterRoutes(Router& router);

// Rebuilds the permissions table from the named routes (run before the server listens).
void GenerateAdminPermissionsByRoutes(const Router& router);

}  // namespace vorelink::appWeb::routes
