#pragma once
// The whole console on a loopback port, for the suites that talk to it over real HTTP:
// the cloud emulator with the standard user, vorelink.json, the migrated database, the
// settings loaded, and the console app (ConsoleApp) on a thread of its own. It works in
// the current folder (a WorkDir): the program keeps its files there.
#include <functional>

#include <nlohmann/json.hpp>

#include "CloudEmulator.h"
#include "appWeb/App.h"
#include "sErr/SErr.h"
#include "support/ConsoleApp.h"

namespace vorelink::testing {

class ConsoleServer : private ConsoleApp {
 public:
  ConsoleServer();
  ~ConsoleServer();

  // Starts everything; `endpoints` joins "cloud" in vorelink.json (a platform simulator);
  // `beforeServe` runs once the port is bound and before the first request is served.
  sErr::Status Start(const nlohmann::json& endpoints = nlohmann::json::object(),
                     const std::function<void(appWeb::App&)>& beforeServe = {});
  // Stops the server and the cloud and closes the database and the configuration; safe to
  // call twice, and after a Start that failed half-way.
  void Stop();

  using ConsoleApp::App;
  using ConsoleApp::Client;
  using ConsoleApp::Get;
  using ConsoleApp::LogIn;
  using ConsoleApp::Page;
  using ConsoleApp::Port;
  using ConsoleApp::Post;
  using ConsoleApp::Url;
  cloud_emulator::CloudEmulator& Cloud() { return cloud_; }

 private:
  cloud_emulator::CloudEmulator cloud_;
  bool open_ = false;
};

}  // namespace vorelink::testing
