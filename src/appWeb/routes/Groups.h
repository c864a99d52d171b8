#pragma once
// Pieces of the route table that live beside their controllers' owners, and the binding of
// a controller method to a route.
#include <vector>

#include "appWeb/controller/user/Controllers.h"
#include "appWeb/core/Router.h"
#include "appWeb/middleware/userMiddleware/UserMiddleware.h"

namespace vorelink::appWeb::routes {

// A handler that makes the controller for this request, gives it the current user and
// calls the method.
template <typename C>
Handler Bind(void (C::*method)(Ctx&)) {
  return [method](Ctx& ctx) {
    C controller;
    controller.User = userMiddleware::RegisterUser(ctx);
    (controller.*method)(ctx);
  };
}

// Answers routes whose page is still being built.
inline const Handler kNotBuilt = [](Ctx& ctx) { controller::user::NotBuiltYet(ctx); };

void RegisterMediaAccountRoutes(Router& router, const std::vector<Middleware>& login);
void RegisterMediaReleaseTasksRoutes(Router& router, const std::vector<Middleware>& login);
void RegisterEvidenceRoutes(Router& router, const std::vector<Middleware>& login);

}  // namespace vorelink::appWeb::routes
