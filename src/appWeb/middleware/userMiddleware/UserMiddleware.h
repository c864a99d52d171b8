#pragma once
// The login gate of the console: the current user comes from the token file on every
// request (the console keeps no login state of its own).
#include "appWeb/core/Ctx.h"
#include "model/User.h"

namespace vorelink::appWeb::userMiddleware {

// The user stored in the request's values under "user", else the user of the token file
// (stored there for the rest of the request), else an empty user (ID 0).
model::User RegisterUser(Ctx& ctx);
// Middleware of the login-protected groups: goes on with a user, else NotLoginHandle.
bool UserLogin(Ctx& ctx);
// Ajax or data request: 200 with {"Code":-1,"Msg":"账户未登录","Data":{"_url":"/login"}};
// otherwise a redirect to "/login".
void NotLoginHandle(Ctx& ctx);

// Lets the page renderer add Data["CurrUser"]; called once when the routes are built.
void InstallCurrentUserHook();

}  // namespace vorelink::appWeb::userMiddleware
