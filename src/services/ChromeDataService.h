#pragma once
// The browser session store: launches a ChromeDriver for a stored session, restores a
// session into a fresh browser, reads it back into the record, and deletes sessions with
// their profile directories. Made fresh per operation; holds nothing but the repository.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"
#include "model/ChromeData.h"
#include "orm/Db.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "sErr/SErr.h"

namespace vorelink::services {

// Cookies and local storage are stored encrypted with the session key of the
// configuration ("chromeData.key" / "chromeData.iv").
sErr::Status SetChromeDpCookies(model::ChromeData& data, const std::vector<browser_driver::Cookie>& cookies);
// Empty when the field is empty or cannot be decrypted or decoded.
std::vector<browser_driver::Cookie> GetChromeDpCookies(const model::ChromeData& data);
sErr::Status SetChromeDpLocalStorage(model::ChromeData& data, const std::map<std::string, std::string>& items);
std::map<std::string, std::string> GetChromeDpLocalStorage(const model::ChromeData& data);
// The console's view, with cookies and local storage decrypted.
nlohmann::ordered_json ChromeDataShowMap(const model::ChromeData& data);

// "<DefaultUserDataDir()>/keep_<uuid>".
std::string NewKeepProfileDir();
// Makes the profiles' parent folder (DefaultUserDataDir()) owner-only, creating it when
// missing: the profiles hold the platforms' logins.
sErr::Status SecureChromeDataRoot();

class ChromeDataService {
 public:
  explicit ChromeDataService(orm::Handle db);

  // Headless unless the process runs in "dev".
  sErr::Result<std::unique_ptr<browser_driver::ChromeDriver>> NewChromeDpDriver(const std::string& proxyUrl,
                                                                                  model::ChromeData chromeData);
  sErr::Result<std::unique_ptr<browser_driver::ChromeDriver>> NewChromeDpDriver_Headless(const std::string& proxyUrl,
                                                                                           bool headless,
                                                                                           model::ChromeData chromeData);
  // A browser for a look at a stored session only (the session health watch): as
  // NewChromeDpDriver, but when headless it runs the headless shell installed beside the
  // configured browser, if there is one: it needs about half the memory of the full
  // browser and starts sooner. Never for publishing or a login.
  sErr::Result<std::unique_ptr<browser_driver::ChromeDriver>> NewCheckDriver(const std::string& proxyUrl,
                                                                             model::ChromeData chromeData);
  sErr::Status SetChromeData2Driver(browser_driver::ChromeDriver& driver, const model::ChromeData& chromeData);
  // ReadFromDriver (DevTools calls, slow) then SaveRecord. Callers that hold a transaction
  // read first and save inside it, so that the lock is not held during the reading.
  sErr::Status SaveByChromeDpDriver(browser_driver::ChromeDriver& driver, model::ChromeData& chromeData);
  sErr::Status ReadFromDriver(browser_driver::ChromeDriver& driver, model::ChromeData& chromeData);
  // Saves the record, waiting for a busy database.
  sErr::Status SaveRecord(model::ChromeData& chromeData);
  // Deletes the records, then (once committed) their profile folders. Inside a caller's
  // transaction only the records go: use DeleteRecords and remove the folders after the
  // caller's commit, so that a rollback never leaves a record without its session.
  sErr::Status DeleteByID(const std::vector<std::uint64_t>& ids);
  // Deletes the records and returns their profile folders.
  sErr::Result<std::vector<std::string>> DeleteRecords(const std::vector<std::uint64_t>& ids);
  // Removes profile folders (with retries for files a closing browser still holds); the
  // first failure is returned, the others are logged.
  static sErr::Status RemoveProfileDirs(const std::vector<std::string>& dirs);

  // Repository operations, unchanged.
  sErr::Status Create(model::ChromeData& record) { return repo_.Create(record); }
  sErr::Result<model::ChromeData> GetByID(std::uint64_t id) { return repo_.GetByID(id); }
  sErr::Result<std::pair<model::ChromeData, repositories::ReleaseLock>> GetByIDLock(std::uint64_t id) {
    return repo_.GetByIDLock(id);
  }
  sErr::Result<model::ChromeData> GetByWhere(const repositories::ChromeDataSearchWhere& w) { return repo_.GetByWhere(w); }
  sErr::Result<std::vector<model::ChromeData>> ListByWhere(const repositories::ChromeDataSearchWhere& w) {
    return repo_.GetList(w);
  }
  sErr::Result<std::vector<repositories::ScanRow>> ScanByWhere(const repositories::ChromeDataSearchWhere& w) {
    return repo_.ScanByWhere(w);
  }
  sErr::Result<std::vector<repositories::ScanRow>> ScanByOrWhere(
      const std::vector<repositories::ChromeDataSearchWhere>& w) {
    return repo_.ScanByOrWhere(w);
  }
  sErr::Result<std::int64_t> TotalCount(const repositories::ChromeDataSearchWhere& w) { return repo_.GetTotalCount(w); }
  sErr::Result<std::int64_t> DeleteByCtx(const repositories::ChromeDataSearchWhere& w) { return repo_.DeleteByWhere(w); }

  repositories::ChromeDataRepoGorm& Repo() { return repo_; }

 private:
  sErr::Result<std::unique_ptr<browser_driver::ChromeDriver>> newDriver(const std::string& proxyUrl, bool headless,
                                                                        model::ChromeData chromeData, bool shellIfAny);
  repositories::ChromeDataRepoGorm repo_;
};

// Stops with sErr::Fault("invalid sqliteDB") when the database is not open.
ChromeDataService NewChromeDataServiceByOrm();
ChromeDataService NewChromeDataServiceByOrm(const orm::Handle& handle);

}  // namespace vorelink::services
