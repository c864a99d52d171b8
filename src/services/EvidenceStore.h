#pragma once
// Evidence of failed browser steps: a screenshot of the page, its HTML, its address and
// the step's message, kept in one folder per release item under "./evidence" (a failed
// login gets a folder of its own). The console shows it to the item's owner. Folders and
// files are the owner's only; deleting an item or its task deletes its folder.
//
// Nothing here ever changes how an item fails: a folder that cannot be written costs one
// warning line. Cookies and local storage are never read, so they cannot end up in it.
// Saves and the clean-up of old folders are serialised by one process-wide mutex that
// only the failure path and the clean-up take; the runner and the console never wait on it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media_release/media_release_comm/FailureEvidence.h"
#include "sErr/SErr.h"

namespace vorelink::services {

struct EvidenceLimits {
  std::size_t MaxItems = 500;
  std::uintmax_t MaxBytes = std::uintmax_t{512} << 20;
};

struct EvidenceRecord {
  std::string Key;  // the folder's name: the item id, or "login-..." for a login
  std::uint64_t ItemID = 0;
  std::string MediaType;
  std::string Operation;  // "release" or "login"
  std::string URL;
  std::string Message;
  std::int64_t CreatedAt = 0;
  bool HasScreenshot = false;
  bool HasHtml = false;
};

class EvidenceStore {
 public:
  static constexpr const char* kScreenshotFile = "screenshot.png";
  static constexpr const char* kHtmlFile = "page.html";
  static constexpr const char* kMetaFile = "meta.json";

  explicit EvidenceStore(std::filesystem::path root = DefaultRoot(), EvidenceLimits limits = {});

  // Writes the record with the screenshot and the HTML (an empty one is left out) into
  // the record's folder, replacing what an earlier failure of the same item left, then
  // removes the oldest folders beyond the limits.
  sErr::Status Save(const EvidenceRecord& record, std::string_view png, std::string_view html);
  // The record of an item; nullopt when none is kept.
  std::optional<EvidenceRecord> Load(std::uint64_t itemID) const;
  bool Has(std::uint64_t itemID) const;
  std::filesystem::path FilePath(std::uint64_t itemID, const char* file) const;
  // Removes the item's folder, if any (its task or the item itself was deleted).
  sErr::Status Remove(std::uint64_t itemID);
  // Removes folders, oldest first, until at most MaxItems remain and they hold at most
  // MaxBytes together. The folders it walks are made owner-only on the way.
  void Prune();

  const std::filesystem::path& Root() const { return root_; }
  static std::filesystem::path DefaultRoot() { return "evidence"; }

 private:
  sErr::Status SaveLocked(const EvidenceRecord& record, std::string_view png, std::string_view html);
  void PruneLocked();

  std::filesystem::path root_;
  EvidenceLimits limits_;
};

// The page of a failed step as the observer captured it.
struct CapturedPage {
  std::string Png;
  std::string Html;
  std::string URL;
};

// Reads the screenshot, HTML and address of the driver's page, each under a short
// time-out (together at most 3.6 s; a fraction of that on a machine at rest). What cannot
// be read stays empty.
CapturedPage CapturePage(browser_driver::ChromeDriver& driver);

// The HTML of the driver's page, cut in the page to at most 8 MiB of valid UTF-8, under
// the driver's per-operation time-out.
sErr::Result<std::string> ReadPageHtml(browser_driver::ChromeDriver& driver);

// The observer that keeps evidence of every failed step in `store`. A second report for
// the same run of the same item is ignored (the adapter and the runner may both report it).
media_release_comm::FailureObserver NewFailureEvidenceObserver(EvidenceStore store);

// Installs that observer for the process with the store under the working directory.
void InstallFailureEvidence(EvidenceStore store = EvidenceStore());

// The keys a release file carries so that the observer knows its item and run.
inline constexpr const char* kEvidenceItemKey = "ItemID";
inline constexpr const char* kEvidenceRunKey = "RunKey";

}  // namespace vorelink::services
