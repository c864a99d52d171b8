#include "support/Console.h"

#include "config/Config.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "services/SettingsService.h"
#include "support/Storage.h"

namespace vorelink::testing {
namespace {

const httplib::Headers kAjax = {{"X-Requested-With", "XMLHttpRequest"}};

cloud_emulator::Options StandardUser() {
  cloud_emulator::Options o;
  o.users = {{kConsolePhone, kConsolePassword}};
  return o;
}

}  // namespace

ConsoleServer::ConsoleServer() : cloud_(StandardUser()) {}

ConsoleServer::~ConsoleServer() { Stop(); }

sErr::Status ConsoleServer::Start(const nlohmann::json& endpoints,
                                  const std::function<void(appWeb::App&)>& beforeServe) {
  open_ = true;
  if (auto started = cloud_.Start(); !started) return sErr::Fail(started.error());
  nlohmann::json all = endpoints.is_object() ? endpoints : nlohmann::json::object();
  all["cloud"] = cloud_.BaseUrl();
  if (auto written = WriteConfig(std::filesystem::current_path(), all); !written) return written;
  // The database handle outlives this call, so it is not a MigratedDb (which closes it).
  if (auto opened = orm::SetSqliteDB("vorelink.db", orm::LogLevel::Error); !opened) return opened;
  if (auto migrated = migrates::RunMigrations(orm::GetDb()); !migrated) return migrated;
  if (auto loaded = services::NewSettingsServiceByOrm().ReloadSettings(); !loaded) return loaded;

  appWeb::AppOptions options;
  options.port = 0;
  options.openBrowser = false;
  options.logRequests = false;
  options.site = appWeb::SiteOptions{};
  app_ = std::make_unique<appWeb::App>(options);
  auto port = app_->Listen();
  if (!port) return sErr::Fail(port.error());
  port_ = *port;
  if (beforeServe) beforeServe(*app_);
  serving_ = std::thread([this] { app_->Serve(); });
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_read_timeout(60, 0);
  return sErr::Ok();
}

void ConsoleServer::Stop() {
  if (!open_) return;
  open_ = false;
  if (app_) app_->Shutdown(global::Clock::now());
  if (serving_.joinable()) serving_.join();
  client_.reset();
  app_.reset();
  cloud_.Stop();
  orm::ResetSqliteDB();
  config::ResetConfigFile();
}

nlohmann::json ConsoleServer::LogIn() {
  return Post("/login", std::string("Username=") + kConsolePhone + "&Password=" + kConsolePassword);
}

nlohmann::json ConsoleServer::Get(const std::string& path) {
  auto res = client_->Get(path, kAjax);
  if (!res) return nullptr;
  return nlohmann::json::parse(res->body, nullptr, false);
}

nlohmann::json ConsoleServer::Post(const std::string& path, const std::string& body) {
  auto res = client_->Post(path, kAjax, body, "application/x-www-form-urlencoded");
  if (!res) return nullptr;
  return nlohmann::json::parse(res->body, nullptr, false);
}

std::pair<int, std::string> ConsoleServer::Page(const std::string& path) {
  auto res = client_->Get(path);
  if (!res) return {0, {}};
  return {res->status, res->body};
}

}  // namespace vorelink::testing
