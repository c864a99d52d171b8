#include "appWeb/App.h"

#include <httplib.h>
#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#endif

#include <cstdlib>

#include "appWeb/controller/user/Controllers.h"
#include "appWeb/core/Mount.h"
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
      server_(std::make_unique<httplib::Server>()),
      life_(global::GetGlobalCtx().WithCancel()) {
  routes::RegisterRoutes(router_);
  controller::user::SetCloseAppAction([this] { StartCloseApp(); });

  // Plain SO_REUSEADDR: the library's default SO_REUSEPORT would let a second program bind
  // the same port silently instead of failing with "in use".
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
  });
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this each answer waits for the
  // peer's delayed acknowledgement (about 40 ms).
  server_->set_tcp_nodelay(true);
  MountRouter(*server_, router_, *site_);
}

App::~App() {
  controller::user::SetCloseAppAction(nullptr);
  life_.Cancel();
  if (server_->is_running()) server_->stop();
  if (opener_.joinable()) opener_.join();
  if (closer_.joinable()) closer_.join();
  controller::user::JoinBackgroundTasks();
  services::WaitVersionPushes();
}

sErr::Result<int> App::Listen() {
  int port = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                                : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port <= 0) {
    return sErr::Fail(sErr::NewFmt("listen tcp {}:{}: bind: address already in use", options_.host, options_.port));
  }
  port_ = port;
  RouterOptions ro;
  ro.port = port_;
  ro.logDecisions = config::EnvIsDev();
  ro.logRequests = options_.logRequests;
  router_.SetOptions(ro);
  return port_;
}

void App::Serve() {
  serving_ = true;
  if (!stopRequested_) server_->listen_after_bind();
  serving_ = false;
}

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

void App::Shutdown(global::Clock::time_point) {
  // The server stops accepting at once and finishes the requests it is serving. A stop
  // that arrives between Listen() and the start of the accept loop would be lost by the
  // library, so wait for the loop to run and stop it then.
  stopRequested_ = true;
  life_.Cancel();
  while (serving_) {
    if (server_->is_running()) {
      server_->stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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
