/*
 * Runs the web app on its own thread and talks to it through one shared client. Get, Post, LogIn
 * and Page dereference that client, so they need a Start that succeeded.
 */
#include "support/ConsoleApp.h"

namespace vorelink::testing {
namespace {

const httplib::Headers kAjax = {{"X-Requested-With", "XMLHttpRequest"}};

}  // namespace

ConsoleApp::~ConsoleApp() { Stop(); }

sErr::Status ConsoleApp::Start(const std::function<void(appWeb::App&)>& beforeServe) {
  appWeb::AppOptions options;
  // Port 0 lets the system pick a free port; Listen returns the number actually bound.
  options.port = 0;
  options.openBrowser = false;
  options.logRequests = false;
  options.site = appWeb::SiteOptions{};
  app_ = std::make_unique<appWeb::App>(options);
  auto port = app_->Listen();
  if (!port) return sErr::Fail(port.error());
  port_ = *port;
  if (beforeServe) beforeServe(*app_);
  // The port is already bound here, so early client connections queue instead of being refused.
  serving_ = std::thread([this] { app_->Serve(); });
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_read_timeout(60, 0);
  return sErr::Ok();
}

void ConsoleApp::Stop() {
  if (app_) app_->Shutdown(global::Clock::now());
  // The thread uses app_, so it must be joined before app_ is released.
  if (serving_.joinable()) serving_.join();
  client_.reset();
  app_.reset();
  port_ = 0;
}

nlohmann::json ConsoleApp::LogIn() {
  // Neither value holds characters that form encoding would have to escape.
  return Post("/login", std::string("Username=") + kConsolePhone + "&Password=" + kConsolePassword);
}

nlohmann::json ConsoleApp::Get(const std::string& path) {
  auto res = client_->Get(path, kAjax);
  if (!res) return nullptr;
  return nlohmann::json::parse(res->body, nullptr, false);
}

nlohmann::json ConsoleApp::Post(const std::string& path, const std::string& body) {
  auto res = client_->Post(path, kAjax, body, "application/x-www-form-urlencoded");
  if (!res) return nullptr;
  return nlohmann::json::parse(res->body, nullptr, false);
}

std::pair<int, std::string> ConsoleApp::Page(const std::string& path) {
  auto res = client_->Get(path);
  if (!res) return {0, {}};
  return {res->status, res->body};
}

}  // namespace vorelink::testing
