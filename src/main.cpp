// The start-up sequence of the program, and nothing else.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "config/Config.h"
#include "global/AppEnd.h"
#include "global/Context.h"
#include "global/procward/Procward.h"
#include "logs/Logs.h"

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

  setenv("TZ", "Asia/Shanghai", 1);
  tzset();

  auto watcher = procward::HandleEndSignal([] {
    logs::PrintlnInfo("Exiting.");
    global::HandleAppEndFunc(nullptr);
    logs::PrintlnInfo("Exit OK.");
  });

  logs::PrintlnInfo("Vorelink 已启动");
  watcher->Done().Receive(global::Context::Background());
  return 0;
}
