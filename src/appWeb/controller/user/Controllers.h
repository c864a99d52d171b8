#pragma once
// The console's controllers. Each is made fresh for a request; its field `User` holds the
// current user (RegisterUser) and its handlers are named after the HTTP method.
#include <functional>

#include "appWeb/core/Ctx.h"
#include "model/User.h"

namespace vorelink::appWeb::controller::user {

class LoginController {
 public:
  model::User User;
  void GetLogin(Ctx& ctx);
  void PostLogin(Ctx& ctx);
};

class SiteController {
 public:
  model::User User;
  void Get(Ctx& ctx);
  void GetErr(Ctx& ctx);
  void GetInfo(Ctx& ctx);
  void PstCloseApp(Ctx& ctx);
};

class UserController {
 public:
  model::User User;
  void GetItem(Ctx& ctx);
  void PostItem(Ctx& ctx);
  void GetLogout(Ctx& ctx);
  void GetSync(Ctx& ctx);
};

class SettingsController {
 public:
  model::User User;
  void GetList(Ctx& ctx);
  void PostEdit(Ctx& ctx);
  void GetWebsite(Ctx& ctx);
  void GetCheckUpdate(Ctx& ctx);
};

// What POST /close-app starts once it has answered; set by the application.
void SetCloseAppAction(std::function<void()> action);
// What a successful login starts in the background; by default the media-account pull.
// Tests replace it. `user` is the user that just logged in.
void SetAfterLoginAction(std::function<void(const model::User& user)> action);

// Background work the controllers start (login follow-up, version push) runs on threads
// owned here; the application joins them when it shuts down.
void JoinBackgroundTasks();

// Answers a plain information page for console pages that are not built yet.
void NotBuiltYet(Ctx& ctx);

}  // namespace vorelink::appWeb::controller::user
