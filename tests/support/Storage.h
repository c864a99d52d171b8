#pragma once
// The program's files in a test folder: vorelink.json, and the migrated database
// installed as the process-wide handle.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "sErr/SErr.h"

namespace vorelink::testing {

// Writes `dir`/vorelink.json with these endpoints (addresses by name: "cloud", a
// platform's simulator) and loads it as the program's configuration.
sErr::Status WriteConfig(const std::filesystem::path& dir, const nlohmann::json& endpoints);

// Opens `dir`/vorelink.db as the process-wide database and brings it to the latest
// migration; the handle is reset when the object ends.
class MigratedDb {
 public:
  explicit MigratedDb(const std::filesystem::path& dir);
  ~MigratedDb();
  MigratedDb(const MigratedDb&) = delete;
  MigratedDb& operator=(const MigratedDb&) = delete;

  // Why opening or migrating failed; ok when the database is ready.
  const sErr::Status& status() const { return status_; }

 private:
  sErr::Status status_;
};

}  // namespace vorelink::testing
