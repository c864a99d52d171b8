// The start-up sequence of the program, and nothing else.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "appWeb/App.h"
#include "config/Config.h"
#include "cron/Cron.h"
#include "global/AppEnd.h"
#include "global/Context.h"
#include "global/procward/Procward.h"
#include "logs/Logs.h"
#include "media_release/media_release_comm/LoginWait.h"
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
  services::InstallServiceHooks();
  media_release_comm::StartLoginWaitSelectsCleanup();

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

  setenv("TZ", "Asia/Shanghai", 1);
  tzset();

  migrates::Migrate();

  if (auto started = cron::InitCron(); !started) logs::Fatal(started.error());

  appWeb::App app;
  auto watcher = procward::HandleEndSignal([&app] {
    logs::PrintlnInfo("Exiting.");
    global::HandleAppEndFunc(&app);
    logs::PrintlnInfo("Exit OK.");
  });

  app.Run();
  watcher->Done().Receive(global::Context::Background());
  cron::StopCron();
  return 0;
}
