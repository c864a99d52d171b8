// The start-up sequence of the program, and nothing else.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "appWeb/App.h"
#include "browser_driver/ProfileRemover.h"
#include "config/Config.h"
#include "cron/Cron.h"
#include "global/AppEnd.h"
#include "global/Context.h"
#include "global/ProcessObjects.h"
#include "global/procward/Procward.h"
#include "logs/Logs.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "services/ChromeDataService.h"
#include "services/ServiceHooks.h"

using namespace vorelink;

int main(int argc, char** argv) {
  procward::BlockEndSignals();

  std::vector<std::string> args(argv, argv + argc);
  auto commandLine = config::ParseCommandLine(args);
  if (commandLine.outcome == config::CommandLine::Outcome::Help) {
    std::fputs(commandLine.message.c_str(), stderr);
    return 0;
  }
  if (commandLine.outcome == config::CommandLine::Outcome::Error) {
    std::fputs(commandLine.message.c_str(), stderr);
    return 2;
  }

  if (auto opened = logs::OpenLogFile("vorelink.log"); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().Error().c_str());
    return 1;
  }
  (void)global::GetGlobalCtx();
  // Everything that keeps threads, sockets or browsers for the whole run is started
  // through `objects` and stopped by the end sequence, last started first. Declared
  // before the web application, so that it is destroyed after it: requests still being
  // served at the end reach stopped objects, never destroyed ones.
  global::ProcessObjects objects;
  global::SetAppEndObjects(&objects);
  services::InstallServiceHooks();
  // First, so that it stops last: the objects after it close browsers as they stop, and
  // their temporary profiles still reach a running remover.
  auto remover = objects.Start<browser_driver::ProfileRemover>(
      "profile remover", [] { return std::make_unique<browser_driver::ProfileRemover>(); },
      [](browser_driver::ProfileRemover& r) { r.Stop(); });
  if (!remover) logs::Fatal(remover.error());
  browser_driver::InstallProfileRemover(*remover);
  if (auto started = services::StartServiceObjects(objects); !started) logs::Fatal(started.error());

  // SetCfg: store the options and apply the log-file option before anything logs.
  config::Cfg() = commandLine.config;
  if (config::Cfg().LogFilePath == "-1") {
    logs::IsPrintLog = false;
  } else if (!config::Cfg().LogFilePath.empty()) {
    if (auto redirected = logs::RedirectStdStreams(config::Cfg().LogFilePath); !redirected) {
      logs::Fatal(redirected.error());
    }
  }
  auto fileConfig = config::LoadConfigFile("vorelink.json");
  if (!fileConfig) logs::Fatal(fileConfig.error());
  for (const auto& warning : *fileConfig) logs::PrintlnWarning(warning);
  if (auto opened = orm::SetSqliteDB(config::Cfg().DbName, orm::LoggerLevelForEnv(config::EnvIsDev())); !opened) {
    logs::Fatal(opened.error());
  }
  if (auto secured = services::SecureChromeDataRoot(); !secured) logs::PrintlnWarning(secured.error().Error());

  migrates::Migrate();

  auto scheduler = objects.Start<cron::Scheduler>(
      "scheduler", [] { return cron::NewCron(global::GetGlobalCtx()); }, [](cron::Scheduler& s) { s.Stop(); });
  if (!scheduler) logs::Fatal(scheduler.error());

  appWeb::App app;
  auto watcher = procward::HandleEndSignal([&app] {
    logs::PrintlnInfo("Exiting.");
    global::HandleAppEndFunc(&app);
    logs::PrintlnInfo("Exit OK.");
  });

  app.Run();
  watcher->Done().Receive(global::Context::Background());
  return 0;
}
