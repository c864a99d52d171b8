/*
 * Turns a request's path and query into list paging: the row offset first, the page links once the
 * row count is known. NewPagerFrom sets page, size and offset. A caller that wants another size
 * calls SetSize before SetTotal, which works out the page count and links from the Size it finds.
 */
#include "appWeb/core/Pager.h"

#include <algorithm>
#include <charconv>

namespace vorelink::appWeb {

namespace {

// Far beyond any list the console shows, and far enough below INT_MAX that the page
// arithmetic (the block of ten links, the next page) cannot overflow.
constexpr int kMaxPage = 100'000'000;

// Atoi-like: the whole text must be a number that fits, else `fallback`.
int IntOr(const Query& query, const std::string& key, int fallback) {
  auto it = query.find(key);
  if (it == query.end() || it->second.empty()) return fallback;
  const std::string& text = it->second.front();
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first non-digit, so "12abc" gives 12 without an error; the end check
  // sends it to the fallback.
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  return value;
}

}  // namespace

Pager NewPagerFrom(const std::string& path, const Query& query, const std::string& currentUrl) {
  Pager p;
  p.Current = IntOr(query, "Page", 1);
  p.Size = IntOr(query, "Size", kDefaultPageSize);
  // A page past the cap goes back to 1, not to the cap.
  if (p.Current <= 0 || p.Current > kMaxPage) p.Current = 1;
  if (p.Size <= 0) p.Size = kDefaultPageSize;
  p.ReqPath = path;
  p.ReqQuery = query;
  p.CurrentUrl = currentUrl;
  p.Offset = static_cast<std::int64_t>(p.Current - 1) * p.Size;
  return p;
}

Pager NewPager(const Ctx& ctx) { return NewPagerFrom(ctx.Path(), ctx.QueryParams(), ctx.URL()); }

void Pager::SetSize(int size) {
  // Must be above zero, since SetTotal divides by it.
  Size = size;
  Offset = static_cast<std::int64_t>(Current - 1) * Size;
}

std::string Pager::UrlOfPage(int page) const {
  Query q = ReqQuery;
  q["Page"] = {std::to_string(page)};
  return ReqPath + "?" + EncodeQuery(q);
}

void Pager::SetTotal(std::int64_t total) {
  Total = total;
  // With no rows a fresh pager keeps TotalPage 0 and empty links.
  if (total == 0) return;
  std::int64_t pages = total / Size + (total % Size != 0 ? 1 : 0);
  TotalPage = static_cast<int>(std::min<std::int64_t>(pages, kMaxPage));
  PagesUrl.clear();
  // Integer division finds the block of ten: page 23 gives 22 / 10 * 10 + 1 = 21, so links run
  // from 21 to 30 or stop at TotalPage.
  int first = (Current - 1) / 10 * 10 + 1;
  for (int page = first; page <= first + 9 && page <= TotalPage; ++page) PagesUrl.push_back({page, UrlOfPage(page)});
  if (Current > 1) PrevUrl = UrlOfPage(Current - 1);
  if (Current < TotalPage) NextUrl = UrlOfPage(Current + 1);
  FirstUrl = UrlOfPage(1);
  EndUrl = UrlOfPage(TotalPage);
}

Json Pager::ToJson() const {
  Json pages = Json::array();
  for (const auto& p : PagesUrl) pages.push_back({{"Page", p.Page}, {"Url", p.Url}});
  Json query = Json::object();
  for (const auto& [k, v] : ReqQuery) query[k] = v;
  return Json{{"Offset", Offset},     {"Size", Size},         {"Current", Current},   {"Total", Total},
              {"ReqPath", ReqPath},   {"ReqQuery", query},    {"PrevUrl", PrevUrl},   {"NextUrl", NextUrl},
              {"FirstUrl", FirstUrl}, {"EndUrl", EndUrl},     {"CurrentUrl", CurrentUrl},
              {"PagesUrl", pages},    {"TotalPage", TotalPage}};
}

}  // namespace vorelink::appWeb
