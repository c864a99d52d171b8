#include "services/EvidenceStore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"
#include "global/Permissions.h"
#include "global/Strings.h"
#include "global/TimeFormat.h"
#include "logs/Logs.h"

namespace vorelink::services {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The screenshot waits for a frame of the page: a fraction of a second on a machine at
// rest, but the first frame of a busy machine's headless browser can take longer, and a
// failed item without its picture is worth less than one that ends a moment later.
constexpr auto kScreenshotTimeout = 1500ms;
constexpr auto kPageReadTimeout = 100ms;
// The HTML of a page of a few megabytes takes a few hundred milliseconds to cross the
// DevTools pipe at rest; a page larger than kMaxHtmlBytes never crosses whole.
constexpr auto kHtmlReadTimeout = 2000ms;
// A page larger than this is cut: evidence is for reading, not for archiving a site.
constexpr std::size_t kMaxHtmlBytes = 8u << 20;

// The page's HTML, cut in the page so that a huge one never crosses the DevTools pipe
// whole. Script strings count UTF-16 units and each unit is at least one byte of UTF-8,
// so cutting to the byte bound in units first loses nothing that would be kept; the exact
// cut is then made on the UTF-8 bytes, before a character that would not fit. Encoding and
// decoding also turns lone surrogates (of the cut or of the page) into U+FFFD, which the
// reply's JSON could not carry.
const std::string& HtmlScript() {
  static const std::string script = fmt::format(R"JS((() => {{
  const max = {};
  const root = document.documentElement;
  let html = root ? root.outerHTML : '';
  if (html.length > max) html = html.slice(0, max);
  const bytes = new TextEncoder().encode(html);
  let end = Math.min(bytes.length, max);
  while (end > 0 && end < bytes.length && (bytes[end] & 0xC0) === 0x80) end--;
  return new TextDecoder().decode(bytes.subarray(0, end));
}})())JS",
                                                kMaxHtmlBytes);
  return script;
}

// Whatever the page sent, at most the bound and never half a character.
void CutUtf8(std::string& text, std::size_t max) {
  if (text.size() <= max) return;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

std::mutex& StoreMutex() {
  static std::mutex mu;
  return mu;
}

// Evidence holds the pages of logged-in accounts: files and folders are the owner's only,
// like the database and the browser profiles.
sErr::Status WriteFile(const fs::path& path, std::string_view bytes) {
  if (auto st = global::MakeOwnerOnlyFile(path.string()); !st) return st;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return sErr::Fail(fmt::format("无法写入 {}", path.string()));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return sErr::Fail(fmt::format("写入 {} 失败", path.string()));
  return sErr::Ok();
}

nlohmann::json ToJson(const EvidenceRecord& r) {
  return {{"Key", r.Key},           {"ItemID", r.ItemID},   {"MediaType", r.MediaType},
          {"Operation", r.Operation}, {"URL", r.URL},       {"Message", r.Message},
          {"CreatedAt", r.CreatedAt}, {"HasScreenshot", r.HasScreenshot}, {"HasHtml", r.HasHtml}};
}

std::optional<EvidenceRecord> ReadMeta(const fs::path& dir) {
  std::ifstream in(dir / EvidenceStore::kMetaFile, std::ios::binary);
  if (!in) return std::nullopt;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  EvidenceRecord r;
  r.Key = j.value("Key", "");
  r.ItemID = j.value("ItemID", std::uint64_t{0});
  r.MediaType = j.value("MediaType", "");
  r.Operation = j.value("Operation", "");
  r.URL = j.value("URL", "");
  r.Message = j.value("Message", "");
  r.CreatedAt = j.value("CreatedAt", std::int64_t{0});
  r.HasScreenshot = j.value("HasScreenshot", false);
  r.HasHtml = j.value("HasHtml", false);
  return r;
}

std::string RandomSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  return fmt::format("{:x}-{}", rd(), ++counter);
}

}  // namespace

EvidenceStore::EvidenceStore(fs::path root, EvidenceLimits limits) : root_(std::move(root)), limits_(limits) {}

fs::path EvidenceStore::FilePath(std::uint64_t itemID, const char* file) const {
  return root_ / std::to_string(itemID) / file;
}

std::optional<EvidenceRecord> EvidenceStore::Load(std::uint64_t itemID) const {
  if (itemID == 0) return std::nullopt;
  return ReadMeta(root_ / std::to_string(itemID));
}

bool EvidenceStore::Has(std::uint64_t itemID) const {
  std::error_code ec;
  return itemID != 0 && fs::exists(FilePath(itemID, kMetaFile), ec);
}

sErr::Status EvidenceStore::Save(const EvidenceRecord& record, std::string_view png, std::string_view html) {
  std::lock_guard lock(StoreMutex());
  auto st = SaveLocked(record, png, html);
  PruneLocked();
  return st;
}

sErr::Status EvidenceStore::SaveLocked(const EvidenceRecord& input, std::string_view png, std::string_view html) {
  if (input.Key.empty() || input.Key.find('/') != std::string::npos || input.Key.starts_with(".")) {
    return sErr::Fail("invalid evidence key: " + input.Key);
  }
  EvidenceRecord record = input;
  record.HasScreenshot = !png.empty();
  record.HasHtml = !html.empty();
  std::error_code ec;
  if (root_.has_parent_path()) fs::create_directories(root_.parent_path(), ec);
  // Also takes back what an older version left open to others.
  if (auto made = global::MakeOwnerOnlyDir(root_.string()); !made) {
    return sErr::Fail(fmt::format("无法创建证据目录 {}: {}", root_.string(), made.error().Error()));
  }
  // Written aside and moved into place, so the console never serves half a folder.
  const fs::path tmp = root_ / (".tmp-" + record.Key + "-" + RandomSuffix());
  if (auto made = global::MakeOwnerOnlyDir(tmp.string()); !made) {
    return sErr::Fail(fmt::format("无法创建证据目录 {}: {}", tmp.string(), made.error().Error()));
  }
  auto write = [&]() -> sErr::Status {
    if (record.HasScreenshot) {
      if (auto st = WriteFile(tmp / kScreenshotFile, png); !st) return st;
    }
    if (record.HasHtml) {
      if (auto st = WriteFile(tmp / kHtmlFile, html); !st) return st;
    }
    return WriteFile(tmp / kMetaFile, ToJson(record).dump(2));
  };
  auto st = write();
  const fs::path dest = root_ / record.Key;
  if (st) {
    fs::remove_all(dest, ec);
    fs::rename(tmp, dest, ec);
    if (ec) st = sErr::Fail(fmt::format("无法保存证据 {}: {}", dest.string(), ec.message()));
  }
  if (!st) fs::remove_all(tmp, ec);
  return st;
}

sErr::Status EvidenceStore::Remove(std::uint64_t itemID) {
  if (itemID == 0) return sErr::Ok();
  std::lock_guard lock(StoreMutex());
  std::error_code ec;
  fs::remove_all(root_ / std::to_string(itemID), ec);
  if (ec) return sErr::Fail(fmt::format("无法删除证据 {}: {}", (root_ / std::to_string(itemID)).string(), ec.message()));
  return sErr::Ok();
}

void EvidenceStore::Prune() {
  std::lock_guard lock(StoreMutex());
  PruneLocked();
}

void EvidenceStore::PruneLocked() {
  struct Folder {
    fs::path path;
    std::int64_t createdAt = 0;
    std::uintmax_t bytes = 0;
  };
  std::vector<Folder> folders;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_, ec)) {
    std::error_code e2;
    if (!entry.is_directory(e2)) continue;
    const auto name = entry.path().filename().string();
    if (name.starts_with(".tmp-")) {
      // Saves hold the mutex, so a folder left aside here is from a process that died.
      fs::remove_all(entry.path(), e2);
      continue;
    }
    // Folders of older versions were open to every local user; the walk closes them.
    (void)global::TightenIfExists(entry.path().string());
    Folder f{entry.path()};
    auto meta = ReadMeta(entry.path());
    if (meta) {
      f.createdAt = meta->CreatedAt;
    } else {
      auto t = fs::last_write_time(entry.path(), e2);
      if (!e2) {
        const auto sys = std::chrono::system_clock::now() + (t - fs::file_time_type::clock::now());
        f.createdAt = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
      }
    }
    for (const auto& file : fs::recursive_directory_iterator(entry.path(), e2)) {
      std::error_code e3;
      if (file.is_regular_file(e3)) {
        f.bytes += file.file_size(e3);
        (void)global::TightenIfExists(file.path().string());
      }
    }
    folders.push_back(std::move(f));
  }
  std::ranges::sort(folders, [](const Folder& a, const Folder& b) {
    return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.path.filename() < b.path.filename();
  });
  std::uintmax_t total = 0;
  for (const auto& f : folders) total += f.bytes;
  std::size_t count = folders.size();
  for (const auto& f : folders) {
    if (count <= limits_.MaxItems && total <= limits_.MaxBytes) break;
    std::error_code e2;
    fs::remove_all(f.path, e2);
    if (e2) {
      logs::Warning(fmt::format("evidence: cannot remove {}: {}", f.path.string(), e2.message()));
      continue;
    }
    --count;
    total -= f.bytes;
  }
}

sErr::Result<std::string> ReadPageHtml(browser_driver::ChromeDriver& driver) {
  std::string html;
  if (auto st = driver.Evaluate(HtmlScript(), &html); !st) return sErr::Fail(st.error());
  CutUtf8(html, kMaxHtmlBytes);
  return html;
}

CapturedPage CapturePage(browser_driver::ChromeDriver& driver) {
  CapturedPage page;
  if (driver.IsClosing()) return page;
  auto options = driver.Options();
  const auto restore = options ? options->Timeout.Get() : std::chrono::milliseconds{0};
  driver.SetTimeout(kScreenshotTimeout);
  auto shot = driver.Execute("Page.captureScreenshot", {{"format", "png"}, {"optimizeForSpeed", true}});
  if (shot && shot->contains("data") && (*shot)["data"].is_string()) {
    // A picture that does not decode is left out rather than stored as a broken file.
    if (auto png = global::Base64Decode((*shot)["data"].get<std::string>())) {
      page.Png = std::move(*png);
    } else {
      logs::PrintlnWarning("evidence: screenshot data is not Base64");
    }
  } else {
    logs::PrintlnWarning("evidence: no screenshot:", shot ? std::string("no data") : shot.error().Error());
  }
  driver.SetTimeout(kPageReadTimeout);
  if (auto url = driver.GetLocation()) page.URL = *url;
  driver.SetTimeout(kHtmlReadTimeout);
  if (auto html = ReadPageHtml(driver)) page.Html = std::move(*html);
  driver.SetTimeout(restore);
  return page;
}

media_release_comm::FailureObserver NewFailureEvidenceObserver(EvidenceStore store) {
  struct State {
    std::mutex mu;
    std::deque<std::pair<std::uint64_t, std::string>> seen;  // (item, run) reported lately
    std::atomic<std::uint64_t> counter{0};
  };
  auto state = std::make_shared<State>();
  return [store = std::move(store), state](const media_release_comm::FailureContext& c) mutable {
    EvidenceRecord record;
    record.MediaType = c.mediaType;
    record.Operation = c.operation;
    record.Message = c.message;
    record.CreatedAt = global::NowUnix();
    std::string run;
    if (c.file && c.file->ExtData && c.file->ExtData->is_object()) {
      const auto& ext = *c.file->ExtData;
      if (auto it = ext.find(kEvidenceItemKey); it != ext.end() && it->is_number_unsigned()) {
        record.ItemID = it->get<std::uint64_t>();
      }
      if (auto it = ext.find(kEvidenceRunKey); it != ext.end()) run = it->dump();
    }
    if (record.ItemID != 0) {
      std::lock_guard lock(state->mu);
      auto key = std::pair(record.ItemID, run);
      if (std::ranges::find(state->seen, key) != state->seen.end()) return;
      state->seen.push_back(std::move(key));
      if (state->seen.size() > 256) state->seen.pop_front();
      record.Key = std::to_string(record.ItemID);
    } else {
      record.Key = fmt::format("{}-{}-{}", c.operation.empty() ? "page" : c.operation, record.CreatedAt,
                               ++state->counter);
    }
    auto page = CapturePage(c.driver);
    record.URL = std::move(page.URL);
    if (auto st = store.Save(record, page.Png, page.Html); !st) {
      logs::Warning(fmt::format("evidence of {} not kept: {}", record.Key, st.error().Error()));
    }
  };
}

void InstallFailureEvidence(EvidenceStore store) {
  // An older version's folder is closed to others at once; its contents at the next save.
  if (auto st = global::TightenIfExists(store.Root().string()); !st) logs::Warning(st.error().Error());
  media_release_comm::SetFailureObserver(NewFailureEvidenceObserver(std::move(store)));
}

}  // namespace vorelink::services
