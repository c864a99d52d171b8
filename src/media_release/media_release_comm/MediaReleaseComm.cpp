/*
 * Defines the shared login errors, derives the offered types from the platform table, makes random
 * ids and evaluates the fields of an item to publish. The type list and the label lookup both read
 * the rows of Platforms(), so no platform data is held here. Ids and topic counts draw from one
 * random generator per thread.
 */
#include "media_release/media_release_comm/MediaReleaseComm.h"

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "global/TimeFormat.h"
#include "media_release/media_release_comm/PlatformInfo.h"

namespace vorelink::media_release_comm {

const sErr::SErr ErrAlreadyLogged = sErr::New("already logged.");
const sErr::SErr ErrLoginInvalid = sErr::New("登录已失效.");
const sErr::SErr ErrLoginNotFound = sErr::New("登录信息丢失，请重试.");
const sErr::SErr ErrLoginTimeout = sErr::New("login timeout.");
const sErr::SErr ErrLoginWait = sErr::New("login wait.");
const sErr::SErr ErrAccessTokenExpired = sErr::New("access token expired.");
const sErr::SErr ErrNotSupported = sErr::New("暂不支持");

const std::vector<std::pair<std::string_view, std::string_view>>& MediaReleaseTypeMap() {
  // Only types with a label and a built adapter: the console offers nothing it cannot log in.
  static const auto types = [] {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (const auto& row : Platforms()) {
      if (!row.label.empty() && row.hasAdapter) out.emplace_back(row.type, row.label);
    }
    return out;
  }();
  return types;
}

std::optional<std::string_view> MediaReleaseTypeLabel(std::string_view type) {
  auto* row = PlatformOf(type);
  if (row == nullptr || row->label.empty()) return std::nullopt;
  return row->label;
}

namespace {
// Each thread seeds its own generator on first use, so concurrent draws share no state and need no
// lock.
std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}
}  // namespace

std::string NewUUID() {
  std::uniform_int_distribution<std::uint64_t> dist;
  std::uint64_t hi = dist(Rng());
  std::uint64_t lo = dist(Rng());
  // Bits 12 to 15 are cleared and set to 4, so the third group of the text starts with "4".
  hi = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b.
  lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  // Zero padding keeps every group at full width; a short number would otherwise break the
  // 36-character form.
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xffff, hi & 0xffff,
                     lo >> 48, lo & 0xffffffffffffULL);
}

void Qrcode::CreateID() {
  if (ID.empty()) ID = NewUUID();
}

unsigned ReleaseFile::GetTagsTopics() const {
  if (TagsTopicsMax == 0) return 0;
  // A minimum of 0 counts as 1: with 0 and 5 the draw is from 1 to 5.
  unsigned lo = TagsTopicsMin == 0 ? 1 : TagsTopicsMin;
  unsigned hi = TagsTopicsMax;
  // Reversed limits such as 8 and 3 are swapped, because the distribution requires its lower bound
  // first.
  if (hi < lo) std::swap(lo, hi);
  if (lo == hi) return lo;
  return std::uniform_int_distribution<unsigned>(lo, hi)(Rng());
}

std::vector<std::string> ReleaseFile::Goods2Array() const {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto comma = Goods.find(',', start);
    // Empty entries are kept: "a,,b" gives "a", "" and "b".
    out.push_back(Goods.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool ReleaseFile::FullCategory(std::size_t n, const std::string& filler) {
  if (Category.size() >= n) return false;
  Category.resize(n, filler);
  return true;
}

std::optional<std::tm> ReleaseFile::CrontabAt2Time() const {
  if (CrontabAt == 0) return std::nullopt;
  return global::LocalTm(CrontabAt);
}

void ReleaseFile::SetExtData(const std::string& key, nlohmann::json value) {
  // The object is created on the first write only, which is how ExtDataToJson tells "never set"
  // from an empty object.
  if (!ExtData) ExtData = nlohmann::json::object();
  (*ExtData)[key] = std::move(value);
}

std::optional<std::string> ReleaseFile::ExtDataToJson() const {
  if (!ExtData) return std::nullopt;
  return ExtData->dump();
}

}  // namespace vorelink::media_release_comm
