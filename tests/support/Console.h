#pragma once
// The whole console on a loopback port, for the suites that talk to it over real HTTP:
// the cloud emulator with the standard user, vorelink.json, the migrated database, the
// settings loaded, and the server on a thread of its own. It works in the current folder
// (a WorkDir): the program keeps its files there.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "CloudEmulator.h"
#include "appWeb/App.h"
#include "sErr/SErr.h"

namespace vorelink::testing {

inline constexpr const char* kConsolePhone = "13800000000";
inline constexpr const char* kConsolePassword = "secret";

class ConsoleServer {
 public:
  ConsoleServer();
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Starts everything; `endpoints` joins "cloud" in vorelink.json (a platform simulator);
  // `beforeServe` runs once the port is bound and before the first request is served.
  sErr::Status Start(const nlohmann::json& endpoints = nlohmann::json::object(),
                     const std::function<void(appWeb::App&)>& beforeServe = {});
  // Stops the server and the cloud and closes the database and the configuration; safe to
  // call twice, and after a Start that failed half-way.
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
  cloud_emulator::CloudEmulator& Cloud() { return cloud_; }

 private:
  cloud_emulator::CloudEmulator cloud_;
  std::unique_ptr<appWeb::App> app_;
  std::thread serving_;
  std::unique_ptr<httplib::Client> client_;
  int port_ = 0;
  bool open_ = false;
};

}  // namespace vorelink::testing
