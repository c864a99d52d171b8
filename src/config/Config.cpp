/*
 * Provides the process settings from two sources: command-line options, and a JSON file whose
 * addresses and keys override built-in tables. ParseCommandLine returns a record of its own and
 * leaves Cfg() untouched, so the caller has to store the result. Endpoint and Key look in the
 * overrides first and then in the defaults. LoadConfigFile replaces both override tables together,
 * under the mutex that the lookups also take.
 */
#include "config/Config.h"

#include "media_release/media_release_comm/PlatformInfo.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vorelink::config {

// Created on first use. No lock guards its fields, so writing must be over before other threads
// read them.
Config& Cfg() {
  static Config cfg;
  return cfg;
}
int Port() { return Cfg().Port; }
bool EnvIsDev() { return Cfg().Env == "dev"; }
bool EnvIsPro() { return Cfg().Env == "pro"; }

namespace {

// The def text is only printed by Usage; the values in force are the member initialisers of
// Config, so change both together. A new row also needs its own branch in ParseCommandLine, or its
// value is accepted and dropped.
struct Option {
  const char* name;
  const char* kind;  // "int" or "string"
  const char* def;
  const char* help;
};
constexpr Option kOptions[] = {
    {"LogFilePath", "string", "", "日志文件路径"},
    {"dbName", "string", "vorelink.db", "数据库"},
    {"env", "string", "pro", "环境"},
    {"port", "int", "8888", "程序监听端口"},
};

bool ParseInt(std::string_view text, int& out) {
  if (text.empty()) return false;
  std::string_view digits = text;
  // std::from_chars takes no leading "+", so it is removed first.
  if (digits.front() == '+') digits.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The pointer check refuses trailing text: "80x" parses as 80 but stops before the end.
  return ec == std::errc() && ptr == digits.data() + digits.size();
}

}  // namespace

std::string Usage(std::string_view program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const auto& o : kOptions) {
    out += fmt::format("  -{} {}\n    \t{}", o.name, o.kind, o.help);
    if (std::string_view(o.def).empty()) {
      out += "\n";
    } else if (std::string_view(o.kind) == "string") {
      out += fmt::format(" (default \"{}\")\n", o.def);
    } else {
      out += fmt::format(" (default {})\n", o.def);
    }
  }
  return out;
}

// Reading starts at args[1], since args[0] is the program name. When an option is repeated, the
// last value wins.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  std::string program = args.empty() ? "vorelink" : args.front();
  auto fail = [&](std::string message) {
    result.outcome = CommandLine::Outcome::Error;
    result.message = message + "\n" + Usage(program);
    return result;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg.front() != '-') break;  // first non-option ends the options
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    // A bare "--" ends the options, as a lone "-" or a plain word does above; whatever follows is
    // ignored.
    if (arg.empty()) break;
    std::string name(arg.substr(0, arg.find('=')));
    std::optional<std::string> value;
    // The split is at the first "=", so -env=a=b gives "a=b", and -env= gives an empty value
    // rather than a missing one.
    if (auto eq = arg.find('='); eq != std::string_view::npos) value = std::string(arg.substr(eq + 1));
    if (name == "h" || name == "help") {
      result.outcome = CommandLine::Outcome::Help;
      result.message = Usage(program);
      return result;
    }
    const Option* option = nullptr;
    for (const auto& o : kOptions) {
      if (name == o.name) option = &o;
    }
    if (!option) return fail("flag provided but not defined: -" + name);
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like: "-env -port" sets Env to "-port".
      // Advancing i keeps it from being read again as an option.
      value = args[++i];
    }
    if (name == "port") {
      int port = 0;
      if (!ParseInt(*value, port)) return fail(fmt::format("invalid value \"{}\" for flag -port: parse error", *value));
      result.config.Port = port;
    } else if (name == "env") {
      result.config.Env = *value;
    } else if (name == "LogFilePath") {
      result.config.LogFilePath = *value;
    } else if (name == "dbName") {
      result.config.DbName = *value;
    }
  }
  return result;
}

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// The program's own addresses; each platform's come from its row of the platform table.
const Table kOwnEndpoints = {
    {"cloud", "https://api.vorelink.com"},
    {"website", "https://www.vorelink.com"},
    {"tutorial", "https://www.vorelink.com/tutorial"},
    {"download", "https://www.vorelink.com/download"},
    {"proxyTest", "https://proxy.vorelink.com"},
};

// Must stay below kOwnEndpoints, because objects at namespace scope in one source file are
// initialised from top to bottom. emplace keeps an existing entry, so the program's own names win
// over a platform row with the same key, and an earlier row wins over a later one.
const Table kDefaultEndpoints = [] {
  Table table = kOwnEndpoints;
  for (const auto& row : media_release_comm::Platforms()) {
    for (const auto& e : row.endpoints) {
      if (!e.key.empty()) table.emplace(std::string(e.key), std::string(e.value));
    }
  }
  return table;
}();

// Built-in keys: the same values the program has always used, now overridable.
const Table kDefaultKeys = {
    {"cloud.key", "0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d"},
    {"chromeData.key", "f3c1a9e07b2d4c6e8a1f5b3d7c9e2a4b"},
    {"chromeData.iv", "6d2b9f4e1a7c3e58"},
    {"kuaishou.appId", ""},
    {"kuaishou.appSecret", ""},
};

// Guards both override tables. The default tables are constant and are read without it.
std::mutex overridesMu;
Table endpointOverrides;
Table keyOverrides;

// Returns a copy, so a caller never holds a reference into a table that LoadConfigFile may
// replace. An override with an empty value still hides the default, and an unknown name gives
// empty text.
std::string Lookup(const Table& defaults, const Table& overrides, std::string_view name) {
  {
    std::lock_guard lock(overridesMu);
    if (auto it = overrides.find(name); it != overrides.end()) return it->second;
  }
  if (auto it = defaults.find(name); it != defaults.end()) return it->second;
  return {};
}

}  // namespace

const Table& DefaultEndpoints() { return kDefaultEndpoints; }
const Table& DefaultKeys() { return kDefaultKeys; }

std::string Endpoint(std::string_view name) {
  auto value = Lookup(kDefaultEndpoints, endpointOverrides, name);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

std::string Key(std::string_view name) { return Lookup(kDefaultKeys, keyOverrides, name); }

void ResetConfigFile() {
  std::lock_guard lock(overridesMu);
  endpointOverrides.clear();
  keyOverrides.clear();
}

// A file that cannot be opened leaves the current overrides in force. A successful load replaces
// them completely, so a name no longer in the file falls back to its default.
sErr::Result<std::vector<std::string>> LoadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::vector<std::string>{};
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(buffer.str());
  } catch (const nlohmann::json::exception& e) {
    return sErr::Fail(fmt::format("配置文件 {} 格式错误: {}", path, e.what()));
  }
  if (!doc.is_object()) return sErr::Fail(fmt::format("配置文件 {} 格式错误: 顶层必须是 JSON 对象", path));

  std::vector<std::string> warnings;
  // Filled aside and moved into place only after both sections have passed, so an error halfway
  // leaves the earlier overrides intact.
  Table endpoints, keys;
  auto readSection = [&](const char* section, const Table& known, Table& into) -> sErr::Status {
    // This test also protects the next line, since operator[] on a non-const JSON object would
    // insert a null member for an absent section.
    if (!doc.contains(section)) return sErr::Ok();
    const auto& obj = doc[section];
    if (!obj.is_object()) return sErr::Fail(fmt::format("配置文件 {} 格式错误: \"{}\" 必须是对象", path, section));
    for (const auto& [name, value] : obj.items()) {
      if (!value.is_string()) {
        return sErr::Fail(fmt::format("配置文件 {} 格式错误: \"{}.{}\" 必须是字符串", path, section, name));
      }
      if (!known.contains(name)) warnings.push_back(fmt::format("配置文件 {}: 未知的配置项 {}.{}", path, section, name));
      // An unknown name is stored despite its warning, so a lookup by that name does find it.
      into[name] = value.get<std::string>();
    }
    return sErr::Ok();
  };
  if (auto s = readSection("endpoints", kDefaultEndpoints, endpoints); !s) return sErr::Fail(s.error());
  if (auto s = readSection("keys", kDefaultKeys, keys); !s) return sErr::Fail(s.error());
  for (const auto& [name, _] : doc.items()) {
    if (name != "endpoints" && name != "keys") warnings.push_back(fmt::format("配置文件 {}: 未知的配置项 {}", path, name));
  }
  // Locked only now, so lookups in other threads do not wait for file reading and parsing.
  std::lock_guard lock(overridesMu);
  endpointOverrides = std::move(endpoints);
  keyOverrides = std::move(keys);
  return warnings;
}

}  // namespace vorelink::config
