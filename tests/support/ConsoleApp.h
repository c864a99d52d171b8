#pragma once
// The console application on a free loopback port, served from a thread of its own, and a
// client that keeps the login cookie. It brings up nothing else: the cloud, vorelink.json,
// the database and the settings are the caller's (ConsoleServer sets them all up; a suite
// whose environment already owns them uses this part alone).
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "appWeb/App.h"
#include "sErr/SErr.h"
#include "support/CloudUser.h"

namespace vorelink::testing {

class ConsoleApp {
 public:
  ConsoleApp() = default;
  ~ConsoleApp();
  ConsoleApp(const ConsoleApp&) = delete;
  ConsoleApp& operator=(const ConsoleApp&) = delete;

  // Binds a free port and starts serving; `beforeServe` runs once the port is bound and
  // before the first request is served.
  sErr::Status Start(const std::function<void(appWeb::App&)>& beforeServe = {});
  // Shuts the server down and joins its thread; safe to call twice and without a Start.
  void Stop();

  // Posts the standard user's phone and password to /login; the client keeps the cookie.
  nlohmann::json LogIn();
  // Requests as the console's pages send them (X-Requested-With), answered as JSON (null
  // when there is no answer or it is not JSON).
  nlohmann::json Get(const std::string& path);
  nlohmann::json Post(const std::string& path, const std::string& body);
  // A page as the browser gets it: status and body (0 when there is no answer).
  std::pair<int, std::string> Page(const std::string& path);

  httplib::Client& Client() { return *client_; }
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  appWeb::App& App() { return *app_; }

 private:
  std::unique_ptr<appWeb::App> app_;
  std::thread serving_;
  std::unique_ptr<httplib::Client> client_;
  int port_ = 0;
};

}  // namespace vorelink::testing
