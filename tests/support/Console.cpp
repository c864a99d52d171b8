/*
 * Brings up a complete console by layering the cloud emulator, configuration, database and
 * settings under the web app. Each step of Start needs the one before it, and the first failure
 * ends it.
 */
#include "support/Console.h"

#include "config/Config.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "services/SettingsService.h"
#include "support/Storage.h"

namespace vorelink::testing {

ConsoleServer::ConsoleServer() : cloud_(StandardCloudUser()) {}

ConsoleServer::~ConsoleServer() { Stop(); }

sErr::Status ConsoleServer::Start(const nlohmann::json& endpoints,
                                  const std::function<void(appWeb::App&)>& beforeServe) {
  // Set before the first step, so that Stop also cleans up after a Start that failed midway.
  open_ = true;
  if (auto started = cloud_.Start(); !started) return sErr::Fail(started.error());
  nlohmann::json all = endpoints.is_object() ? endpoints : nlohmann::json::object();
  // Written last, so the emulator's address replaces any "cloud" entry the caller passed.
  all["cloud"] = cloud_.BaseUrl();
  if (auto written = WriteConfig(std::filesystem::current_path(), all); !written) return written;
  // The database handle outlives this call, so it is not a MigratedDb (which closes it).
  if (auto opened = orm::SetSqliteDB("vorelink.db", orm::LogLevel::Error); !opened) return opened;
  if (auto migrated = migrates::RunMigrations(orm::GetDb()); !migrated) return migrated;
  if (auto loaded = services::NewSettingsServiceByOrm().ReloadSettings(); !loaded) return loaded;
  return ConsoleApp::Start(beforeServe);
}

void ConsoleServer::Stop() {
  if (!open_) return;
  open_ = false;
  // The app stops first, while the cloud and database its requests may use still exist.
  ConsoleApp::Stop();
  cloud_.Stop();
  orm::ResetSqliteDB();
  config::ResetConfigFile();
}

}  // namespace vorelink::testing
