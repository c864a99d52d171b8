#pragma once
// The user-editable key/value settings. Every read goes to the database, so an edit takes
// effect on the next read.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "global/Validator.h"
#include "model/Settings.h"
#include "orm/Db.h"
#include "repositories/SettingsRepoGorm.h"
#include "sErr/SErr.h"

namespace vorelink::services {

inline constexpr const char* kSettingsChromeExecPath = "chromeExecPath";
inline constexpr const char* kSettingsTaskMaxNum = "taskMaxNum";

// One known setting with its display texts and default value.
struct KnownSetting {
  std::string Key;
  std::string Name;
  std::string Desc;
  std::string Value;
};
const std::vector<KnownSetting>& KnownSettings();

// The edit form of the settings page.
struct SettingsValidator {
  std::string Key;
  std::string Value;
  static const std::vector<global::FieldSpec>& ValidationFields();
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SettingsValidator, Key, Value)

class SettingsService {
 public:
  explicit SettingsService(orm::Handle db);

  // Makes every known setting exist; existing rows get the current name and description
  // and keep their value.
  sErr::Status ReloadSettings();
  sErr::Result<model::Settings> GetByKey(const std::string& key, const repositories::Columns& columns = {});
  // "taskMaxNum" as a decimal integer; 0 when missing, empty or not a number.
  int GetTaskMaxNum();
  // The chrome executable path setting ("" when unset).
  std::string GetChromeExecPath();
  sErr::Result<model::Settings> GetSettingsByValidate(const std::string& key, const std::string& value);
  sErr::Result<model::Settings> SaveByValidator(const std::string& key, const std::string& value);
  // Saves every field of a submitted form (name -> values) in one transaction, after
  // checking them all; a failure saves nothing.
  sErr::Status SaveByCtx(const std::vector<std::pair<std::string, std::vector<std::string>>>& form);
  // The same from a raw request (urlencoded or JSON body).
  sErr::Status SaveByCtx(const global::RequestView& request);

  repositories::SettingsRepoGorm& Repo() { return repo_; }

 private:
  repositories::SettingsRepoGorm repo_;
};

// Built on the process-wide handle and then switched to `handle`, so that it can join a
// caller's transaction.
SettingsService NewSettingsServiceByOrm(const orm::Handle& handle);
SettingsService NewSettingsServiceByOrm();

}  // namespace vorelink::services
