#pragma once
// One tab of the browser, attached in flat-session mode. Every operation takes the
// context it runs under; ChromeDriver supplies the per-operation one and actions get the
// one of their Run. Lives on the caller's thread; event handlers it installs run on the
// connection's threads and touch only atomics.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_driver/Connection.h"
#include "browser_driver/Types.h"
#include "global/Context.h"
#include "sErr/SErr.h"

namespace vorelink::browser_driver {

class Page {
 public:
  Page(Connection& conn, std::string targetId, std::string sessionId);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Enables the page domains, then runs `setup` (commands on this tab), all in one go.
  sErr::Status Init(const global::Context& ctx, std::vector<std::pair<std::string, nlohmann::json>> setup = {});
  const std::string& SessionID() const { return sessionId_; }
  Connection& Conn() { return conn_; }

  sErr::Result<nlohmann::json> Call(const global::Context& ctx, std::string_view method,
                                    nlohmann::json params = nlohmann::json::object());

  sErr::Status Navigate(const global::Context& ctx, const std::string& url);
  // The evaluation's value (null for undefined); a thrown exception is an error.
  sErr::Result<nlohmann::json> Evaluate(const global::Context& ctx, const std::string& expression,
                                        EvalOptions opts = {});

  // Waits until the selector matches under `opts` (defaults filled in by the caller) and
  // returns the remote object ids of the matches in document order.
  sErr::Result<std::vector<std::string>> WaitMatch(const global::Context& ctx, const std::string& selector,
                                                   const QueryOptions& opts);
  // Until no node matches the selector; a time-out names the selector.
  sErr::Status WaitGone(const global::Context& ctx, const std::string& selector);
  // The DOM node of a remote object (DOM.requestNode + DOM.describeNode).
  sErr::Result<Node> DescribeObject(const global::Context& ctx, const std::string& objectId);
  sErr::Result<std::vector<Node>> Nodes(const global::Context& ctx, const std::string& selector,
                                        const QueryOptions& opts);
  // Calls `function` with `this` bound to the object; returns its value.
  sErr::Result<nlohmann::json> CallOn(const global::Context& ctx, const std::string& objectId,
                                      const std::string& function, nlohmann::json args = nlohmann::json::array());

  sErr::Status ClickObject(const global::Context& ctx, const std::string& objectId, MouseOptions opts = {});
  sErr::Status TypeText(const global::Context& ctx, const std::string& text, KeyOptions opts = {});
  sErr::Result<std::string> ScreenshotObject(const global::Context& ctx, const std::string& objectId);
  sErr::Result<std::string> ResolveNode(const global::Context& ctx, std::int64_t nodeId);

 private:
  sErr::Result<std::vector<std::string>> MatchOnce(const global::Context& ctx, const std::string& selector,
                                                   const QueryOptions& opts, bool& retry);
  sErr::Result<std::vector<std::string>> ArrayElements(const global::Context& ctx, const std::string& objectId);
  sErr::Status EnsureDocument(const global::Context& ctx);

  Connection& conn_;
  std::string targetId_;
  std::string sessionId_;
  std::uint64_t docSub_ = 0;
  std::atomic<bool> documentRequested_{false};
};

}  // namespace vorelink::browser_driver
