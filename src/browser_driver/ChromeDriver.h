#pragma once
// ChromeDriver: one automated Chrome driven through the DevTools protocol.
//
// Every operation runs under a time-out context derived from the driver's context when
// options->Timeout > 0 (read at the start of each call), directly under the driver's
// context otherwise. The driver's context is a child of the process-wide context, so
// the end sequence stops every browser. One task drives a driver at a time; listener
// callbacks run on the connection's event thread, concurrently with it.
#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_driver/ChromeOptions.h"
#include "browser_driver/Types.h"
#include "global/Channel.h"
#include "global/Context.h"
#include "sErr/SErr.h"

namespace vorelink::browser_driver {

class Page;
class Browser;

// One step of Run/RunAction/RunTask; see Actions.h for the ready-made ones.
using Action = std::function<sErr::Status(Page&, const global::Context&)>;
using Tasks = std::vector<Action>;

// Called for every event of the tab with the context of the action that registered it.
using EventListener = std::function<void(const Event&, const global::Context&)>;
using ErrChannel = std::shared_ptr<global::Channel<sErr::SErr>>;  // an empty SErr = no error
using RespListener = std::function<void(const global::Context&, const ErrChannel&, const Event&)>;

// A listener registered by ChromeDriver::Listen. It is removed when this object ends (or
// Stop is called), and removal is final: once Stop returns the callback is not running
// and will not run again, so it may use what lives on the caller's stack. Also removed
// when the browser ends. Move-only.
class ScopedListener {
 public:
  ScopedListener() = default;
  explicit ScopedListener(global::Context ctx) : ctx_(std::move(ctx)), active_(true) {}
  ~ScopedListener() { Stop(); }
  ScopedListener(ScopedListener&& other) noexcept : ctx_(other.ctx_), active_(std::exchange(other.active_, false)) {}
  ScopedListener& operator=(ScopedListener&& other) noexcept {
    if (this != &other) {
      Stop();
      ctx_ = other.ctx_;
      active_ = std::exchange(other.active_, false);
    }
    return *this;
  }
  ScopedListener(const ScopedListener&) = delete;
  ScopedListener& operator=(const ScopedListener&) = delete;

  void Stop() {
    if (active_) ctx_.Cancel();
    active_ = false;
  }
  // Ends with the listener (its life time-out, Stop, or the browser).
  const global::Context& Ctx() const { return ctx_; }

 private:
  global::Context ctx_;
  bool active_ = false;
};

// The new body of a paused request, or nullopt to send it on unchanged. Runs on a task of
// the driver; `request` is the DevTools Request object of the Fetch.requestPaused event.
using BodyRewrite = std::function<std::optional<std::string>(const nlohmann::json& request, const std::string& body)>;

class ChromeDriver;

// Request interception scoped to one URL pattern: Fetch is enabled with that pattern
// only, so no other request of the page is ever paused, and switched off (Fetch.disable)
// when this object ends. Every paused request is continued, rewritten or not. Move-only.
class RequestRewriter {
 public:
  RequestRewriter() = default;
  RequestRewriter(ChromeDriver* driver, ScopedListener listener) : driver_(driver), listener_(std::move(listener)) {}
  ~RequestRewriter() { Stop(); }
  RequestRewriter(RequestRewriter&& other) noexcept
      : driver_(std::exchange(other.driver_, nullptr)), listener_(std::move(other.listener_)) {}
  RequestRewriter& operator=(RequestRewriter&& other) noexcept;
  RequestRewriter(const RequestRewriter&) = delete;
  RequestRewriter& operator=(const RequestRewriter&) = delete;

  void Stop();

 private:
  ChromeDriver* driver_ = nullptr;
  ScopedListener listener_;
};

class ChromeDriver {
 public:
  // Launches Chrome and opens its tab; null options means DefaultChromeOptions().
  static sErr::Result<std::unique_ptr<ChromeDriver>> NewChromeDriver(std::shared_ptr<ChromeOptions> options);

  ~ChromeDriver();  // closes like Close_IF_RemoveUserDdata when still open
  ChromeDriver(const ChromeDriver&) = delete;
  ChromeDriver& operator=(const ChromeDriver&) = delete;

  // --- life ---
  void Close();
  void Close_AND_RemoveUserData();
  void Close_IF_RemoveUserDdata();
  bool IsKeepUserDataDir() const;
  bool IsClosed() const { return closed_.load(); }
  // True from the moment a close starts (the browser may still be finishing its work).
  bool IsClosing() const { return closing_.load(); }

  // --- accessors ---
  bool Headless() const;
  std::string GetProxyUrl() const;
  std::string GetUserAgent() const;
  std::string GetDataDir() const;
  const global::Context& GetCtx() const { return ctx_; }
  // The per-operation time-out (options' Timeout, atomic: listener tasks read it while
  // the driving task changes it).
  void SetTimeout(std::chrono::milliseconds d);
  std::chrono::milliseconds GetTimeout() const { return options_->Timeout.Get(); }
  std::shared_ptr<ChromeOptions> Options() const { return options_; }
  void SetExtData(std::map<std::string, std::any> data);
  std::map<std::string, std::any> GetExtData() const;
  // Process id of the Chrome main process (its own process group).
  int Pid() const;
  // The tab, for actions and for callers that need explicit contexts.
  Page& GetPage() { return *page_; }

  // --- page ---
  sErr::Status Navigate(const std::string& url);
  sErr::Status RefreshPage();
  sErr::Result<std::string> GetLocation();
  sErr::Status WaitPageUrl(const std::string& url, std::chrono::milliseconds d);
  // Runtime.evaluate; the result value is decoded into *dest when dest is not null.
  sErr::Status Evaluate(const std::string& expression, nlohmann::json* dest, EvalOptions opts = {});
  template <typename T>
  sErr::Status Evaluate(const std::string& expression, T* dest, EvalOptions opts = {}) {
    nlohmann::json value;
    auto st = Evaluate(expression, &value, opts);
    if (!st) return st;
    try {
      *dest = value.get<T>();
    } catch (const std::exception& e) {
      return sErr::Fail(std::string("decode evaluation result: ") + e.what());
    }
    return sErr::Ok();
  }

  // --- selectors ---
  sErr::Result<std::vector<Node>> Nodes(const std::string& selector, QueryOptions opts = {});
  bool HasNode(const std::string& selector, QueryOptions opts = {});
  bool SelectorExists(const std::string& selector);
  sErr::Status WaitReady(const std::string& selector, QueryOptions opts = {});
  sErr::Status WaitVisible(const std::string& selector, QueryOptions opts = {});
  sErr::Status WaitNotVisible(const std::string& selector, QueryOptions opts = {});
  sErr::Status WaitEnabled(const std::string& selector, QueryOptions opts = {});
  // Until no node matches the selector (a node removed from the page counts as gone).
  sErr::Status WaitNotPresent(const std::string& selector);
  // Waits at most `within` (not the per-operation time-out) for the selector to meet
  // `cond`; false when it did not, an error only when the browser or the driver's
  // context failed.
  sErr::Result<bool> Shows(const std::string& selector, std::chrono::milliseconds within,
                           WaitCond cond = WaitCond::Visible);
  sErr::Status Click(const std::string& selector, QueryOptions opts = {});
  sErr::Status MouseClickNode(const Node& node, MouseOptions opts = {});
  sErr::Status Focus(const std::string& selector, QueryOptions opts = {});
  sErr::Status SendKeys(const std::string& selector, const std::string& text, QueryOptions opts = {});
  sErr::Status SetValue(const std::string& selector, const std::string& text, QueryOptions opts = {});
  sErr::Status GetValue(const std::string& selector, std::string* dest, QueryOptions opts = {});
  // Defaults: visible, all elements by query (texts of all matches joined).
  sErr::Result<std::string> GetText(const std::string& selector, std::optional<QueryOptions> opts = std::nullopt);
  // Waits for the selector, then finds in the page, in one evaluation, the first match in
  // document order whose text equals (or contains) `text`; ErrNotFoundData when none.
  sErr::Result<Node> SearchNodeByText(const std::string& selector, const std::string& text, bool contains);
  sErr::Result<Node> SearchNodeByText(const std::string& selector, const std::string& text, TextMode mode);
  sErr::Result<std::string> GetAttribute(const std::string& selector, const std::string& name,
                                         std::optional<QueryOptions> opts = std::nullopt);
  sErr::Result<std::string> OuterHTML(const std::string& selector);
  sErr::Status InnerHTML(const std::string& selector, const std::string& text);
  sErr::Result<std::string> GetOuterHtmlByNodeID(std::int64_t nodeID);
  sErr::Status FocusByNodeID(std::int64_t nodeID);
  sErr::Status ScrollIntoView(const std::string& selector, QueryOptions opts = {});
  // PNG bytes of the node at scale 1. Defaults: visible, all elements by query (first one).
  sErr::Result<std::string> Screenshot(const std::string& selector, std::optional<QueryOptions> opts = std::nullopt);
  sErr::Status SetUploadFiles(const std::string& selector, const std::vector<std::string>& files,
                              QueryOptions opts = {});
  sErr::Status KeyEvent(const std::string& keys, KeyOptions opts = {});
  // Clicks `clickSelector` with the page's file chooser intercepted and gives the chosen
  // input `files` (Page.setInterceptFileChooserDialog + DOM.setFileInputFiles on the
  // input's backend node), for pages whose file input is made only when clicked.
  sErr::Status UploadByFileChooser(const std::string& clickSelector, const std::vector<std::string>& files,
                                   QueryOptions opts = {});

  // --- actions ---
  sErr::Status Run(const Tasks& actions);
  sErr::Status RunAction(const Tasks& actions) { return Run(actions); }
  sErr::Status RunTask(const Tasks& tasks) { return Run(tasks); }

  // --- cookies and storage ---
  sErr::Result<std::vector<Cookie>> GetCookies();
  sErr::Status SetCookies(const std::vector<Cookie>& cookies);
  sErr::Result<std::map<std::string, std::string>> GetLocalStorages();
  sErr::Status SetLocalStorages(const std::map<std::string, std::string>& items);
  sErr::Status ClearLocalStorages();
  sErr::Status ClearCache();

  // --- events ---
  sErr::Status ListenTarget(EventListener callback);
  sErr::Status ListenTarget_ctx(const global::Context& ctx, EventListener callback);
  // The channel has room for 2; call the cancel function when done.
  std::pair<ErrChannel, std::function<void()>> ListenRespReturnChan(RespListener callback);
  // Gets one value on the first DOM.documentUpdated, then is closed.
  sErr::Result<std::pair<std::shared_ptr<global::Channel<bool>>, std::function<void()>>> WaitDocumentUpdated();
  // Exactly one value: empty SErr when the document is complete, otherwise the error.
  ErrChannel WaitDocumentReadyStateComplete(const global::Context& ctx);

  // Every event of the tab until the returned listener ends; `life` > 0 also ends it
  // then. The callback runs on the event thread with the listener's context; an
  // exception from it is logged, never fatal.
  ScopedListener Listen(EventListener callback, std::chrono::milliseconds life = std::chrono::milliseconds(0));
  // Intercepts requests whose URL matches `urlPattern` (a Fetch pattern: "*" any text,
  // "?" one character) and lets `rewrite` change their body; see RequestRewriter.
  sErr::Result<RequestRewriter> RewriteRequests(const std::string& urlPattern, BodyRewrite rewrite);

  // --- network helpers for adapters ---
  sErr::Result<std::string> GetResponseBody(const std::string& requestId);
  sErr::Result<std::string> GetRequestPostData(const std::string& requestId);
  // Fetch.enable with the given RequestPattern objects; paused requests arrive as
  // "Fetch.requestPaused" events and must be continued.
  sErr::Status EnableFetch(const nlohmann::json& patterns);
  sErr::Status DisableFetch();
  // Fetch.continueRequest, with the request body replaced when postData is set.
  sErr::Status ContinueRequest(const std::string& requestId, std::optional<std::string> postData = std::nullopt);
  // Any DevTools command on the tab's session, under the per-operation time-out.
  sErr::Result<nlohmann::json> Execute(const std::string& method, nlohmann::json params = nlohmann::json::object());

  // The per-operation context; cancelled when the scope ends.
  class OpScope {
   public:
    OpScope(global::Context ctx, bool owned) : ctx_(std::move(ctx)), owned_(owned) {}
    ~OpScope() {
      if (owned_) ctx_.Cancel();
    }
    OpScope(const OpScope&) = delete;
    OpScope& operator=(const OpScope&) = delete;
    const global::Context& ctx() const { return ctx_; }

   private:
    global::Context ctx_;
    bool owned_;
  };

 private:
  ChromeDriver() = default;
  friend class RequestRewriter;
  OpScope Op() const;
  OpScope OpFrom(const global::Context& parent) const;
  void StartTask(std::function<void()> fn);
  // Registers `fn` to run when `ctx` ends; the destructor removes every such callback
  // (waiting for one in flight) before the browser goes, so none outlives the driver.
  void OnCancelHook(const global::Context& ctx, std::function<void()> fn);

  std::shared_ptr<ChromeOptions> options_;
  global::Context ctx_;
  std::shared_ptr<Browser> browser_;
  std::unique_ptr<Page> page_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> closing_{false};
  std::mutex closeMu_;
  std::mutex removeMu_;
  bool removed_ = false;
  mutable std::mutex extMu_;
  std::map<std::string, std::any> extData_;
  std::thread watcher_;  // removes a temporary profile when the browser ends
  std::mutex hooksMu_;
  std::vector<std::pair<global::Context, std::uint64_t>> hooks_;
  std::mutex tasksMu_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> tasks_;
};

// The same as ChromeDriver::NewChromeDriver.
inline sErr::Result<std::unique_ptr<ChromeDriver>> NewChromeDriver(std::shared_ptr<ChromeOptions> options = nullptr) {
  return ChromeDriver::NewChromeDriver(std::move(options));
}

}  // namespace vorelink::browser_driver
