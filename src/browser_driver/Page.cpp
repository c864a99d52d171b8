/*
 * Drives one browser tab over a shared Connection by sending every command with the tab's session
 * id, from set-up and navigation through finding elements to clicking, typing and screenshots. An
 * element is found by WaitMatch, which repeats MatchOnce until the wait condition holds, the
 * context ends or a lasting error appears. The result is a list of remote object handles that
 * DescribeObject, ClickObject and ScreenshotObject take as input. Init must come before Navigate
 * and before the node functions, because it enables the lifecycle events and keeps the document
 * flag current. Waits end through the Context, so each one lasts as long as its caller allows.
 */
#include "browser_driver/Page.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "global/Strings.h"

namespace vorelink::browser_driver {

using nlohmann::json;
using global::Context;

namespace {

// Pause between polls where the browser did not do the waiting itself: node-id checks, WaitGone,
// and retries after the page changed.
constexpr auto kPollPause = std::chrono::milliseconds(50);
// How long one in-page wait may hold a reply before it returns to check our context.
constexpr int kInPageBudgetMs = 500;

// Finds the selector below `this` (an element) or the document, checks the wait
// condition on every match, and when nothing fits yet watches the DOM for a while.
constexpr const char* kMatchFn = R"JS(function(sel, all, cond, budget) {
  const root = (this && this !== window && this.querySelectorAll) ? this : document;
  const visible = (n) => {
    const el = n.nodeType === 1 ? n : n.parentElement;
    if (!el || !el.isConnected) return false;
    const s = getComputedStyle(el);
    if (s.visibility === 'hidden' || s.display === 'none') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const ok = (el) => cond === 'ready' ? true : cond === 'visible' ? visible(el)
      : cond === 'notVisible' ? !visible(el) : !el.disabled;
  const find = () => {
    let els;
    if (all) { els = Array.from(root.querySelectorAll(sel)); }
    else { const e = root.querySelector(sel); els = e ? [e] : []; }
    if (!els.length || !els.every(ok)) return null;
    return all ? els : els[0];
  };
  const first = find();
  if (first || budget <= 0) return first;
  return new Promise((resolve) => {
    let done = false, obs = null, timer = null, stopper = null;
    const finish = (v) => {
      if (done) return;
      done = true;
      if (obs) obs.disconnect();
      clearInterval(timer);
      clearTimeout(stopper);
      resolve(v);
    };
    const check = () => { try { const r = find(); if (r) finish(r); } catch (e) { finish(null); } };
    obs = new MutationObserver(check);
    obs.observe(document, {childList: true, subtree: true, attributes: true, characterData: true});
    timer = setInterval(check, 50);
    stopper = setTimeout(() => finish(null), budget);
  });
})JS";

// Checks one known node once, without waiting. Visibility of a text node is judged by its parent
// element. The visibility rules repeat those in kMatchFn, so a change to one belongs in the other
// too, or lookups by id and by selector will disagree.
constexpr const char* kCondFn = R"JS(function(cond) {
  const n = this;
  const el = n.nodeType === 1 ? n : n.parentElement;
  const visible = () => {
    if (!el || !el.isConnected) return false;
    const s = getComputedStyle(el);
    if (s.visibility === 'hidden' || s.display === 'none') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  return cond === 'ready' ? true : cond === 'visible' ? visible() : cond === 'notVisible' ? !visible() : !n.disabled;
})JS";

// Scrolls the element into view and returns its centre in viewport coordinates, which is what
// mouse events take. A box with left 10 and width 100 gives x = 60. Measuring must follow the
// scroll, since scrolling moves the box.
constexpr const char* kCenterFn = R"JS(function() {
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (el.scrollIntoViewIfNeeded) el.scrollIntoViewIfNeeded(true); else el.scrollIntoView({block: 'center'});
  const r = el.getBoundingClientRect();
  return {x: r.left + r.width / 2, y: r.top + r.height / 2};
})JS";

// Adds the scroll offset, so the rectangle is relative to the document and not the viewport: top
// 20 on a page scrolled by 300 gives y = 320. A screenshot clip needs this form, a mouse click the
// one from kCenterFn.
constexpr const char* kRectFn = R"JS(function() {
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (el.scrollIntoViewIfNeeded) el.scrollIntoViewIfNeeded(true); else el.scrollIntoView({block: 'center'});
  const r = el.getBoundingClientRect();
  return {x: r.left + window.scrollX, y: r.top + window.scrollY, w: r.width, h: r.height};
})JS";

// These names are compared as text inside kMatchFn and kCondFn. Both scripts treat any name other
// than the first three as the enabled check, so a new condition needs a branch in each script as
// well as a case here.
const char* CondName(WaitCond c) {
  switch (c) {
    case WaitCond::Ready: return "ready";
    case WaitCond::Visible: return "visible";
    case WaitCond::NotVisible: return "notVisible";
    case WaitCond::Enabled: return "enabled";
  }
  return "ready";
}

// Errors that mean "the page changed under us": the next poll will find the new page.
bool Transient(const sErr::SErr& err) {
  // Matching by substring ignores any prefix such as "Protocol error (Method): ". An error that
  // matches none of these texts ends the wait instead of being retried.
  const auto& t = err.Error();
  return t.find("context was destroyed") != std::string::npos ||
         t.find("Cannot find context") != std::string::npos ||
         t.find("Cannot find default execution context") != std::string::npos ||
         t.find("navigated or closed") != std::string::npos;
}

// Builds one line from a script exception. A thrown Error has a description whose stack trace is
// cut at the first newline; a thrown plain value has none and is shown as JSON, so throw 5 reads
// '5'. The general text is the last resort.
sErr::SErr ExceptionError(const json& details) {
  std::string text;
  if (auto ex = details.find("exception"); ex != details.end() && ex->contains("description")) {
    text = (*ex)["description"].get<std::string>();
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  } else if (auto ex2 = details.find("exception"); ex2 != details.end() && ex2->contains("value")) {
    text = (*ex2)["value"].dump();
  } else {
    text = details.value("text", std::string("exception"));
  }
  return sErr::NewFmt("encountered exception '{}'", text);
}

// The value of a RemoteObject that was returned by value.
json RemoteValue(const json& result) {
  // Undefined and null both become JSON null. Numbers that JSON cannot hold, such as NaN or
  // Infinity, come back as their text, so a caller expecting a number must check the type.
  if (result.value("type", "") == "undefined") return nullptr;
  if (auto v = result.find("value"); v != result.end()) return *v;
  if (auto u = result.find("unserializableValue"); u != result.end()) return *u;
  return nullptr;
}

// One key press as the browser's input events describe it. An empty text marks a key that types
// nothing, and TypeText then sends a raw key-down.
struct KeyDef {
  std::string key, code, text;
  int vk = 0;
};

// Maps a character to a key; nullopt tells TypeText to insert the character as text instead.
// Control characters and the code points 0xE010 to 0xE015 select keys that have no printable
// character.
std::optional<KeyDef> KeyFor(char32_t c) {
  switch (c) {
    case U'\r': case U'\n': return KeyDef{"Enter", "Enter", "\r", 13};
    case U'\t': return KeyDef{"Tab", "Tab", "", 9};
    case U'\b': return KeyDef{"Backspace", "Backspace", "", 8};
    case 0x1b: return KeyDef{"Escape", "Escape", "", 27};
    case 0x7f: return KeyDef{"Delete", "Delete", "", 46};
    case 0xE010: return KeyDef{"End", "End", "", 35};
    case 0xE011: return KeyDef{"Home", "Home", "", 36};
    case 0xE012: return KeyDef{"ArrowLeft", "ArrowLeft", "", 37};
    case 0xE013: return KeyDef{"ArrowUp", "ArrowUp", "", 38};
    case 0xE014: return KeyDef{"ArrowRight", "ArrowRight", "", 39};
    case 0xE015: return KeyDef{"ArrowDown", "ArrowDown", "", 40};
    case U' ': return KeyDef{" ", "Space", " ", 32};
    default: break;
  }
  // The virtual key code of a letter is its upper-case ASCII value, whatever the case typed: 'a'
  // gives key "a", code "KeyA" and 65.
  if (c >= U'a' && c <= U'z') {
    char up = static_cast<char>(c - U'a' + 'A');
    return KeyDef{std::string(1, static_cast<char>(c)), std::string("Key") + up, std::string(1, static_cast<char>(c)), up};
  }
  if (c >= U'A' && c <= U'Z') {
    char ch = static_cast<char>(c);
    return KeyDef{std::string(1, ch), std::string("Key") + ch, std::string(1, ch), ch};
  }
  if (c >= U'0' && c <= U'9') {
    char ch = static_cast<char>(c);
    return KeyDef{std::string(1, ch), std::string("Digit") + ch, std::string(1, ch), ch};
  }
  // The remaining printable ASCII is punctuation. It carries its text but no physical code and a
  // key code of 0, so the page receives the character without knowing which key was pressed.
  if (c > 0x20 && c < 0x7f) {
    char ch = static_cast<char>(c);
    return KeyDef{std::string(1, ch), "", std::string(1, ch), 0};
  }
  return std::nullopt;
}

// Splits UTF-8 into code points; a broken sequence yields U+FFFD for its first byte.
std::vector<std::pair<char32_t, std::string>> CodePoints(const std::string& s) {
  std::vector<std::pair<char32_t, std::string>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a byte that cannot start a sequence, such as a stray
    // continuation byte. A sequence cut off by the end of the string is treated the same way.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.emplace_back(0xFFFD, "\xEF\xBF\xBD");
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte, then appends six bits per continuation byte. For C3
    // A9 this starts at 3, and 3 << 6 | 0x29 gives 0xE9.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool bad = false;
    for (int k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) bad = true;
      cp = (cp << 6) | (cb & 0x3F);
    }
    if (bad) {
      out.emplace_back(0xFFFD, "\xEF\xBF\xBD");
      // Advancing by one byte and not by len lets a valid character right after the broken lead
      // byte still be read.
      ++i;
      continue;
    }
    out.emplace_back(cp, s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

Page::Page(Connection& conn, std::string targetId, std::string sessionId)
    : conn_(conn), targetId_(std::move(targetId)), sessionId_(std::move(sessionId)) {}

Page::~Page() {
  // Subscription ids start at 1, so 0 means Init never subscribed. The handler captures this, and
  // Unsubscribe waits for a running call, so the members it touches outlive it.
  if (docSub_ != 0) conn_.Unsubscribe(docSub_);
}

sErr::Status Page::Init(const Context& ctx, std::vector<std::pair<std::string, json>> setup) {
  // Subscribed before any command goes out, so no document update is missed. The handler only sets
  // an atomic flag, which fits the reader thread's rule against blocking or sending commands.
  docSub_ = conn_.Subscribe(
      sessionId_,
      [this](const Event& e) {
        if (e.Method == "DOM.documentUpdated") documentRequested_ = false;
      },
      Connection::Delivery::Reader);
  std::vector<std::pair<std::string, json>> calls = {{"Page.enable", json::object()},
                                                      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}}};
  // The caller's set-up steps follow the two fixed ones and travel in the same batch. A failure in
  // any of them fails Init; the subscription then stays until the destructor removes it.
  for (auto& call : setup) calls.push_back(std::move(call));
  auto r = conn_.CallAll(ctx, std::move(calls), sessionId_);
  if (!r) return sErr::Fail(r.error());
  return sErr::Ok();
}

sErr::Result<json> Page::Call(const Context& ctx, std::string_view method, json params) {
  return conn_.Call(ctx, method, std::move(params), sessionId_);
}

sErr::Status Page::Navigate(const Context& ctx, const std::string& url) {
  struct LoadState {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> loaded;
  };
  // Shared ownership lets both the event handler and the cancel callback hold the state on their
  // own, independent of this stack frame.
  auto state = std::make_shared<LoadState>();
  // The subscription must exist before Page.navigate is sent, because the load event may arrive
  // before the reply has been handled. The loader id is known only from that reply, so all loaded
  // ids are collected and the right one is looked up afterwards.
  auto sub = conn_.Subscribe(
      sessionId_,
      [state](const Event& e) {
        if (e.Method != "Page.lifecycleEvent" || e.Params.value("name", "") != "load") return;
        std::lock_guard lock(state->mu);
        state->loaded.insert(e.Params.value("loaderId", ""));
        state->cv.notify_all();
      },
      Connection::Delivery::Reader);
  // Removes the subscription on every return path, including the early error returns below.
  struct Unsub {
    Connection& c;
    std::uint64_t id;
    ~Unsub() { c.Unsubscribe(id); }
  } unsub{conn_, sub};

  auto nav = Call(ctx, "Page.navigate", {{"url", url}});
  if (!nav) return sErr::Fail(nav.error());
  // A navigation that failed, for example on a name lookup, still gets a successful protocol
  // reply; the failure shows only in errorText.
  if (auto err = nav->value("errorText", std::string()); !err.empty()) {
    return sErr::Fail(sErr::NewFmt("page load error {}", err));
  }
  auto loaderId = nav->value("loaderId", std::string());
  if (loaderId.empty()) return sErr::Ok();  // same-document navigation: nothing to load

  // Taking the mutex before notifying prevents a lost wake-up: without it, a cancel could fall
  // between the waiter's check of the condition and its going to sleep.
  auto wake = ctx.OnCancel([state] {
    std::lock_guard lock(state->mu);
    state->cv.notify_all();
  });
  std::unique_lock lock(state->mu);
  state->cv.wait(lock, [&] { return state->loaded.contains(loaderId) || ctx.Done() || conn_.Closed(); });
  // The result is read under the lock and tested before the context, so a load that arrives
  // together with the deadline counts as success. The lock is released before the callback is
  // removed, since that callback takes the same mutex.
  bool ok = state->loaded.contains(loaderId);
  lock.unlock();
  ctx.RemoveOnCancel(wake);
  if (ok) return sErr::Ok();
  if (ctx.Done()) return sErr::Fail(ctx.Err());
  return sErr::Fail("Protocol error (Page.navigate): connection closed");
}

sErr::Result<json> Page::Evaluate(const Context& ctx, const std::string& expression, EvalOptions opts) {
  json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", opts.awaitPromise}};
  if (opts.includeCommandLineAPI) params["includeCommandLineAPI"] = true;
  auto r = Call(ctx, "Runtime.evaluate", std::move(params));
  if (!r) return sErr::Fail(r.error());
  // A script that throws still produces a successful reply, so the exception has to be looked for
  // separately from the protocol error above.
  if (auto ex = r->find("exceptionDetails"); ex != r->end()) return sErr::Fail(ExceptionError(*ex));
  return RemoteValue((*r)["result"]);
}

sErr::Result<json> Page::CallOn(const Context& ctx, const std::string& objectId, const std::string& function,
                                json args) {
  json callArgs = json::array();
  // The protocol wants each argument wrapped in an object: ["ready"] is sent as [{"value":
  // "ready"}].
  for (auto& a : args) callArgs.push_back({{"value", a}});
  auto r = Call(ctx, "Runtime.callFunctionOn",
                {{"objectId", objectId}, {"functionDeclaration", function}, {"arguments", callArgs},
                 {"returnByValue", true}, {"awaitPromise", true}});
  if (!r) return sErr::Fail(r.error());
  if (auto ex = r->find("exceptionDetails"); ex != r->end()) return sErr::Fail(ExceptionError(*ex));
  return RemoteValue((*r)["result"]);
}

sErr::Result<std::string> Page::ResolveNode(const Context& ctx, std::int64_t nodeId) {
  auto r = Call(ctx, "DOM.resolveNode", {{"nodeId", nodeId}});
  if (!r) return sErr::Fail(r.error());
  return (*r)["object"].value("objectId", std::string());
}

// Turns a handle to a remote array into one handle per element, in array order. Own properties
// also include "length", which the digits-only test on the name filters out.
sErr::Result<std::vector<std::string>> Page::ArrayElements(const Context& ctx, const std::string& objectId) {
  auto r = Call(ctx, "Runtime.getProperties", {{"objectId", objectId}, {"ownProperties", true}});
  if (!r) return sErr::Fail(r.error());
  std::vector<std::pair<int, std::string>> items;
  for (auto& p : (*r)["result"]) {
    auto name = p.value("name", std::string());
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto& v = p["value"];
    if (!v.contains("objectId")) continue;
    items.emplace_back(std::stoi(name), v["objectId"].get<std::string>());
  }
  // Sorting on the numeric index puts 2 before 10, which sorting the names as text would not.
  std::sort(items.begin(), items.end());
  std::vector<std::string> out;
  for (auto& [i, id] : items) out.push_back(id);
  return out;
}

// Makes one attempt and reports through two channels. A non-empty list is a match; an empty list
// with retry set means nothing fits yet; an error with retry set means the page changed during the
// attempt; an error without it is final. WaitMatch depends on these four cases.
sErr::Result<std::vector<std::string>> Page::MatchOnce(const Context& ctx, const std::string& selector,
                                                       const QueryOptions& opts, bool& retry) {
  retry = false;
  auto cond = CondName(opts.wait.value_or(WaitCond::Ready));
  auto by = opts.by.value_or(By::Query);
  if (by == By::NodeID) {
    if (opts.nodeIDs.empty()) return sErr::Fail("no node ids given");
    std::vector<std::string> ids;
    for (auto nodeId : opts.nodeIDs) {
      auto obj = ResolveNode(ctx, nodeId);
      if (!obj) return sErr::Fail(obj.error());
      auto okv = CallOn(ctx, *obj, kCondFn, json::array({cond}));
      if (!okv) {
        retry = Transient(okv.error());
        return sErr::Fail(okv.error());
      }
      // Every given node must meet the condition. The first that does not ends the attempt, and
      // the next one starts again from the first id.
      if (!okv->is_boolean() || !okv->get<bool>()) {
        retry = true;
        return std::vector<std::string>{};
      }
      ids.push_back(*obj);
    }
    return ids;
  }
  bool all = by == By::QueryAll;
  json args = json::array({selector, all, cond, kInPageBudgetMs});
  sErr::Result<json> r;
  if (opts.fromNodeID != 0) {
    auto root = ResolveNode(ctx, opts.fromNodeID);
    if (!root) return sErr::Fail(root.error());
    json callArgs = json::array();
    for (auto& a : args) callArgs.push_back({{"value", a}});
    // Returning by handle and not by value is essential here: a DOM element cannot be used further
    // as JSON, while its object id can be clicked or described.
    r = Call(ctx, "Runtime.callFunctionOn",
             {{"objectId", *root}, {"functionDeclaration", kMatchFn}, {"arguments", callArgs},
              {"awaitPromise", true}, {"returnByValue", false}});
  } else {
    // The arguments are written into the expression by dumping the array and dropping its
    // brackets, so ["#a",false,"ready",500] becomes "#a",false,"ready",500 with the selector
    // properly quoted. Calling with null makes this the window, which the script takes as a sign
    // to search the whole document.
    r = Call(ctx, "Runtime.evaluate",
             {{"expression", fmt::format("({}).call(null, {})", kMatchFn,
                                         args.dump().substr(1, args.dump().size() - 2))},
              {"awaitPromise", true},
              {"returnByValue", false}});
  }
  if (!r) {
    retry = Transient(r.error());
    return sErr::Fail(r.error());
  }
  // An invalid selector throws in the page and ends up here. Retry is still false, so the wait
  // fails at once instead of running until the deadline.
  if (auto ex = r->find("exceptionDetails"); ex != r->end()) return sErr::Fail(ExceptionError(*ex));
  auto& result = (*r)["result"];
  // The script resolves to null when its time budget ends without a match, which is the ordinary
  // reason to try again.
  if (!result.contains("objectId") || result.value("subtype", "") == "null") {
    retry = true;
    return std::vector<std::string>{};
  }
  auto objectId = result["objectId"].get<std::string>();
  if (!all) return std::vector<std::string>{objectId};
  auto elems = ArrayElements(ctx, objectId);
  if (!elems) {
    retry = Transient(elems.error());
    return sErr::Fail(elems.error());
  }
  return *elems;
}

namespace {
// A wait that ran out of time names what it waited for; the cause stays joined for Is().
// A cancelled wait (the browser closing) reports the cancellation unchanged.
sErr::SErr WaitTimeout(const std::string& selector, std::string_view cond, const sErr::SErr& cause) {
  // Only an expired deadline gets the new text, for example waiting for "#a" (visible).
  if (!sErr::Is(cause, global::ErrDeadlineExceeded())) return cause;
  return sErr::Join(sErr::NewFmt("waiting for \"{}\" ({})", selector, cond), cause);
}
}  // namespace

sErr::Result<std::vector<std::string>> Page::WaitMatch(const Context& ctx, const std::string& selector,
                                                       const QueryOptions& opts) {
  const char* cond = CondName(opts.wait.value_or(WaitCond::Ready));
  for (;;) {
    if (ctx.Done()) return sErr::Fail(WaitTimeout(selector, cond, ctx.Err()));
    bool retry = false;
    auto r = MatchOnce(ctx, selector, opts, retry);
    if (r && !r->empty()) return r;
    if (!r && !retry) {
      // When time runs out during a command, the command's own error carries the deadline, so it
      // gets the same wording as a timeout noticed between attempts.
      if (ctx.Done()) return sErr::Fail(WaitTimeout(selector, cond, r.error()));
      return r;
    }
    if (ctx.Done()) return sErr::Fail(WaitTimeout(selector, cond, ctx.Err()));
    if (conn_.Closed()) return sErr::Fail("Protocol error (Runtime.evaluate): connection closed");
    // The in-page wait already paused; node-id polling and page changes need a pause here.
    if (!r || opts.by.value_or(By::Query) == By::NodeID) {
      if (!ctx.Sleep(kPollPause)) return sErr::Fail(WaitTimeout(selector, cond, ctx.Err()));
    }
  }
}

sErr::Status Page::WaitGone(const Context& ctx, const std::string& selector) {
  // Dumping the selector as JSON yields a quoted and escaped script string, so quotes inside a
  // selector such as a[b="c"] do not end the literal early. An element that was never there counts
  // as gone on the first check.
  auto expression = fmt::format("document.querySelector({}) === null", json(selector).dump());
  for (;;) {
    if (ctx.Done()) return sErr::Fail(WaitTimeout(selector, "gone", ctx.Err()));
    auto v = Evaluate(ctx, expression);
    if (v && v->is_boolean() && v->get<bool>()) return sErr::Ok();
    if (!v && !Transient(v.error())) {
      if (ctx.Done()) return sErr::Fail(WaitTimeout(selector, "gone", v.error()));
      return sErr::Fail(v.error());
    }
    if (conn_.Closed()) return sErr::Fail("Protocol error (Runtime.evaluate): connection closed");
    if (!ctx.Sleep(kPollPause)) return sErr::Fail(WaitTimeout(selector, "gone", ctx.Err()));
  }
}

sErr::Result<Node> Page::DescribeObject(const Context& ctx, const std::string& objectId) {
  // The browser hands out node ids only after the document was requested, so this must precede
  // DOM.requestNode.
  if (auto st = EnsureDocument(ctx); !st) return sErr::Fail(st.error());
  auto req = Call(ctx, "DOM.requestNode", {{"objectId", objectId}});
  if (!req) return sErr::Fail(req.error());
  Node n;
  n.NodeID = req->value("nodeId", std::int64_t{0});
  auto desc = Call(ctx, "DOM.describeNode", {{"objectId", objectId}});
  if (!desc) return sErr::Fail(desc.error());
  auto& d = (*desc)["node"];
  n.BackendNodeID = d.value("backendNodeId", std::int64_t{0});
  n.NodeName = d.value("nodeName", std::string());
  n.LocalName = d.value("localName", std::string());
  if (auto a = d.find("attributes"); a != d.end() && a->is_array()) {
    // Attributes arrive as one flat list of alternating names and values: ["id", "a", "class",
    // "b"] gives two entries. The i + 1 bound keeps a trailing name without a value from being
    // read past the end.
    for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
      if ((*a)[i].is_string() && (*a)[i + 1].is_string()) n.Attributes[(*a)[i].get<std::string>()] = (*a)[i + 1].get<std::string>();
    }
  }
  return n;
}

sErr::Status Page::EnsureDocument(const Context& ctx) {
  // The flag is cleared by the handler from Init when the document is replaced, so the request is
  // sent again for a new page but not for each node. Depth 0 asks for the root alone.
  if (documentRequested_.load()) return sErr::Ok();
  auto r = Call(ctx, "DOM.getDocument", {{"depth", 0}});
  if (!r) return sErr::Fail(r.error());
  documentRequested_ = true;
  return sErr::Ok();
}

sErr::Result<std::vector<Node>> Page::Nodes(const Context& ctx, const std::string& selector, const QueryOptions& opts) {
  auto objs = WaitMatch(ctx, selector, opts);
  if (!objs) return sErr::Fail(objs.error());
  std::vector<Node> nodes;
  // One failing description fails the whole call, so a caller never gets a partial list.
  for (auto& obj : *objs) {
    auto n = DescribeObject(ctx, obj);
    if (!n) return sErr::Fail(n.error());
    nodes.push_back(std::move(*n));
  }
  return nodes;
}

sErr::Status Page::ClickObject(const Context& ctx, const std::string& objectId, MouseOptions opts) {
  auto pt = CallOn(ctx, objectId, kCenterFn);
  if (!pt) return sErr::Fail(pt.error());
  double x = pt->value("x", 0.0), y = pt->value("y", 0.0);
  json base = {{"x", x}, {"y", y}, {"modifiers", opts.modifiers}};
  // The pointer moves to the target first, so hover handlers run before the press as they would
  // with a real mouse.
  auto move = base;
  move["type"] = "mouseMoved";
  if (auto r = Call(ctx, "Input.dispatchMouseEvent", move); !r) return sErr::Fail(r.error());
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    auto ev = base;
    ev["type"] = type;
    ev["button"] = "left";
    // This is the set of buttons held after the event: 1 for the left button while pressed, 0 once
    // it is released.
    ev["buttons"] = std::string(type) == "mousePressed" ? 1 : 0;
    ev["clickCount"] = opts.clickCount;
    if (auto r = Call(ctx, "Input.dispatchMouseEvent", ev); !r) return sErr::Fail(r.error());
  }
  return sErr::Ok();
}

sErr::Status Page::TypeText(const Context& ctx, const std::string& text, KeyOptions opts) {
  for (auto& [cp, utf8] : CodePoints(text)) {
    auto def = KeyFor(cp);
    if (!def) {
      // No key for it on a US keyboard (Chinese and the like): the text arrives as input.
      if (auto r = Call(ctx, "Input.insertText", {{"text", utf8}}); !r) return sErr::Fail(r.error());
      continue;
    }
    // With Ctrl, Alt or Meta held, the key is a shortcut and must not type its character, so the
    // text is left out and a raw key-down is sent. Shift alone does not suppress the text.
    bool textual = !def->text.empty() && (opts.modifiers & (ModCtrl | ModAlt | ModMeta)) == 0;
    json down = {{"type", textual ? "keyDown" : "rawKeyDown"}, {"key", def->key}, {"code", def->code},
                 {"windowsVirtualKeyCode", def->vk}, {"nativeVirtualKeyCode", def->vk}, {"modifiers", opts.modifiers}};
    if (textual) {
      down["text"] = def->text;
      down["unmodifiedText"] = def->text;
    }
    if (auto r = Call(ctx, "Input.dispatchKeyEvent", down); !r) return sErr::Fail(r.error());
    json up = {{"type", "keyUp"}, {"key", def->key}, {"code", def->code}, {"windowsVirtualKeyCode", def->vk},
               {"nativeVirtualKeyCode", def->vk}, {"modifiers", opts.modifiers}};
    if (auto r = Call(ctx, "Input.dispatchKeyEvent", up); !r) return sErr::Fail(r.error());
  }
  return sErr::Ok();
}

sErr::Result<std::string> Page::ScreenshotObject(const Context& ctx, const std::string& objectId) {
  auto rect = CallOn(ctx, objectId, kRectFn);
  if (!rect) return sErr::Fail(rect.error());
  // The clip is in document coordinates at scale 1, and captureBeyondViewport allows an element
  // larger than the window to be captured whole.
  json clip = {{"x", rect->value("x", 0.0)}, {"y", rect->value("y", 0.0)}, {"width", rect->value("w", 0.0)},
               {"height", rect->value("h", 0.0)}, {"scale", 1}};
  auto shot = Call(ctx, "Page.captureScreenshot", {{"format", "png"}, {"clip", clip}, {"captureBeyondViewport", true}});
  if (!shot) return sErr::Fail(shot.error());
  auto bytes = global::Base64Decode(shot->value("data", std::string()));
  if (!bytes) return sErr::Fail("screenshot data is not Base64");
  return *bytes;
}

}  // namespace vorelink::browser_driver
