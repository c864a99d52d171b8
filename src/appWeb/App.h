#pragma once
// The web console application: the HTTP server on the loopback interface, its routes,
// templates and static files. main() makes one, calls Run(), and hands it to the end
// sequence as its ShutdownTarget.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "appWeb/core/Router.h"
#include "appWeb/core/Site.h"
#include "global/AppEnd.h"
#include "global/Context.h"
#include "sErr/SErr.h"

namespace vorelink::appWeb {

class HttpServer;

struct AppOptions {
  // Loopback only: the console acts as the logged-in user for whoever reaches it.
  std::string host = "127.0.0.1";
  int port = 8888;  // 0 picks a free port (tests)
  bool openBrowser = true;
  bool generatePermissions = true;
  bool logRequests = true;
  SiteOptions site = DefaultSiteOptions();
};

// Options from Cfg: its port, the browser opener unless VORELINK_NO_BROWSER is set.
AppOptions DefaultAppOptions();

class App : public global::ShutdownTarget {
 public:
  explicit App(AppOptions options = DefaultAppOptions());
  ~App() override;

  // Binds the port; the answer is the port bound (useful with port 0).
  sErr::Result<int> Listen();
  // Serves until Shutdown(); Listen() must have succeeded.
  void Serve();
  // The whole start: Listen (Fatal, exit 1, when the port is taken), permissions, the
  // browser opener one second later, then Serve. Returns after Shutdown().
  void Run();
  void Shutdown(global::Clock::time_point deadline) override;

  Router& GetRouter() { return router_; }
  const Site& GetSite() const { return *site_; }
  int Port() const { return port_; }

 private:
  void StartCloseApp();

  AppOptions options_;
  std::unique_ptr<Site> site_;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  global::Context life_;  // cancelled on Shutdown; the opener and close task wait on it
  std::thread opener_;
  std::thread closer_;
  std::atomic<bool> closing_{false};
};

// Opens the user's default browser on `url` (xdg-open; "cmd /c start" on Windows; "open"
// on macOS). Failures are ignored.
void OpenBrowser(const std::string& url);

}  // namespace vorelink::appWeb
