/*
 * Serves the console's login, home, message, user and settings pages and the JSON answers behind
 * their forms. A handler reads the request from `ctx`, asks a freshly built service for the result
 * and ends with a view, a redirect or a JSON answer. Two replaceable actions, one for closing the
 * application and one for the follow-up of a login, are shared between requests under one mutex. A
 * handler copies the action while it holds the lock and uses the copy after releasing it. The
 * login follow-up runs on a background thread, so it can outlast the request that started it.
 */
#include "appWeb/controller/user/Controllers.h"

#include <filesystem>
#include <mutex>

#include "appWeb/controller/user/Background.h"
#include "appWeb/core/DataView.h"
#include "appWeb/core/Response.h"
#include "appWeb/middleware/userMiddleware/UserMiddleware.h"
#include "config/Config.h"
#include "global/Version.h"
#include "logs/Logs.h"
#include "orm/Db.h"
#include "services/PermissionsService.h"
#include "services/MediaAccountService.h"
#include "services/SettingsService.h"
#include "services/UserService.h"
#include "services/VersionService.h"
#include "global/Strings.h"

namespace vorelink::appWeb::controller::user {

namespace {

// Guards both actions below. Hold it only to copy or replace one: a std::mutex must not be locked
// twice by the same thread, so an action run under it could not call a setter.
std::mutex actionsMu;
// Empty until SetCloseAppAction() is called; PstCloseApp tests for that before it calls the
// action.
std::function<void()> closeAppAction;
// The account list is brought in line with the cloud's copy after every console login;
// the login answer does not wait for it.
void SyncMediaAccountsAfterLogin(const model::User& user) {
  logs::PrintlnInfo("mediaAccountServ.SyncMediaAccount ...");
  if (auto synced = services::NewMediaAccountServiceByOrm().SyncMediaAccount(user); !synced) {
    logs::PrintErr("mediaAccountServ.SyncMediaAccount err ", synced.error());
    return;
  }
  logs::PrintlnSuccess("mediaAccountServ.SyncMediaAccount success");
}
// Starts out as the real pull, so a process that sets nothing still syncs. Setting an empty
// function turns the follow-up off, because PostLogin tests the action before it starts one.
std::function<void(const model::User&)> afterLoginAction = SyncMediaAccountsAfterLogin;

using global::Trim;

// The four keys are there even for a zero record, so whoever reads the map need not test for them.
Json VersionJson(const global::Version& v) {
  return Json{{"VersionNum", v.VersionNum}, {"Title", v.Title}, {"DownloadUrl", v.DownloadUrl}, {"Desc", v.Desc}};
}

// The link /proc/self/exe points at the running binary on Linux. Passing `ec` keeps a failed read
// from throwing; the path is then empty and the user page is still built.
std::string ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);  // Windows: GetModuleFileNameW
  return ec ? std::string() : path.string();
}

}  // namespace

// Replaces the earlier action and does not chain to it. A request that has already copied the old
// one may still run it after this returns.
void SetCloseAppAction(std::function<void()> action) {
  std::lock_guard lock(actionsMu);
  closeAppAction = std::move(action);
}

// Affects later logins only: a follow-up that has already started keeps its own copy of the old
// action.
void SetAfterLoginAction(std::function<void(const model::User&)> action) {
  std::lock_guard lock(actionsMu);
  afterLoginAction = std::move(action);
}

// API, Ajax and POST requests get a JSON failure that a script can show; a plain page visit gets
// the information page.
void NotBuiltYet(Ctx& ctx) {
  if (IsApiReq(ctx) || IsAjax(ctx) || ctx.Method() == "POST") {
    WriteResponse(ctx, NewFailResponse("该功能尚未完成"));
    return;
  }
  ResponseInfoView(ctx, "该页面尚未完成 (not built yet)");
}

// ---------------------------------------------------------------- login

void LoginController::GetLogin(Ctx& ctx) {
  // An ID other than 0 means a user is already logged in, so the form is skipped.
  if (User.ID != 0) {
    ctx.Redirect("/");
    return;
  }
  DataView dv;
  dv.Data["Website"] = config::Endpoint("website");
  dv.PageCss.push_back("/static/style/login.css");
  ResponseDataViewForm(ctx, "site/login.html", std::move(dv));
}

// Answers a refused login at once. After a good one the follow-up is started first and the answer
// written next, without waiting for the follow-up to end.
void LoginController::PostLogin(Ctx& ctx) {
  auto username = Trim(ctx.FormValue("Username"));
  auto password = Trim(ctx.FormValue("Password"));
  auto userServ = services::NewUserServiceByOrm();
  auto user = userServ.Login(username, password);
  if (!user) {
    WriteResponse(ctx, NewFailErrResponse(user.error()));
    return;
  }
  std::function<void(const model::User&)> action;
  {
    std::lock_guard lock(actionsMu);
    action = afterLoginAction;
  }
  if (action) {
    // The lambda owns copies of the action and the user. Both locals are gone when the handler
    // returns, while the thread may still be running.
    StartBackground([action, loggedIn = *user] { action(loggedIn); });
  }
  WriteResponse(ctx, NewSuccessResponse(Json{{"_url", "/"}}));
}

// ---------------------------------------------------------------- site

void SiteController::Get(Ctx& ctx) {
  DataView dv;
  auto menus = services::NewPermissionsServiceByOrm(orm::GetDb()).GetMenus();
  Json list = Json::array();
  // A failed menu lookup is logged and leaves `list` an empty array, so the home page still opens,
  // only without menus.
  if (menus) {
    for (const auto& root : *menus) {
      Json children = Json::array();
      // Just two levels reach the view: the children of a child are not copied, and a root goes
      // out without Path, Method and Ident.
      for (const auto& child : root.Children) {
        children.push_back({{"ID", child.ID}, {"Name", child.Name}, {"Path", child.Path}, {"Method", child.Method},
                            {"Sort", child.Sort}, {"Ident", child.Ident}});
      }
      list.push_back({{"ID", root.ID}, {"Name", root.Name}, {"Sort", root.Sort}, {"Children", children}});
    }
  } else {
    logs::PrintErr("menus:", menus.error().Error());
  }
  dv.Data["Menus"] = list;
  ResponseDataViewForm(ctx, "site/index.html", std::move(dv));
}

void SiteController::GetErr(Ctx& ctx) {
  auto msg = Trim(ctx.QueryValue("Msg"));
  DataView dv;
  // A missing Msg, or one of blanks only, gets the fixed text, so the page does not come up empty.
  dv.Data["Msg"] = msg.empty() ? "好像出错了呢" : msg;
  ResponseDataView(ctx, "err/err.html", std::move(dv));
}

void SiteController::GetInfo(Ctx& ctx) {
  auto msg = Trim(ctx.QueryValue("Msg"));
  DataView dv;
  dv.Data["Msg"] = msg.empty() ? "-" : msg;
  ResponseDataView(ctx, "info/info.html", std::move(dv));
}

void SiteController::PstCloseApp(Ctx& ctx) {
  // The answer is written before the action is called, since the action is there to end the
  // application and the browser needs the message first.
  WriteResponse(ctx, NewSuccessResponse(nullptr, "操作成功，可关闭浏览器窗口， 主程序即将在3s后关闭"));
  std::function<void()> action;
  {
    std::lock_guard lock(actionsMu);
    action = closeAppAction;
  }
  // Runs on the request's own thread and not through StartBackground, so the handler ends only
  // when the action returns.
  if (action) action();
}

// ---------------------------------------------------------------- user

void UserController::GetItem(Ctx& ctx) {
  DataView dv;
  dv.Data["User"] = User.ShowMap();
  dv.Data["CurrentVersion"] = VersionJson(global::CurrentVersion());
  dv.Data["Exec"] = ExecutablePath();
  dv.Data["Tutorial"] = config::Endpoint("tutorial");
  ResponseDataViewForm(ctx, "user/item.html", std::move(dv));
}

void UserController::PostItem(Ctx& ctx) { WriteResponse(ctx, NewFailResponse("无法修改")); }

void UserController::GetLogout(Ctx& ctx) {
  auto userServ = services::NewUserServiceByOrm();
  if (auto s = userServ.Logout(User); !s) {
    WriteResponse(ctx, NewFailErrResponse(s.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse());
}

void UserController::GetSync(Ctx& ctx) {
  auto userServ = services::NewUserServiceByOrm();
  if (auto s = userServ.SyncUser(User); !s) {
    WriteResponse(ctx, NewFailErrResponse(s.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse());
}

// ---------------------------------------------------------------- settings

void SettingsController::GetList(Ctx& ctx) {
  auto settingsServ = services::NewSettingsServiceByOrm();
  auto rows = settingsServ.Repo().GetList(repositories::SettingsSearchWhere{});
  if (!rows) {
    if (IsApiReq(ctx)) {
      WriteResponse(ctx, NewFailErrResponse(rows.error()));
    } else {
      ResponseErrView(ctx, rows.error());
    }
    return;
  }
  Json list = Json::array();
  for (const auto& row : *rows) list.push_back(row.ShowMap());
  // An API request ends here with the bare rows; the tutorial address and the template are for the
  // page only.
  if (IsApiReq(ctx)) {
    WriteResponse(ctx, NewSuccessResponse(Json{{"List", list}}));
    return;
  }
  DataView dv;
  dv.Data["List"] = list;
  dv.Data["Tutorial"] = config::Endpoint("tutorial");
  ResponseDataViewForm(ctx, "settings/list.html", std::move(dv));
}

void SettingsController::PostEdit(Ctx& ctx) {
  auto settingsServ = services::NewSettingsServiceByOrm();
  // The service gets the whole request view, so which fields are read and checked is decided there
  // and not in this handler.
  if (auto s = settingsServ.SaveByCtx(ctx.RequestView()); !s) {
    WriteResponse(ctx, NewFailErrResponse(s.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse());
}

void SettingsController::GetWebsite(Ctx& ctx) { ctx.Redirect(config::Endpoint("website")); }

void SettingsController::GetCheckUpdate(Ctx& ctx) {
  // The service logs a failed check, answers a zero record then, and reports the running
  // version to the cloud in the background.
  auto [version, needUpdate] = services::NewVersionServiceByOrm().GetLastVersion();
  // Sent as a success even when the check failed, so the page has to go by NeedUpdate and not by
  // the status of the answer.
  WriteResponse(ctx, NewSuccessResponse(Json{{"NeedUpdate", needUpdate}, {"Version", VersionJson(version)}}));
}

}  // namespace vorelink::appWeb::controller::user
