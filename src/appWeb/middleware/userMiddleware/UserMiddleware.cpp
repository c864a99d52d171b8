/*
 * Finds the current user and stops requests that have none. UserLogin calls RegisterUser, which
 * stores the user it finds in the request's values; later calls and the page hook read that entry.
 */
#include "appWeb/middleware/userMiddleware/UserMiddleware.h"

#include "appWeb/core/DataView.h"
#include "appWeb/core/Response.h"
#include "services/UserService.h"

namespace vorelink::appWeb::userMiddleware {

model::User RegisterUser(Ctx& ctx) {
  auto& values = ctx.Values();
  if (auto it = values.find("user"); it != values.end()) {
    if (const auto* user = std::any_cast<model::User>(&it->second)) return *user;
  }
  auto userServ = services::NewUserServiceByOrm();
  auto user = userServ.GetUserByTokenFile();
  // Nothing is stored for a missing user, so each later call in the same request looks again.
  if (!user || user->ID == 0) return model::User{};
  values["user"] = *user;
  return *user;
}

void NotLoginHandle(Ctx& ctx) {
  if (IsAjax(ctx) || IsApiReq(ctx)) {
    WriteResponse(ctx, NewNotLoginResponse());
    return;
  }
  ctx.Redirect("/login");
}

bool UserLogin(Ctx& ctx) {
  if (RegisterUser(ctx).ID != 0) return true;
  NotLoginHandle(ctx);
  return false;
}

void InstallCurrentUserHook() {
  SetCurrentUserShowMap([](Ctx& ctx) -> std::optional<Json> {
    // The hook reads only the stored entry, so CurrUser appears just when RegisterUser has found
    // someone during this request.
    auto& values = ctx.Values();
    auto it = values.find("user");
    if (it == values.end()) return std::nullopt;
    const auto* user = std::any_cast<model::User>(&it->second);
    if (!user || user->ID == 0) return std::nullopt;
    return user->ShowMap();
  });
}

}  // namespace vorelink::appWeb::userMiddleware
