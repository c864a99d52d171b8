// Finding a node by its text among 2,000 candidates: the in-page search of
// ChromeDriver::SearchNodeByText against the reference it replaced, which listed the
// candidates and read each one's text in a round trip of its own. Both run in the same
// process on the same page; prints medians and the ratio (reference / in-page; the goal
// is 10 or more).
//   text_search_bench [runs]     CANDIDATES in the environment changes the page size
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"

using namespace vorelink::browser_driver;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The reference: one call for the candidates, then one text read per candidate.
vorelink::sErr::Result<Node> RoundTripSearch(ChromeDriver& d, const std::string& selector, const std::string& text) {
  auto nodes = d.Nodes(selector, ByQueryAll());
  if (!nodes) return vorelink::sErr::Fail(nodes.error());
  for (auto& node : *nodes) {
    auto t = d.GetText("", ByNodeIDs({node.NodeID}));
    if (t && *t == text) return node;
  }
  return vorelink::sErr::Fail(vorelink::sErr::ErrNotFoundData);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const char* env = std::getenv("CANDIDATES");
  const int candidates = env ? std::max(1, std::atoi(env)) : 2000;

  auto options = std::make_shared<ChromeOptions>();
  options->Headless = true;
  options->WindowSize = {1280, 800};
  options->Timeout = 120s;
  auto launched = ChromeDriver::NewChromeDriver(options);
  if (!launched) {
    std::fprintf(stderr, "launch: %s\n", launched.error().Error().c_str());
    return 1;
  }
  auto& d = **launched;
  if (auto st = d.Navigate("data:text/html,<body></body>"); !st) {
    std::fprintf(stderr, "navigate: %s\n", st.error().Error().c_str());
    return 1;
  }
  // The wanted node is the last one: both searches walk every candidate.
  const std::string wanted = "发布图文";
  auto build = fmt::format(
      "(() => {{ for (let i = 0; i < {0}; i++) {{ const s = document.createElement('span'); s.className = 'tab';"
      " s.textContent = i === {0} - 1 ? {1} : 'tab ' + i; document.body.appendChild(s); }} }})()",
      candidates, nlohmann::json(wanted).dump());
  if (auto st = d.Evaluate(build, static_cast<nlohmann::json*>(nullptr)); !st) {
    std::fprintf(stderr, "build page: %s\n", st.error().Error().c_str());
    return 1;
  }

  std::vector<double> inPage, roundTrip;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto a = d.SearchNodeByText(".tab", wanted, TextMode::Exact);
    inPage.push_back(Ms(t0));
    t0 = Clock::now();
    auto b = RoundTripSearch(d, ".tab", wanted);
    roundTrip.push_back(Ms(t0));
    if (!a || !b || a->BackendNodeID != b->BackendNodeID) {
      std::fprintf(stderr, "the two searches disagree\n");
      return 1;
    }
  }
  const double ours = Median(inPage), reference = Median(roundTrip);
  std::printf("candidates %d, runs %d\n", candidates, runs);
  std::printf("in-page search     median %9.2f ms\n", ours);
  std::printf("round-trip search  median %9.2f ms\n", reference);
  std::printf("ratio reference/in-page   %9.1fx (goal >= 10x)\n", ours > 0 ? reference / ours : 0.0);
  d.Close_IF_RemoveUserDdata();
  return 0;
}
