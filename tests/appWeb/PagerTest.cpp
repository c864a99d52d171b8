/*
 * Checks how a parsed query becomes a page number, a size, an offset and, once a total is set, a
 * block of links. The pager tests build their pager with NewPagerFrom, call SetTotal or SetSize
 * where the case needs it, and then read the public fields. The final test turns to
 * PrepareDataView, which rewrites short script and style names into served paths.
 */
#include "appWeb/core/Pager.h"

#include <gtest/gtest.h>

#include "appWeb/core/DataView.h"

using namespace vorelink::appWeb;

namespace {

std::vector<int> Pages(const Pager& p) {
  std::vector<int> out;
  for (const auto& u : p.PagesUrl) out.push_back(u.Page);
  return out;
}

// The offset is (page - 1) * size, so page 3 with size 10 skips 20 rows. Page and size fall back
// separately: a refused page next to Size=1000 gives page 1 but keeps the size of 1000.
TEST(Pager, ReadsPageAndSizeWithDefaults) {
  struct Case {
    const char* query;
    int current, size;
    std::int64_t offset;
  } cases[] = {
      {"", 1, 20, 0},          {"Page=0&Size=-5", 1, 20, 0},  {"Page=3&Size=10", 3, 10, 20},
      {"Page=abc&Size=1x", 1, 20, 0}, {"Page=99999999999", 1, 20, 0},
      // Page numbers near INT_MAX are refused (the link arithmetic would overflow); the
      // offset is 64-bit, so the largest page times the largest size still fits.
      {"Page=2147483647&Size=1000", 1, 1000, 0}, {"Page=100000001", 1, 20, 0},
      {"Page=100000000&Size=2147483647", 100000000, 2147483647, 99999999LL * 2147483647LL},
  };
  for (const auto& c : cases) {
    auto p = NewPagerFrom("/x", ParseQuery(c.query), "/x");
    EXPECT_EQ(p.Current, c.current) << c.query;
    EXPECT_EQ(p.Size, c.size) << c.query;
    EXPECT_EQ(p.Offset, c.offset) << c.query;
  }
}

TEST(Pager, LinksKeepTheQuerySortedAndReplacePage) {
  auto p = NewPagerFrom("/mediaAccount/list", ParseQuery("Size=-5&Page=0&Name=a b&API=1"), "");
  p.SetTotal(45);
  EXPECT_EQ(p.TotalPage, 3);
  EXPECT_EQ(Pages(p), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(p.PrevUrl, "");
  // Links carry the query's own Size=-5, while the pager counts with its default of 20; that is
  // why 45 rows make 3 pages.
  EXPECT_EQ(p.NextUrl, "/mediaAccount/list?API=1&Name=a+b&Page=2&Size=-5");
  EXPECT_EQ(p.FirstUrl, "/mediaAccount/list?API=1&Name=a+b&Page=1&Size=-5");
  EXPECT_EQ(p.EndUrl, "/mediaAccount/list?API=1&Name=a+b&Page=3&Size=-5");
}

// A block starts at (page - 1) / 10 * 10 + 1 in whole numbers: page 20 gives 11, page 21 gives 21.
// The last block stops at the last page, so page 35 gets five links.
TEST(Pager, NumberedLinksComeInBlocksOfTen) {
  struct Case {
    int current;
    std::vector<int> pages;
    bool prev, next;
  } cases[] = {
      {20, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, true, true},
      {21, {21, 22, 23, 24, 25, 26, 27, 28, 29, 30}, true, true},
      {35, {31, 32, 33, 34, 35}, true, false},
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, true},
  };
  for (const auto& c : cases) {
    auto p = NewPagerFrom("/l", ParseQuery("Page=" + std::to_string(c.current) + "&Size=10"), "");
    p.SetTotal(350);  // 35 pages
    EXPECT_EQ(p.TotalPage, 35);
    EXPECT_EQ(Pages(p), c.pages) << c.current;
    EXPECT_EQ(!p.PrevUrl.empty(), c.prev) << c.current;
    EXPECT_EQ(!p.NextUrl.empty(), c.next) << c.current;
  }
}

TEST(Pager, LargestPageAndTotalStayInRange) {
  auto p = NewPagerFrom("/l", ParseQuery("Page=100000000&Size=1"), "");
  p.SetTotal(INT64_MAX);
  // With one row per page the total would ask for far more pages; the count stops at the largest
  // page number a query may carry.
  EXPECT_EQ(p.TotalPage, 100000000);
  ASSERT_EQ(p.PagesUrl.size(), 10u);
  EXPECT_EQ(p.PagesUrl.front().Page, 99999991);
  EXPECT_EQ(p.PagesUrl.back().Page, 100000000);
  EXPECT_EQ(p.NextUrl, "");
  EXPECT_EQ(p.PrevUrl, "/l?Page=99999999&Size=1");
}

TEST(Pager, ZeroTotalLeavesEverythingEmpty) {
  auto p = NewPagerFrom("/l", ParseQuery("Page=2"), "");
  p.SetTotal(0);
  EXPECT_EQ(p.TotalPage, 0);
  EXPECT_TRUE(p.PagesUrl.empty());
  EXPECT_EQ(p.PrevUrl + p.NextUrl + p.FirstUrl + p.EndUrl, "");
  auto json = p.ToJson();
  // The requested page survives an empty result, so the offset is still (2 - 1) * 20.
  EXPECT_EQ(json["Current"], 2);
  EXPECT_EQ(json["Offset"], 20);
}

TEST(Pager, SetSizeRecomputesOffset) {
  auto p = NewPagerFrom("/l", ParseQuery("Page=3"), "");
  p.SetSize(7);
  EXPECT_EQ(p.Offset, 14);
}

// Names that start with a slash or a scheme stay as they are; the others get the views folder in
// front. Files of a resource package follow the page's own, and null Data becomes an object.
TEST(DataView, ShortScriptAndStyleNamesPointIntoViews) {
  struct Pkg : ResourcePkg {
    std::vector<std::string> GetCss() const override { return {"pkg.css"}; }
    std::vector<std::string> GetJs() const override { return {"http://cdn.example/x.js"}; }
  };
  DataView dv;
  dv.Data = nullptr;
  dv.PageJs = {"list.js", "/static/abs.js", "https://x/y.js"};
  dv.PageCss = {"a.css"};
  dv.ResourcePkg.push_back(std::make_shared<Pkg>());
  PrepareDataView(dv);
  EXPECT_TRUE(dv.Data.is_object());
  EXPECT_EQ(dv.Title.rfind("Vorelink", 0), 0u);
  EXPECT_GT(dv.Title.size(), std::string("Vorelink").size());
  EXPECT_EQ(dv.PageJs, (std::vector<std::string>{"/static/views/js/list.js", "/static/abs.js", "https://x/y.js",
                                                 "http://cdn.example/x.js"}));
  EXPECT_EQ(dv.PageCss, (std::vector<std::string>{"/static/views/css/a.css", "/static/views/css/pkg.css"}));
}

}  // namespace
