#include "browser_driver/ChromeDriver.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "browser_driver/Browser.h"
#include "browser_driver/Page.h"
#include "global/Strings.h"
#include "logs/Logs.h"

namespace vorelink::browser_driver {

using global::Context;
using nlohmann::json;
using sErr::Fail;
using sErr::Ok;
using sErr::Result;
using sErr::Status;

namespace fs = std::filesystem;

namespace {
constexpr auto kGracefulClose = std::chrono::seconds(5);

QueryOptions WithWait(QueryOptions opts, WaitCond cond) {
  opts.wait = cond;
  return opts;
}

QueryOptions OrDefault(const std::optional<QueryOptions>& opts, QueryOptions def) { return opts ? *opts : def; }

constexpr const char* kTextFn = "function() { return this.nodeType === 1 ? this.innerText : this.textContent; }";
}  // namespace

ChromeDriver::OpScope ChromeDriver::Op() const { return OpFrom(ctx_); }

ChromeDriver::OpScope ChromeDriver::OpFrom(const Context& parent) const {
  auto timeout = GetTimeout();
  if (timeout.count() > 0) return OpScope(parent.WithTimeout(timeout), true);
  return OpScope(parent, false);
}

Result<std::unique_ptr<ChromeDriver>> ChromeDriver::NewChromeDriver(std::shared_ptr<ChromeOptions> options) {
  if (!options) options = DefaultChromeOptions();
  std::unique_ptr<ChromeDriver> d(new ChromeDriver());
  d->options_ = options;
  d->ctx_ = global::GetGlobalCtx().WithCancel();

  auto fail = [&](const sErr::SErr& err) -> Result<std::unique_ptr<ChromeDriver>> {
    if (d->options_->KeepUserDataDir) d->Close();
    else d->Close_IF_RemoveUserDdata();
    return Fail(err);
  };

  {
    auto op = d->Op();
    auto browser = Browser::Launch(*options, op.ctx());
    if (!browser) return fail(browser.error());
    d->browser_ = std::move(*browser);
    // The browser context ends with the process, and ending it stops the process.
    d->browser_->SetOnExit([ctx = d->ctx_] { ctx.Cancel(); });
    d->OnCancelHook(d->ctx_, [b = d->browser_.get()] { b->Kill(); });
    auto page = d->browser_->OpenPage(
        op.ctx(), {{"Network.enable", json::object()},
                   {"Runtime.evaluate", {{"expression", "delete navigator.__proto__.webdriver;"}, {"returnByValue", true}}}});
    // Still part of the start: a Chrome that dies before its tab opens failed to start.
    if (!page) return fail(d->browser_->FailedStart(page.error()));
    d->page_ = std::move(*page);
  }

  if (!options->KeepUserDataDir) {
    auto* self = d.get();
    d->watcher_ = std::thread([self] {
      self->ctx_.Wait();
      self->Close_IF_RemoveUserDdata();
    });
  }
  return d;
}

ChromeDriver::~ChromeDriver() {
  if (!closed_.load()) Close_IF_RemoveUserDdata();
  ctx_.Cancel();
  if (watcher_.joinable()) watcher_.join();
  {
    std::lock_guard lock(tasksMu_);
    for (auto& [t, done] : tasks_) {
      if (t.joinable()) t.join();
    }
    tasks_.clear();
  }
  if (browser_) browser_->Shutdown();
  {
    std::lock_guard lock(hooksMu_);
    for (auto& [ctx, handle] : hooks_) ctx.RemoveOnCancel(handle);
    hooks_.clear();
  }
  page_.reset();
  browser_.reset();
}

void ChromeDriver::OnCancelHook(const Context& ctx, std::function<void()> fn) {
  std::lock_guard lock(hooksMu_);
  // Hooks of contexts that have ended have run; dropping them keeps the list short.
  std::erase_if(hooks_, [](auto& hook) {
    if (!hook.first.Done()) return false;
    hook.first.RemoveOnCancel(hook.second);
    return true;
  });
  hooks_.emplace_back(ctx, ctx.OnCancel(std::move(fn)));
}

// ---- life ----

void ChromeDriver::Close() {
  closing_ = true;
  std::lock_guard lock(closeMu_);
  if (!closed_.load()) {
    if (browser_) {
      if (auto st = browser_->CloseGracefully(std::chrono::duration_cast<std::chrono::milliseconds>(kGracefulClose));
          !st) {
        logs::PrintlnWarning("正常关闭错误, 强制关闭：", st.error());
      }
    }
    ctx_.Cancel();
    if (browser_) browser_->Shutdown();
    closed_ = true;
  }
  logs::PrintlnInfo("ChromeDriver Close OK.");
}

void ChromeDriver::Close_AND_RemoveUserData() {
  Close();
  const auto dir = options_->UserDataDir;
  if (!dir.empty()) {
    std::lock_guard lock(removeMu_);
    for (int attempt = 1; attempt <= 5 && !removed_; ++attempt) {
      std::error_code ec;
      fs::remove_all(dir, ec);
      if (!ec) {
        logs::PrintlnSuccess("remove chrome dir ", dir);
        removed_ = true;
        break;
      }
      if (attempt < 5) logs::PrintlnWarning(ec.message() + " retry...");
      else logs::PrintErr(ec.message());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  logs::PrintlnInfo("ChromeDriver CloseAndRemoveUserData OK.");
}

void ChromeDriver::Close_IF_RemoveUserDdata() {
  if (options_->KeepUserDataDir) Close();
  else Close_AND_RemoveUserData();
}

bool ChromeDriver::IsKeepUserDataDir() const { return options_->KeepUserDataDir; }

// ---- accessors ----

bool ChromeDriver::Headless() const { return options_->Headless; }
std::string ChromeDriver::GetProxyUrl() const { return options_->ProxyUrl; }
std::string ChromeDriver::GetUserAgent() const { return options_->UserAgent; }
std::string ChromeDriver::GetDataDir() const { return options_->UserDataDir; }
void ChromeDriver::SetTimeout(std::chrono::milliseconds d) { options_->Timeout = d; }
int ChromeDriver::Pid() const { return browser_ ? browser_->Pid() : -1; }

void ChromeDriver::SetExtData(std::map<std::string, std::any> data) {
  std::lock_guard lock(extMu_);
  extData_ = std::move(data);
}

std::map<std::string, std::any> ChromeDriver::GetExtData() const {
  std::lock_guard lock(extMu_);
  return extData_;
}

void ChromeDriver::StartTask(std::function<void()> fn) {
  std::lock_guard lock(tasksMu_);
  // Join the tasks that have finished so the list stays short.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->second->load()) {
      it->first.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.emplace_back(std::thread([fn = std::move(fn), done] {
                        fn();
                        *done = true;
                      }),
                      done);
}

// ---- page ----

Status ChromeDriver::Navigate(const std::string& url) {
  if (url.empty()) return Fail("url is required");
  auto op = Op();
  if (auto r = page_->Call(op.ctx(), "Page.setLifecycleEventsEnabled", {{"enabled", true}}); !r) return Fail(r.error());
  return page_->Navigate(op.ctx(), url);
}

Status ChromeDriver::RefreshPage() {
  auto loc = GetLocation();
  if (!loc) return Fail(loc.error());
  return Navigate(*loc);
}

Result<std::string> ChromeDriver::GetLocation() {
  auto op = Op();
  auto v = page_->Evaluate(op.ctx(), "document.location.toString()", {.includeCommandLineAPI = true});
  if (!v) return Fail(v.error());
  return v->is_string() ? v->get<std::string>() : v->dump();
}

Status ChromeDriver::WaitPageUrl(const std::string& url, std::chrono::milliseconds d) {
  OpScope op(ctx_.WithTimeout(d), true);
  for (;;) {
    auto v = page_->Evaluate(op.ctx(), "document.location.toString()", {.includeCommandLineAPI = true});
    if (!v) return Fail(v.error());
    if (v->is_string() && v->get<std::string>() == url) return Ok();
    if (op.ctx().Done()) return Fail(op.ctx().Err());
  }
}

Status ChromeDriver::Evaluate(const std::string& expression, json* dest, EvalOptions opts) {
  auto op = Op();
  auto v = page_->Evaluate(op.ctx(), expression, opts);
  if (!v) return Fail(v.error());
  if (dest) *dest = std::move(*v);
  return Ok();
}

// ---- selectors ----

Result<std::vector<Node>> ChromeDriver::Nodes(const std::string& selector, QueryOptions opts) {
  auto op = Op();
  return page_->Nodes(op.ctx(), selector, opts);
}

bool ChromeDriver::HasNode(const std::string& selector, QueryOptions opts) {
  auto nodes = Nodes(selector, opts);
  return nodes && !nodes->empty();
}

bool ChromeDriver::SelectorExists(const std::string& selector) {
  // The selector goes in as a string literal, so no selector text can change the script.
  auto expression = fmt::format("document.querySelector({}) !== null", json(selector).dump());
  logs::PrintlnInfo(expression);
  auto op = Op();
  sErr::Result<json> v = Fail("not run");
  if (auto ready = page_->WaitMatch(op.ctx(), "body", QueryOptions{}); !ready) {
    v = Fail(ready.error());
  } else {
    v = page_->Evaluate(op.ctx(), expression);
  }
  if (!v) {
    logs::PrintErr("---- ", v.error());
    return false;
  }
  bool exists = v->is_boolean() && v->get<bool>();
  logs::PrintlnSuccess("------ ", exists);
  return exists;
}

Status ChromeDriver::WaitReady(const std::string& selector, QueryOptions opts) {
  auto op = Op();
  auto r = page_->WaitMatch(op.ctx(), selector, WithWait(opts, WaitCond::Ready));
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::WaitVisible(const std::string& selector, QueryOptions opts) {
  auto op = Op();
  auto r = page_->WaitMatch(op.ctx(), selector, WithWait(opts, WaitCond::Visible));
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::WaitNotVisible(const std::string& selector, QueryOptions opts) {
  auto op = Op();
  auto r = page_->WaitMatch(op.ctx(), selector, WithWait(opts, WaitCond::NotVisible));
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::WaitEnabled(const std::string& selector, QueryOptions opts) {
  auto op = Op();
  auto r = page_->WaitMatch(op.ctx(), selector, WithWait(opts, WaitCond::Enabled));
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::WaitNotPresent(const std::string& selector) {
  auto op = Op();
  return page_->WaitGone(op.ctx(), selector);
}

Result<bool> ChromeDriver::Shows(const std::string& selector, std::chrono::milliseconds within, WaitCond cond) {
  OpScope op(ctx_.WithTimeout(within), true);
  QueryOptions opts;
  opts.wait = cond;
  auto r = page_->WaitMatch(op.ctx(), selector, opts);
  if (r) return true;
  if (ctx_.Done()) return Fail(r.error());
  if (op.ctx().Done()) return false;
  return Fail(r.error());
}

Status ChromeDriver::Click(const std::string& selector, QueryOptions opts) {
  auto op = Op();
  if (auto r = page_->Call(op.ctx(), "Page.setLifecycleEventsEnabled", {{"enabled", true}}); !r) return Fail(r.error());
  if (!opts.wait) opts.wait = WaitCond::Visible;
  auto objs = page_->WaitMatch(op.ctx(), selector, opts);
  if (!objs) return Fail(objs.error());
  return page_->ClickObject(op.ctx(), objs->front());
}

Status ChromeDriver::MouseClickNode(const Node& node, MouseOptions opts) {
  auto op = Op();
  if (auto r = page_->Call(op.ctx(), "Page.setLifecycleEventsEnabled", {{"enabled", true}}); !r) return Fail(r.error());
  auto obj = page_->ResolveNode(op.ctx(), node.NodeID);
  if (!obj) return Fail(obj.error());
  return page_->ClickObject(op.ctx(), *obj, opts);
}

Status ChromeDriver::Focus(const std::string& selector, QueryOptions opts) {
  auto op = Op();
  auto objs = page_->WaitMatch(op.ctx(), selector, opts);
  if (!objs) return Fail(objs.error());
  auto r = page_->CallOn(op.ctx(), objs->front(), "function() { this.focus(); }");
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::SendKeys(const std::string& selector, const std::string& text, QueryOptions opts) {
  auto op = Op();
  if (!opts.wait) opts.wait = WaitCond::Visible;
  auto objs = page_->WaitMatch(op.ctx(), selector, opts);
  if (!objs) return Fail(objs.error());
  if (auto r = page_->CallOn(op.ctx(), objs->front(), "function() { this.focus(); }"); !r) return Fail(r.error());
  return page_->TypeText(op.ctx(), text);
}

Status ChromeDriver::SetValue(const std::string& selector, const std::string& text, QueryOptions opts) {
  return SendKeys(selector, text, opts);
}

Status ChromeDriver::GetValue(const std::string& selector, std::string* dest, QueryOptions opts) {
  if (dest == nullptr) throw sErr::Fault("GetValue needs a destination");
  auto op = Op();
  auto objs = page_->WaitMatch(op.ctx(), selector, opts);
  if (!objs) return Fail(objs.error());
  auto v = page_->CallOn(op.ctx(), objs->front(), "function() { return this.value; }");
  if (!v) return Fail(v.error());
  *dest = v->is_string() ? v->get<std::string>() : std::string();
  return Ok();
}

Result<std::string> ChromeDriver::GetText(const std::string& selector, std::optional<QueryOptions> opts) {
  auto op = Op();
  auto objs = page_->WaitMatch(op.ctx(), selector, OrDefault(opts, Visible(ByQueryAll())));
  if (!objs) return Fail(objs.error());
  auto v = page_->CallOn(op.ctx(), objs->front(), kTextFn);
  if (!v) return Fail(v.error());
  return v->is_string() ? v->get<std::string>() : std::string();
}

Result<Node> ChromeDriver::SearchNodeByText(const std::string& selector, const std::string& text, bool contains) {
  return SearchNodeByText(selector, text, contains ? TextMode::Contains : TextMode::Exact);
}

Result<Node> ChromeDriver::SearchNodeByText(const std::string& selector, const std::string& text, TextMode mode) {
  auto op = Op();
  if (auto present = page_->WaitMatch(op.ctx(), selector, QueryOptions{}); !present) return Fail(present.error());
  // One evaluation reads every candidate's text where it lives: no node id can go stale
  // between listing the candidates and reading them, and 2,000 candidates cost one trip.
  static constexpr const char* kSearchFn = R"JS((sel, text, mode) => {
    for (const n of document.querySelectorAll(sel)) {
      const t = String(n.nodeType === 1 ? n.innerText : n.textContent);
      if (mode === 'contains' ? t.includes(text) : mode === 'trimmed' ? t.trim() === text : t === text) return n;
    }
    return null;
  })JS";
  const char* modeName = mode == TextMode::Contains ? "contains" : mode == TextMode::Trimmed ? "trimmed" : "exact";
  json args = json::array({selector, text, modeName});
  auto dumped = args.dump();
  auto r = page_->Call(op.ctx(), "Runtime.evaluate",
                       {{"expression", fmt::format("({})({})", kSearchFn, dumped.substr(1, dumped.size() - 2))},
                        {"returnByValue", false}});
  if (!r) return Fail(r.error());
  if (r->contains("exceptionDetails")) return Fail(sErr::NewFmt("search node text: {}", (*r)["exceptionDetails"].value("text", "exception")));
  const auto& result = (*r)["result"];
  if (!result.contains("objectId") || result.value("subtype", "") == "null") return Fail(sErr::ErrNotFoundData);
  auto node = page_->DescribeObject(op.ctx(), result["objectId"].get<std::string>());
  if (!node) return Fail(node.error());
  logs::PrintlnSuccess("Search node text: ", text);
  return *node;
}

Result<std::string> ChromeDriver::GetAttribute(const std::string& selector, const std::string& name,
                                               std::optional<QueryOptions> opts) {
  auto op = Op();
  auto objs = page_->WaitMatch(op.ctx(), selector, OrDefault(opts, Visible(ByQueryAll())));
  if (!objs) return Fail(objs.error());
  auto v = page_->CallOn(op.ctx(), objs->front(), "function(n) { return this.getAttribute(n); }", json::array({name}));
  if (!v) return Fail(v.error());
  return v->is_string() ? v->get<std::string>() : std::string();
}

Result<std::string> ChromeDriver::OuterHTML(const std::string& selector) {
  auto op = Op();
  auto objs = page_->WaitMatch(op.ctx(), selector, Visible(ByQueryAll()));
  if (!objs) return Fail(objs.error());
  auto v = page_->CallOn(op.ctx(), objs->front(), "function() { return this.outerHTML; }");
  if (!v) return Fail(v.error());
  return v->is_string() ? v->get<std::string>() : std::string();
}

Status ChromeDriver::InnerHTML(const std::string& selector, const std::string& /*text*/) {
  auto op = Op();
  auto objs = page_->WaitMatch(op.ctx(), selector, {});
  if (!objs) return Fail(objs.error());
  auto v = page_->CallOn(op.ctx(), objs->front(), "function() { return this.innerHTML; }");
  return v ? Ok() : Fail(v.error());
}

Result<std::string> ChromeDriver::GetOuterHtmlByNodeID(std::int64_t nodeID) {
  auto op = Op();
  if (auto r = page_->Call(op.ctx(), "Page.setLifecycleEventsEnabled", {{"enabled", true}}); !r) return Fail(r.error());
  auto r = page_->Call(op.ctx(), "DOM.getOuterHTML", {{"nodeId", nodeID}});
  if (!r) return Fail(r.error());
  return r->value("outerHTML", std::string());
}

Status ChromeDriver::FocusByNodeID(std::int64_t nodeID) {
  auto op = Op();
  if (auto r = page_->Call(op.ctx(), "Page.setLifecycleEventsEnabled", {{"enabled", true}}); !r) return Fail(r.error());
  auto r = page_->Call(op.ctx(), "DOM.focus", {{"nodeId", nodeID}});
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::ScrollIntoView(const std::string& selector, QueryOptions opts) {
  auto op = Op();
  auto objs = page_->WaitMatch(op.ctx(), selector, opts);
  if (!objs) return Fail(objs.error());
  auto r = page_->CallOn(op.ctx(), objs->front(),
                         "function() { const el = this.nodeType === 1 ? this : this.parentElement;"
                         " if (el.scrollIntoViewIfNeeded) el.scrollIntoViewIfNeeded(true);"
                         " else el.scrollIntoView({block: 'center'}); }");
  return r ? Ok() : Fail(r.error());
}

Result<std::string> ChromeDriver::Screenshot(const std::string& selector, std::optional<QueryOptions> opts) {
  auto op = Op();
  auto objs = page_->WaitMatch(op.ctx(), selector, OrDefault(opts, Visible(ByQueryAll())));
  if (!objs) return Fail(objs.error());
  return page_->ScreenshotObject(op.ctx(), objs->front());
}

Status ChromeDriver::SetUploadFiles(const std::string& selector, const std::vector<std::string>& files,
                                    QueryOptions opts) {
  auto op = Op();
  auto objs = page_->WaitMatch(op.ctx(), selector, opts);
  if (!objs) return Fail(objs.error());
  auto r = page_->Call(op.ctx(), "DOM.setFileInputFiles", {{"files", files}, {"objectId", objs->front()}});
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::KeyEvent(const std::string& keys, KeyOptions opts) {
  auto op = Op();
  return page_->TypeText(op.ctx(), keys, opts);
}

Status ChromeDriver::UploadByFileChooser(const std::string& clickSelector, const std::vector<std::string>& files,
                                         QueryOptions opts) {
  auto op = Op();
  auto chosen = std::make_shared<global::Channel<std::int64_t>>(1);
  auto listener = Listen([chosen](const Event& e, const Context&) {
    if (e.Method != "Page.fileChooserOpened") return;
    chosen->TrySend(e.Params.value("backendNodeId", std::int64_t{0}));
  });
  if (auto r = page_->Call(op.ctx(), "Page.setInterceptFileChooserDialog", {{"enabled", true}}); !r) return Fail(r.error());
  struct Restore {
    Page& page;
    const Context& ctx;
    ~Restore() { page.Call(ctx, "Page.setInterceptFileChooserDialog", {{"enabled", false}}); }
  } restore{*page_, ctx_};
  if (!opts.wait) opts.wait = WaitCond::Visible;
  auto objs = page_->WaitMatch(op.ctx(), clickSelector, opts);
  if (!objs) return Fail(objs.error());
  if (auto st = page_->ClickObject(op.ctx(), objs->front()); !st) return st;
  auto backend = chosen->Receive(op.ctx());
  if (!backend) {
    return Fail(sErr::Join(sErr::NewFmt("waiting for the file chooser of \"{}\"", clickSelector),
                           op.ctx().Done() ? op.ctx().Err() : sErr::New("no file chooser")));
  }
  json params = {{"files", files}};
  if (*backend != 0) params["backendNodeId"] = *backend;
  auto r = page_->Call(op.ctx(), "DOM.setFileInputFiles", params);
  return r ? Ok() : Fail(r.error());
}

// ---- actions ----

Status ChromeDriver::Run(const Tasks& actions) {
  auto op = Op();
  for (auto& action : actions) {
    if (op.ctx().Done()) return Fail(op.ctx().Err());
    if (auto st = action(*page_, op.ctx()); !st) return st;
  }
  return Ok();
}

// ---- cookies and storage ----

Result<std::vector<Cookie>> ChromeDriver::GetCookies() {
  auto op = Op();
  auto r = page_->Call(op.ctx(), "Network.getCookies");
  if (!r) return Fail(sErr::Join(sErr::New("GetCookies fail "), r.error()));
  std::vector<Cookie> cookies;
  if (auto c = r->find("cookies"); c != r->end() && c->is_array()) {
    for (auto& cookie : *c) cookies.push_back(cookie);
  }
  return cookies;
}

Status ChromeDriver::SetCookies(const std::vector<Cookie>& cookies) {
  json params = json::array();
  for (auto& c : cookies) {
    if (!c.is_object()) continue;
    json p = {{"name", c.value("name", "")},
              {"value", c.value("value", "")},
              {"domain", c.value("domain", "")},
              {"path", c.value("path", "/")},
              {"secure", c.value("secure", false)},
              {"httpOnly", c.value("httpOnly", false)}};
    for (const char* field : {"sameSite", "priority", "sourceScheme", "sourcePort", "partitionKey"}) {
      if (auto it = c.find(field); it != c.end() && !it->is_null()) p[field] = *it;
    }
    double expires = -1;
    if (auto e = c.find("expires"); e != c.end() && e->is_number()) expires = e->get<double>();
    p["expires"] = expires < 0 ? -1.0 : std::trunc(expires);
    params.push_back(std::move(p));
  }
  auto r = page_->Call(ctx_, "Network.setCookies", {{"cookies", params}});
  return r ? Ok() : Fail(r.error());
}

Result<std::map<std::string, std::string>> ChromeDriver::GetLocalStorages() {
  auto v = page_->Evaluate(ctx_, R"JS((() => {
    const out = {};
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      out[key] = localStorage.getItem(key);
    }
    return out;
  })())JS");
  if (!v) return Fail(v.error());
  std::map<std::string, std::string> items;
  if (v->is_object()) {
    for (auto& [k, val] : v->items()) items[k] = val.is_string() ? val.get<std::string>() : val.dump();
  }
  return items;
}

Status ChromeDriver::SetLocalStorages(const std::map<std::string, std::string>& items) {
  for (auto& [key, value] : items) {
    // Keys and values travel as JSON string literals: every character arrives unchanged
    // and no value can end the string and run code of its own.
    auto script = fmt::format("window.localStorage.setItem({}, {});", json(key).dump(-1, ' ', true),
                              json(value).dump(-1, ' ', true));
    if (auto r = page_->Evaluate(ctx_, script); !r) {
      // The value may be a login token: name the key only.
      return Fail(sErr::Join(sErr::NewFmt("set localStorage key: {}-<{} bytes>", key, value.size()), r.error()));
    }
  }
  return Ok();
}

Status ChromeDriver::ClearLocalStorages() {
  auto op = Op();
  auto r = page_->Evaluate(op.ctx(), "localStorage.clear()");
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::ClearCache() {
  auto op = Op();
  auto r = page_->Call(op.ctx(), "Network.clearBrowserCookies");
  return r ? Ok() : Fail(r.error());
}

// ---- events ----

Status ChromeDriver::ListenTarget(EventListener callback) { return ListenTarget_ctx(ctx_, std::move(callback)); }

Status ChromeDriver::ListenTarget_ctx(const Context& ctx, EventListener callback) {
  // Not cancelled when the call returns: listeners receive this context.
  auto timeout = GetTimeout();
  Context actionCtx = timeout.count() > 0 ? ctx.WithTimeout(timeout) : ctx;
  if (auto r = page_->Call(actionCtx, "Network.enable"); !r) return Fail(r.error());
  page_->Conn().Subscribe(page_->SessionID(), [callback = std::move(callback), actionCtx](const Event& e) {
    callback(e, actionCtx);
  });
  return Ok();
}

std::pair<ErrChannel, std::function<void()>> ChromeDriver::ListenRespReturnChan(RespListener callback) {
  auto timeout = GetTimeout();
  Context listenCtx = ctx_.WithCancel();
  if (timeout.count() > 0) listenCtx = listenCtx.WithTimeout(timeout);
  auto ch = std::make_shared<global::Channel<sErr::SErr>>(2);
  std::function<void()> cancel = [listenCtx] { listenCtx.Cancel(); };

  if (auto r = page_->Call(listenCtx, "Network.enable"); !r) {
    ch->TrySend(r.error());
    return {ch, cancel};
  }
  if (timeout.count() > 0) {
    listenCtx.OnCancel([ch] { ch->TrySend(sErr::New("ListenRespReturnChan timeout.")); });
  }
  auto id = page_->Conn().Subscribe(page_->SessionID(), [callback = std::move(callback), listenCtx, ch](const Event& e) {
    if (e.Method != "Network.responseReceived" || listenCtx.Done()) return;
    callback(listenCtx, ch, e);
  });
  OnCancelHook(listenCtx, [conn = &page_->Conn(), id] { conn->Unsubscribe(id); });
  return {ch, cancel};
}

Result<std::pair<std::shared_ptr<global::Channel<bool>>, std::function<void()>>> ChromeDriver::WaitDocumentUpdated() {
  Context listenCtx = ctx_.WithCancel();
  if (GetTimeout().count() > 0) listenCtx = listenCtx.WithTimeout(GetTimeout());
  auto ch = std::make_shared<global::Channel<bool>>(1);
  std::function<void()> cancel = [listenCtx] { listenCtx.Cancel(); };
  for (const char* method : {"Network.enable", "DOM.enable"}) {
    if (auto r = page_->Call(listenCtx, method); !r) {
      listenCtx.Cancel();
      return Fail(r.error());
    }
  }
  // The DOM agent reports document changes only for a document it has handed out.
  if (auto r = page_->Call(listenCtx, "DOM.getDocument", {{"depth", 0}}); !r) {
    listenCtx.Cancel();
    return Fail(r.error());
  }
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto id = page_->Conn().Subscribe(page_->SessionID(), [listenCtx, ch, fired](const Event& e) {
    if (e.Method != "DOM.documentUpdated" || fired->exchange(true)) return;
    ch->TrySend(true);
    ch->Close();
    listenCtx.Cancel();
  });
  OnCancelHook(listenCtx, [conn = &page_->Conn(), id] { conn->Unsubscribe(id); });
  return std::make_pair(ch, cancel);
}

ErrChannel ChromeDriver::WaitDocumentReadyStateComplete(const Context& ctx) {
  auto ch = std::make_shared<global::Channel<sErr::SErr>>(1);
  StartTask([this, ctx, ch] {
    auto op = Op();
    for (;;) {
      if (ctx.Done()) {
        ch->TrySend(sErr::New("ctx cancel"));
        return;
      }
      if (ctx_.Done()) {
        ch->TrySend(sErr::Join(sErr::New("browser context canceled"), ctx_.Err()));
        return;
      }
      auto v = page_->Evaluate(op.ctx(), "document.readyState === 'complete'");
      if (!v) {
        ch->TrySend(v.error());
        return;
      }
      if (v->is_boolean() && v->get<bool>()) {
        ch->TrySend(sErr::SErr());
        return;
      }
      op.ctx().Sleep(std::chrono::seconds(1));
    }
  });
  return ch;
}

ScopedListener ChromeDriver::Listen(EventListener callback, std::chrono::milliseconds life) {
  Context listenCtx = ctx_.WithCancel();
  if (life.count() > 0) listenCtx = listenCtx.WithTimeout(life);
  auto id = page_->Conn().Subscribe(page_->SessionID(), [callback = std::move(callback), listenCtx](const Event& e) {
    if (listenCtx.Done()) return;
    // Listener code reads outside JSON; a surprise there must cost one event, not the process.
    try {
      callback(e, listenCtx);
    } catch (const std::exception& ex) {
      logs::Warning(fmt::format("listener of {} failed: {}", e.Method, ex.what()));
    }
  });
  OnCancelHook(listenCtx, [conn = &page_->Conn(), id] { conn->Unsubscribe(id); });
  return ScopedListener(listenCtx);
}

Result<RequestRewriter> ChromeDriver::RewriteRequests(const std::string& urlPattern, BodyRewrite rewrite) {
  auto listener = Listen([this, rewrite = std::move(rewrite)](const Event& e, const Context&) {
    if (e.Method != "Fetch.requestPaused") return;
    auto requestId = e.Params.value("requestId", std::string());
    auto request = e.Params.value("request", json::object());
    // Continuing is a round trip: off the event thread, and always done, or the page stalls.
    StartTask([this, rewrite, requestId, request] {
      std::optional<std::string> body;
      try {
        std::string original;
        if (auto entries = request.find("postDataEntries"); entries != request.end() && entries->is_array() &&
                                                             !entries->empty() && (*entries)[0].contains("bytes")) {
          original = global::Base64Decode((*entries)[0].value("bytes", std::string())).value_or(std::string());
        } else {
          original = request.value("postData", std::string());
        }
        body = rewrite(request, original);
      } catch (const std::exception& ex) {
        logs::Warning(fmt::format("rewrite request failed, sent unchanged: {}", ex.what()));
      }
      json params = {{"requestId", requestId}};
      if (body) params["postData"] = global::Base64Encode(*body);
      if (auto r = page_->Call(ctx_, "Fetch.continueRequest", params); !r) {
        logs::Warning(fmt::format("ContinueRequest err {}", r.error()));
      }
    });
  });
  auto op = Op();
  json patterns = json::array({{{"urlPattern", urlPattern}, {"requestStage", "Request"}}});
  if (auto r = page_->Call(op.ctx(), "Fetch.enable", {{"patterns", patterns}}); !r) return Fail(r.error());
  return RequestRewriter(this, std::move(listener));
}

RequestRewriter& RequestRewriter::operator=(RequestRewriter&& other) noexcept {
  if (this != &other) {
    Stop();
    driver_ = std::exchange(other.driver_, nullptr);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

void RequestRewriter::Stop() {
  if (driver_ == nullptr) return;
  // Switched off first: Chrome lets requests still paused go on, and nothing new is caught.
  if (!driver_->ctx_.Done()) {
    auto ctx = driver_->ctx_.WithTimeout(std::chrono::seconds(5));
    driver_->page_->Call(ctx, "Fetch.disable");
    ctx.Cancel();
  }
  listener_.Stop();
  driver_ = nullptr;
}

// ---- network helpers ----

Result<std::string> ChromeDriver::GetResponseBody(const std::string& requestId) {
  auto op = Op();
  auto r = page_->Call(op.ctx(), "Network.getResponseBody", {{"requestId", requestId}});
  if (!r) return Fail(r.error());
  auto body = r->value("body", std::string());
  if (r->value("base64Encoded", false)) {
    auto decoded = global::Base64Decode(body);
    if (!decoded) return Fail("response body is not Base64");
    return *decoded;
  }
  return body;
}

Result<std::string> ChromeDriver::GetRequestPostData(const std::string& requestId) {
  auto op = Op();
  auto r = page_->Call(op.ctx(), "Network.getRequestPostData", {{"requestId", requestId}});
  if (!r) return Fail(r.error());
  return r->value("postData", std::string());
}

Status ChromeDriver::EnableFetch(const json& patterns) {
  auto op = Op();
  auto r = page_->Call(op.ctx(), "Fetch.enable", {{"patterns", patterns.is_null() ? json::array() : patterns}});
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::DisableFetch() {
  auto op = Op();
  auto r = page_->Call(op.ctx(), "Fetch.disable");
  return r ? Ok() : Fail(r.error());
}

Status ChromeDriver::ContinueRequest(const std::string& requestId, std::optional<std::string> postData) {
  auto op = Op();
  json params = {{"requestId", requestId}};
  if (postData) params["postData"] = global::Base64Encode(*postData);
  auto r = page_->Call(op.ctx(), "Fetch.continueRequest", params);
  return r ? Ok() : Fail(r.error());
}

Result<json> ChromeDriver::Execute(const std::string& method, json params) {
  auto op = Op();
  return page_->Call(op.ctx(), method, std::move(params));
}

}  // namespace vorelink::browser_driver
