#pragma once
// The pager of every list: current page and size from the query ("Page", "Size"), and the
// page links built from the request's own path and query.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appWeb/core/Ctx.h"

namespace vorelink::appWeb {

struct PageUrl {
  int Page = 0;
  std::string Url;
};

struct Pager {
  // Rows to skip. 64 bits so that a huge "Page" times "Size" cannot overflow.
  std::int64_t Offset = 0;
  int Size = 20;
  int Current = 1;
  std::int64_t Total = 0;
  std::string ReqPath;
  Query ReqQuery;
  std::string PrevUrl, NextUrl, FirstUrl, EndUrl, CurrentUrl;
  std::vector<PageUrl> PagesUrl;
  int TotalPage = 0;

  void SetSize(int size);
  void SetTotal(std::int64_t total);
  // Link to `page` with the request's query, "Page" replaced, keys ascending.
  std::string UrlOfPage(int page) const;
  Json ToJson() const;
};

inline constexpr int kDefaultPageSize = 20;

Pager NewPager(const Ctx& ctx);
// The same from its parts (tests, and callers without a request).
Pager NewPagerFrom(const std::string& path, const Query& query, const std::string& currentUrl);

}  // namespace vorelink::appWeb
