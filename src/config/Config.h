#pragma once
// Process configuration: the command line (`Cfg`) and the optional file "vorelink.json"
// with the outside addresses and built-in keys.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sErr/SErr.h"

namespace vorelink::config {

struct Config {
  int Port = 8888;
  std::string Env = "pro";
  std::string LogFilePath;
  std::string DbName = "vorelink.db";
};

// The one process configuration record; written once at start-up, read afterwards.
Config& Cfg();
int Port();
bool EnvIsDev();
bool EnvIsPro();

struct CommandLine {
  enum class Outcome { Run, Help, Error };
  Outcome outcome = Outcome::Run;
  Config config;
  std::string message;  // the usage text for Help, error + usage for Error
};

// Single-dash options: -port 9000, -port=9000, -h/-help; --port is accepted too.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string Usage(std::string_view program);

// Outside addresses and built-in keys: defaults overridden by "vorelink.json".
// Endpoint("douyin.creator") is an origin without trailing "/"; Key("cloud.key") a secret.
std::string Endpoint(std::string_view name);
std::string Key(std::string_view name);

// Reads the file (a missing file is fine). A malformed file is an error naming the file
// and the JSON problem; unknown names are returned as warnings.
sErr::Result<std::vector<std::string>> LoadConfigFile(const std::string& path = "vorelink.json");
// For tests: put the defaults back.
void ResetConfigFile();
// Every known name with its built-in default, for the README and the checks.
const std::map<std::string, std::string, std::less<>>& DefaultEndpoints();
const std::map<std::string, std::string, std::less<>>& DefaultKeys();

}  // namespace vorelink::config
