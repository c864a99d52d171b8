/*
 * Turns a stored browser session into a running Chrome and back. Every launch ends in newDriver(),
 * which picks the profile folder and executable, starts the browser and, for a stored session
 * marked TempDir, replays cookies, page and local storage through SetChromeData2Driver(). The way
 * back is ReadFromDriver(), which fills the record in memory, followed by SaveRecord(), which
 * writes it. Cookies and local storage pass through JSON and then encryption on the way in, and
 * the getters undo both. Deletion takes records first and folders second, since a removed folder
 * cannot be rolled back.
 */
#include "services/ChromeDataService.h"

#include <filesystem>
#include <random>
#include <thread>

#include "config/Config.h"
#include "global/Aes.h"
#include "global/AppEnd.h"
#include "global/Permissions.h"
#include "logs/Logs.h"
#include "repositories/SettingsRepoGorm.h"
#include "orm/Busy.h"

namespace vorelink::services {

using browser_driver::ChromeDriver;
using browser_driver::ChromeOptions;
using browser_driver::Cookie;
using nlohmann::json;
using sErr::Fail;
using sErr::Ok;
using sErr::Result;
using sErr::Status;

namespace {

constexpr const char* kChromeExecPathKey = "chromeExecPath";

Result<std::string> Encrypt(const std::string& plain) {
  return global::AesEncryptHex(plain, config::Key("chromeData.key"), config::Key("chromeData.iv"));
}

std::optional<json> DecryptJson(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto plain = global::AesDecryptHex(text, config::Key("chromeData.key"));
  if (!plain) return std::nullopt;
  // The false turns parse exceptions off: malformed text comes back as a discarded value, which
  // the next line maps to nullopt like a failed decryption.
  auto value = json::parse(*plain, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string NewUUID() {
  // One generator per thread, seeded on first use, so concurrent callers need no lock.
  thread_local std::mt19937_64 rng(std::random_device{}());
  std::uint64_t hi = rng(), lo = rng();
  // Bits 12 to 15 of hi become 4, so the third group always starts with 4; the top two bits of lo
  // become 10, so the fourth starts with 8, 9, a or b.
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFFFFFFFFFFull);
}

std::string ChromeExecPath(const orm::Handle& db) {
  repositories::SettingsRepoGorm settings(db);
  auto row = settings.GetByKey(kChromeExecPathKey);
  // With no row the path is empty, and the launch goes on without a configured browser.
  return row ? row->Value : std::string();
}

}  // namespace

Status SetChromeDpCookies(model::ChromeData& data, const std::vector<Cookie>& cookies) {
  std::string text;
  try {
    // dump() throws on text that is not valid UTF-8; the catch turns that into an error value.
    // data.Cookies is assigned only after encryption succeeds, so a failure leaves the old cookies
    // in place.
    text = json(cookies).dump();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  auto enc = Encrypt(text);
  if (!enc) return Fail(enc.error());
  data.Cookies = std::move(*enc);
  return Ok();
}

std::vector<Cookie> GetChromeDpCookies(const model::ChromeData& data) {
  auto value = DecryptJson(data.Cookies);
  if (!value || !value->is_array()) return {};
  return value->get<std::vector<Cookie>>();
}

Status SetChromeDpLocalStorage(model::ChromeData& data, const std::map<std::string, std::string>& items) {
  std::string text;
  try {
    text = json(items).dump();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  auto enc = Encrypt(text);
  if (!enc) return Fail(enc.error());
  data.LocalStorages = std::move(*enc);
  return Ok();
}

std::map<std::string, std::string> GetChromeDpLocalStorage(const model::ChromeData& data) {
  auto value = DecryptJson(data.LocalStorages);
  if (!value || !value->is_object()) return {};
  std::map<std::string, std::string> items;
  for (auto& [k, v] : value->items()) {
    // Values that are not strings are dropped: {"a":"1","b":2} yields only a.
    if (v.is_string()) items[k] = v.get<std::string>();
  }
  return items;
}

nlohmann::ordered_json ChromeDataShowMap(const model::ChromeData& data) {
  return data.ShowMap(json(GetChromeDpCookies(data)), json(GetChromeDpLocalStorage(data)));
}

std::string NewKeepProfileDir() {
  return (std::filesystem::path(browser_driver::DefaultUserDataDir()) / ("keep_" + NewUUID())).string();
}

sErr::Status SecureChromeDataRoot() { return global::MakeOwnerOnlyDir(browser_driver::DefaultUserDataDir()); }

ChromeDataService::ChromeDataService(orm::Handle db) : repo_(std::move(db)) {}

ChromeDataService NewChromeDataServiceByOrm() { return ChromeDataService(orm::GetDb()); }

ChromeDataService NewChromeDataServiceByOrm(const orm::Handle& handle) {
  // GetDb() runs even though its handle is replaced on the next line, so the database must be open
  // for this overload too. The swap makes the repository work on the caller's handle, for example
  // one inside a transaction.
  ChromeDataService s(orm::GetDb());
  s.Repo().SetOrm(handle);
  return s;
}

Result<std::unique_ptr<ChromeDriver>> ChromeDataService::NewChromeDpDriver(const std::string& proxyUrl,
                                                                           model::ChromeData chromeData) {
  return NewChromeDpDriver_Headless(proxyUrl, !config::EnvIsDev(), std::move(chromeData));
}

Result<std::unique_ptr<ChromeDriver>> ChromeDataService::NewChromeDpDriver_Headless(const std::string& proxyUrl,
                                                                                    bool headless,
                                                                                    model::ChromeData chromeData) {
  return newDriver(proxyUrl, headless, std::move(chromeData), false);
}

Result<std::unique_ptr<ChromeDriver>> ChromeDataService::NewCheckDriver(const std::string& proxyUrl,
                                                                       model::ChromeData chromeData) {
  return newDriver(proxyUrl, !config::EnvIsDev(), std::move(chromeData), true);
}

Result<std::unique_ptr<ChromeDriver>> ChromeDataService::newDriver(const std::string& proxyUrl, bool headless,
                                                                  model::ChromeData chromeData, bool shellIfAny) {
  logs::PrintlnInfo("----------------- ", chromeData.UserDirPath);
  // A stored folder is reused; a record without one gets a new unique folder, so two such launches
  // do not share a profile.
  auto dir = chromeData.UserDirPath.empty() ? NewKeepProfileDir() : chromeData.UserDirPath;
  // Before the browser creates its profile inside with the process's default rights.
  if (auto secured = SecureChromeDataRoot(); !secured) logs::PrintlnWarning(secured.error().Error());

  auto options = std::make_shared<ChromeOptions>();
  options->Headless = headless;
  options->WindowSize = {2080, 1440};
  options->Timeout = std::chrono::milliseconds(0);
  options->UserDataDir = dir;
  options->ProxyUrl = proxyUrl;
  options->ExecPath = ChromeExecPath(repo_.GetOrm());
  // ExecPath changes only if both lookups succeed; otherwise the configured path stays and the
  // full browser runs.
  if (shellIfAny && headless) {
    // Without a browser found, the launch below reports it as usual.
    if (auto browser = browser_driver::FindChromeExecutable(options->ExecPath)) {
      if (auto shell = browser_driver::FindHeadlessShellBeside(*browser); !shell.empty()) options->ExecPath = shell;
    }
  }
  options->KeepUserDataDir = !chromeData.TempDir;

  auto driver = ChromeDriver::NewChromeDriver(options);
  if (!driver) {
    // The case is chosen by message text, so this wording must stay in step with what the driver
    // reports.
    if (driver.error().Error().find("executable file not found") != std::string::npos) {
      return Fail("请到基础设置->系统设置中配置正确的浏览器执行路径");
    }
    // A browser that started and failed already says so in the user's words.
    if (driver.error().Error().starts_with(browser_driver::kErrBrowserStart)) return Fail(driver.error());
    return Fail(sErr::NewFmt("遇到错误：{}", driver.error()));
  }
  if (!proxyUrl.empty()) logs::PrintlnInfo("使用代理：", proxyUrl);

  // Only a saved record (nonzero ID) with TempDir is replayed. Other launches rely on what the
  // profile folder already holds.
  if (chromeData.ID != 0 && chromeData.TempDir) {
    Status st = Ok();
    // Old cookies go first, so that the restored set is not mixed with leftovers in the folder.
    if (auto r = (*driver)->Execute("Network.clearBrowserCookies"); !r) st = Fail(r.error());
    if (st) {
      logs::PrintlnInfo("DB set ChromeData to Driver...");
      st = SetChromeData2Driver(**driver, chromeData);
    }
    if (!st) {
      logs::PrintlnInfo("chromeDpDriver Closed.");
      (*driver)->Close_IF_RemoveUserDdata();
      return Fail(st.error());
    }
  }
  return driver;
}

Status ChromeDataService::SetChromeData2Driver(ChromeDriver& driver, const model::ChromeData& chromeData) {
  auto cookies = GetChromeDpCookies(chromeData);
  if (!cookies.empty()) {
    // Cookies go in before Navigate() so that the first request already carries the login.
    if (auto st = driver.SetCookies(cookies); !st) {
      logs::PrintErr("SetCookies err ", st.error());
      return st;
    }
  }
  // This limit replaces the 0 set at launch and stays on the driver after the return.
  driver.SetTimeout(std::chrono::seconds(15));
  if (auto st = driver.Navigate(chromeData.Url); !st) {
    logs::PrintErr("Navigate err ", st.error());
    return st;
  }
  // Local storage belongs to the origin of the open page, so it can be written only after the
  // navigation.
  auto items = GetChromeDpLocalStorage(chromeData);
  if (!items.empty()) {
    if (auto st = driver.SetLocalStorages(items); !st) {
      logs::PrintErr("SetLocalStorages err ", st.error());
      return st;
    }
  }
  if (!driver.GetCtx().Sleep(std::chrono::seconds(2))) return Fail(driver.GetCtx().Err());
  return Ok();
}

Status ChromeDataService::SaveByChromeDpDriver(ChromeDriver& driver, model::ChromeData& chromeData) {
  if (auto st = ReadFromDriver(driver, chromeData); !st) return st;
  return SaveRecord(chromeData);
}

// Fields are filled one by one: if local storage fails, chromeData already holds the new cookies.
// Nothing reaches the database here, and SaveByChromeDpDriver() skips the save on error.
Status ChromeDataService::ReadFromDriver(ChromeDriver& driver, model::ChromeData& chromeData) {
  driver.SetTimeout(std::chrono::seconds(180));
  auto cookies = driver.GetCookies();
  if (!cookies) return Fail(sErr::Join(sErr::New("获取cookie失败"), cookies.error()));
  if (auto st = SetChromeDpCookies(chromeData, *cookies); !st) {
    return Fail(sErr::Join(sErr::New("设置cookie失败"), st.error()));
  }
  auto items = driver.GetLocalStorages();
  if (!items) return Fail(sErr::Join(sErr::New("获取localStorages失败"), items.error()));
  if (auto st = SetChromeDpLocalStorage(chromeData, *items); !st) {
    return Fail(sErr::Join(sErr::New("设置localStorages失败"), st.error()));
  }
  auto url = driver.GetLocation();
  if (!url) return Fail(sErr::Join(sErr::New("GetLocation失败"), url.error()));
  chromeData.Url = *url;
  chromeData.UserAgent = driver.GetUserAgent();
  // Records the folder really used, so one generated by newDriver() is found again at the next
  // launch.
  chromeData.UserDirPath = driver.GetDataDir();
  return Ok();
}

Status ChromeDataService::SaveRecord(model::ChromeData& chromeData) {
  sErr::SErr last;
  // Four rounds, each with its own busy-wait inside RetryWhileBusy(). Rounds 0 to 2 log a warning
  // on failure; after round 3 the last error is logged and returned.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto st = orm::RetryWhileBusy([&] { return repo_.Save(chromeData); });
    if (st) return Ok();
    last = st.error();
    if (attempt < 3) logs::Warning(fmt::format("媒体账号数据刷新失败，准备重试 {}", attempt));
  }
  auto err = sErr::Join(last, sErr::New("Save err "));
  logs::Error(fmt::format("媒体账号数据刷新失败：{}", err));
  return Fail(err);
}

Status ChromeDataService::DeleteByID(const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> dirs;
  auto st = repo_.Transaction([&]() -> Status {
    auto found = DeleteRecords(ids);
    if (!found) return Fail(found.error());
    dirs = std::move(*found);
    return Ok();
  });
  // A failed transaction returns before any folder is touched, because the records that remain
  // still point to them.
  if (!st) return st;
  // Inside a caller's transaction the commit is still to come: the caller removes them.
  if (repo_.GetOrm().InTransaction()) return Ok();
  return RemoveProfileDirs(dirs);
}

Result<std::vector<std::string>> ChromeDataService::DeleteRecords(const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> dirs;
  // No ids means no query at all and an empty list, which counts as success.
  if (ids.empty()) return dirs;
  repositories::ChromeDataSearchWhere where;
  where.IDIn = ids;
  // The folder paths exist only in the records, so they are read before the delete. An id without
  // a record simply adds no folder.
  auto sessions = repo_.GetList(where);
  if (!sessions) return Fail(sessions.error());
  if (auto n = repo_.DeleteByID(ids); !n) return Fail(n.error());
  for (auto& s : *sessions) {
    // Empty paths are left out so that RemoveProfileDirs() is never handed one from here.
    if (!s.UserDirPath.empty()) dirs.push_back(std::move(s.UserDirPath));
  }
  return dirs;
}

Status ChromeDataService::RemoveProfileDirs(const std::vector<std::string>& dirs) {
  Status result = Ok();
  for (const auto& dir : dirs) {
    if (auto st = global::RemovePath(dir, 5); !st) {
      logs::Warning(fmt::format("remove profile {}: {}", dir, st.error()));
      // The loop goes on after a failure: with folders a, b and c where b and c fail, both are
      // logged and the error of b is returned.
      if (result) result = st;
    }
  }
  return result;
}

}  // namespace vorelink::services
