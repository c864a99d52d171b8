#include "appWeb/App.h"

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cstdlib>

#include "appWeb/controller/user/Controllers.h"
#include "appWeb/core/HttpServer.h"
#include "appWeb/routes/Routes.h"
#include "config/Config.h"
#include "logs/Logs.h"
#include "services/VersionService.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace vorelink::appWeb {

AppOptions DefaultAppOptions() {
  AppOptions options;
  options.port = config::Cfg().Port;
  options.openBrowser = std::getenv("VORELINK_NO_BROWSER") == nullptr;
  return options;
}

App::App(AppOptions options)
    : options_(std::move(options)),
      site_(std::make_unique<Site>(options_.site)),
      server_(std::make_unique<HttpServer>(router_, *site_)),
      life_(global::GetGlobalCtx().WithCancel()) {
  routes::RegisterRoutes(router_);
  controller::user::SetCloseAppAction([this] { StartCloseApp(); });
}

App::~App() {
  controller::user::SetCloseAppAction(nullptr);
  life_.Cancel();
  server_->Shutdown(global::Clock::now());
  if (opener_.joinable()) opener_.join();
  if (closer_.joinable()) closer_.join();
  controller::user::JoinBackgroundTasks();
  services::WaitVersionPushes();
}

sErr::Result<int> App::Listen() {
  auto port = server_->Listen(options_.host, options_.port);
  if (!port) return sErr::Fail(port.error());
  port_ = *port;
  RouterOptions ro;
  ro.port = port_;
  ro.logDecisions = config::EnvIsDev();
  ro.logRequests = options_.logRequests;
  router_.SetOptions(ro);
  return port_;
}

void App::Serve() { server_->Serve(); }

void App::Run() {
  auto port = Listen();
  if (!port) logs::Fatal(port.error().Error());
  if (options_.generatePermissions) routes::GenerateAdminPermissionsByRoutes(router_);
  if (options_.openBrowser) {
    opener_ = std::thread([this, url = "http://localhost:" + std::to_string(*port)] {
      if (life_.Sleep(std::chrono::seconds(1))) OpenBrowser(url);
    });
  }
  logs::PrintlnSuccess("控制台地址 http://localhost:" + std::to_string(*port));
  Serve();
}

void App::Shutdown(global::Clock::time_point deadline) {
  // The server stops accepting at once and finishes the requests it is serving, until the
  // deadline. A stop that comes before Serve makes Serve return at once.
  life_.Cancel();
  server_->Shutdown(deadline);
}

void App::StartCloseApp() {
  if (closing_.exchange(true)) return;  // a second press changes nothing
  closer_ = std::thread([this] {
    logs::PrintlnInfo("等待安全关闭程序...");
    if (!life_.Sleep(std::chrono::seconds(3))) return;
    global::HandleAppEndFunc(this);
    logs::PrintlnSuccess("已安全关闭程序");
    logs::ExitProcess(0);
  });
}

void OpenBrowser(const std::string& url) {
#ifdef _WIN32
  // The command processor's "start" opens the default browser; the empty title argument
  // keeps "start" from taking the address for a window title.
  _spawnlp(_P_NOWAIT, "cmd", "cmd", "/c", "start", "\"\"", url.c_str(), nullptr);
#else
#ifdef __APPLE__
  const char* tool = "open";
#else
  const char* tool = "xdg-open";
#endif
  // Through a shell that puts the opener in the background: some openers run the browser in
  // the foreground, and nothing here may wait for the user to close it.
  std::string script = std::string(tool) + " \"$1\" >/dev/null 2>&1 &";
  std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(),
                             const_cast<char*>("sh"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
#endif
}

}  // namespace vorelink::appWeb
