// The console for the browser tests and the web benchmarks: the real application on a free
// loopback port, in the current folder (database, token file, vorelink.json), with the
// pages read from the folders given on the command line (or the built-in ones with
// -embedded), plus fixture routes that exercise the list and form scripts. With
// -seed-accounts it also installs the program's service hooks, trusts an account's login
// while its session record exists, and offers POST /fixture/tasks/seed, which gives the
// logged-in user two accounts with stored sessions (or, with "Expired=1", one whose
// session is gone). Prints its address as the first line; stops on SIGTERM/SIGINT.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "appWeb/App.h"
#include "appWeb/core/DataView.h"
#include "appWeb/core/Response.h"
#include "appWeb/middleware/userMiddleware/UserMiddleware.h"
#include "appWeb/routes/Routes.h"
#include "config/Config.h"
#include "logs/Logs.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "services/ServiceHooks.h"
#include "services/SettingsService.h"
#include "support/TaskRecords.h"

using namespace vorelink;

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  appWeb::SiteOptions site;
  site.fromDisk = true;
  bool seedAccounts = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "-embedded") site.fromDisk = false;  // the built-in pages, parsed once
    if (name == "-seed-accounts") seedAccounts = true;
    if (name == "-views" && i + 1 < argc) site.viewsDir = argv[++i];
    if (name == "-static" && i + 1 < argc) site.staticDir = argv[++i];
  }
  if (auto loaded = config::LoadConfigFile("vorelink.json"); !loaded) logs::Fatal(loaded.error());
  if (auto db = orm::SetSqliteDB("vorelink.db", orm::LogLevel::Error); !db) logs::Fatal(db.error());
  if (auto m = migrates::RunMigrations(orm::GetDb()); !m) logs::Fatal(m.error());
  if (auto s = services::NewSettingsServiceByOrm().ReloadSettings(); !s) logs::Fatal(s.error());
  if (seedAccounts) {
    // The program's own hooks (platform labels, proxy registry), then the trusting login check.
    services::InstallServiceHooks();
    taskstest::InstallSessionRecordLoginChecker();
  }

  appWeb::AppOptions options;
  options.port = 0;
  options.openBrowser = false;
  options.site = site;
  appWeb::App app(options);
  appWeb::Group(app.GetRouter(), "/fixture")
      .Get("/list",
           [](appWeb::Ctx& ctx) {
             appWeb::DataView dv;
             dv.Pager = appWeb::NewPager(ctx);
             dv.Pager->SetTotal(95);
             appWeb::ResponseDataViewForm(ctx, "fixture/list.html", std::move(dv));
           })
      .Get("/item", [](appWeb::Ctx& ctx) { appWeb::ResponseDataViewForm(ctx, "fixture/item.html", {}); })
      .Post("/edit", [](appWeb::Ctx& ctx) {
        appWeb::WriteResponse(ctx, appWeb::NewFailResponse("标题有误", appWeb::Json{{"Title", "标题不能为空"}}));
      });
  if (seedAccounts) {
    appWeb::Group(app.GetRouter(), "/fixture").Post("/tasks/seed", [](appWeb::Ctx& ctx) {
      auto user = appWeb::userMiddleware::RegisterUser(ctx);
      if (user.ID == 0) {
        appWeb::WriteResponse(ctx, appWeb::NewNotLoginResponse());
        return;
      }
      appWeb::Json ids = appWeb::Json::array();
      if (ctx.FormValue("Expired") == "1") {
        ids.push_back(taskstest::SeedAccount(user.ID, "丙账号", false).ID);
      } else {
        for (const char* nick : {"甲账号", "乙账号"}) ids.push_back(taskstest::SeedAccount(user.ID, nick, true).ID);
      }
      appWeb::WriteResponse(ctx, appWeb::NewSuccessResponse(appWeb::Json{{"IDs", ids}}));
    });
  }
  auto port = app.Listen();
  if (!port) logs::Fatal(port.error());
  appWeb::routes::GenerateAdminPermissionsByRoutes(app.GetRouter());
  std::printf("http://127.0.0.1:%d\n", *port);
  std::fflush(stdout);

  std::thread stopper([&app, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    app.Shutdown(global::Clock::now());
  });
  app.Serve();
  stopper.join();
  return 0;
}
