#include "browser_driver/Actions.h"

#include "browser_driver/Page.h"

namespace vorelink::browser_driver::act {

using global::Context;
using nlohmann::json;
using sErr::Fail;
using sErr::Ok;
using sErr::Status;

namespace {
Action Wait(std::string selector, QueryOptions opts, WaitCond cond) {
  opts.wait = cond;
  return [selector = std::move(selector), opts](Page& page, const Context& ctx) -> Status {
    auto r = page.WaitMatch(ctx, selector, opts);
    return r ? Ok() : Fail(r.error());
  };
}

Action CallOnFirst(std::string selector, QueryOptions opts, std::string fn, json args, std::string* dest) {
  return [=](Page& page, const Context& ctx) -> Status {
    auto objs = page.WaitMatch(ctx, selector, opts);
    if (!objs) return Fail(objs.error());
    auto v = page.CallOn(ctx, objs->front(), fn, args);
    if (!v) return Fail(v.error());
    if (dest) *dest = v->is_string() ? v->get<std::string>() : std::string();
    return Ok();
  };
}
}  // namespace

Action WaitReady(std::string selector, QueryOptions opts) { return Wait(std::move(selector), opts, WaitCond::Ready); }
Action WaitVisible(std::string selector, QueryOptions opts) { return Wait(std::move(selector), opts, WaitCond::Visible); }
Action WaitNotVisible(std::string selector, QueryOptions opts) {
  return Wait(std::move(selector), opts, WaitCond::NotVisible);
}
Action WaitEnabled(std::string selector, QueryOptions opts) { return Wait(std::move(selector), opts, WaitCond::Enabled); }

Action Click(std::string selector, QueryOptions opts) {
  if (!opts.wait) opts.wait = WaitCond::Visible;
  return [selector = std::move(selector), opts](Page& page, const Context& ctx) -> Status {
    auto objs = page.WaitMatch(ctx, selector, opts);
    if (!objs) return Fail(objs.error());
    return page.ClickObject(ctx, objs->front());
  };
}

Action ScrollIntoView(std::string selector, QueryOptions opts) {
  return CallOnFirst(std::move(selector), opts,
                     "function() { const el = this.nodeType === 1 ? this : this.parentElement;"
                     " if (el.scrollIntoViewIfNeeded) el.scrollIntoViewIfNeeded(true);"
                     " else el.scrollIntoView({block: 'center'}); }",
                     json::array(), nullptr);
}

Action Focus(std::string selector, QueryOptions opts) {
  return CallOnFirst(std::move(selector), opts, "function() { this.focus(); }", json::array(), nullptr);
}

Action SendKeys(std::string selector, std::string text, QueryOptions opts) {
  if (!opts.wait) opts.wait = WaitCond::Visible;
  return [selector = std::move(selector), text = std::move(text), opts](Page& page, const Context& ctx) -> Status {
    auto objs = page.WaitMatch(ctx, selector, opts);
    if (!objs) return Fail(objs.error());
    if (auto r = page.CallOn(ctx, objs->front(), "function() { this.focus(); }"); !r) return Fail(r.error());
    return page.TypeText(ctx, text);
  };
}

Action KeyEvent(std::string keys, KeyOptions opts) {
  return [keys = std::move(keys), opts](Page& page, const Context& ctx) { return page.TypeText(ctx, keys, opts); };
}

Action SetUploadFiles(std::string selector, std::vector<std::string> files, QueryOptions opts) {
  return [selector = std::move(selector), files = std::move(files), opts](Page& page, const Context& ctx) -> Status {
    auto objs = page.WaitMatch(ctx, selector, opts);
    if (!objs) return Fail(objs.error());
    auto r = page.Call(ctx, "DOM.setFileInputFiles", {{"files", files}, {"objectId", objs->front()}});
    return r ? Ok() : Fail(r.error());
  };
}

Action Navigate(std::string url) {
  return [url = std::move(url)](Page& page, const Context& ctx) -> Status {
    if (url.empty()) return Fail("url is required");
    return page.Navigate(ctx, url);
  };
}

Action Evaluate(std::string expression, json* dest, EvalOptions opts) {
  return [expression = std::move(expression), dest, opts](Page& page, const Context& ctx) -> Status {
    auto v = page.Evaluate(ctx, expression, opts);
    if (!v) return Fail(v.error());
    if (dest) *dest = std::move(*v);
    return Ok();
  };
}

Action Text(std::string selector, std::string* dest, QueryOptions opts) {
  if (!opts.wait) opts.wait = WaitCond::Visible;
  return CallOnFirst(std::move(selector), opts,
                     "function() { return this.nodeType === 1 ? this.innerText : this.textContent; }", json::array(),
                     dest);
}

Action Attribute(std::string selector, std::string name, std::string* dest, QueryOptions opts) {
  return CallOnFirst(std::move(selector), opts, "function(n) { return this.getAttribute(n); }",
                     json::array({std::move(name)}), dest);
}

Action Value(std::string selector, std::string* dest, QueryOptions opts) {
  return CallOnFirst(std::move(selector), opts, "function() { return this.value; }", json::array(), dest);
}

Action Nodes(std::string selector, std::vector<Node>* dest, QueryOptions opts) {
  return [selector = std::move(selector), dest, opts](Page& page, const Context& ctx) -> Status {
    auto nodes = page.Nodes(ctx, selector, opts);
    if (!nodes) return Fail(nodes.error());
    if (dest) *dest = std::move(*nodes);
    return Ok();
  };
}

Action WaitNotPresent(std::string selector) {
  return [selector = std::move(selector)](Page& page, const Context& ctx) { return page.WaitGone(ctx, selector); };
}

Action IfShows(std::string selector, std::chrono::milliseconds within, Tasks then, WaitCond cond) {
  return [=](Page& page, const Context& ctx) -> Status {
    auto probe = ctx.WithTimeout(within);
    QueryOptions opts;
    opts.wait = cond;
    auto found = page.WaitMatch(probe, selector, opts);
    bool probeEnded = probe.Done();
    probe.Cancel();
    if (!found) {
      if (ctx.Done()) return Fail(ctx.Err());
      if (probeEnded) return Ok();
      return Fail(found.error());
    }
    for (const auto& step : then) {
      if (auto st = step(page, ctx); !st) return st;
    }
    return Ok();
  };
}

Action Do(std::function<void()> fn) {
  return [fn = std::move(fn)](Page&, const Context&) -> Status {
    fn();
    return Ok();
  };
}

Action Sleep(std::chrono::milliseconds d) {
  return [d](Page&, const Context& ctx) -> Status {
    if (!ctx.Sleep(d)) return Fail(ctx.Err());
    return Ok();
  };
}

Action ClickXPath(std::string xpath) {
  return [xpath = std::move(xpath)](Page& page, const Context& ctx) -> Status {
    // The expression goes in as a string literal; the in-page lookup waits like selectors do.
    auto expr = fmt::format(
        "document.evaluate({}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue",
        json(xpath).dump());
    for (;;) {
      auto r = page.Call(ctx, "Runtime.evaluate", {{"expression", expr}, {"returnByValue", false}});
      if (!r) return Fail(r.error());
      if (r->contains("exceptionDetails")) return Fail(sErr::NewFmt("invalid XPath {}", xpath));
      auto& result = (*r)["result"];
      if (result.contains("objectId")) return page.ClickObject(ctx, result["objectId"].get<std::string>());
      if (!ctx.Sleep(std::chrono::milliseconds(50))) return Fail(ctx.Err());
    }
  };
}

Action ClickNth(std::string selector, std::size_t index) {
  return [selector = std::move(selector), index](Page& page, const Context& ctx) -> Status {
    auto expr = fmt::format("document.querySelectorAll({})[{}] || null", json(selector).dump(), index);
    for (;;) {
      auto r = page.Call(ctx, "Runtime.evaluate", {{"expression", expr}, {"returnByValue", false}});
      if (!r) return Fail(r.error());
      if (r->contains("exceptionDetails")) return Fail(sErr::NewFmt("invalid selector {}", selector));
      auto& result = (*r)["result"];
      if (result.contains("objectId")) return page.ClickObject(ctx, result["objectId"].get<std::string>());
      if (!ctx.Sleep(std::chrono::milliseconds(50))) {
        return Fail(sErr::Join(sErr::NewFmt("waiting for \"{}\" [{}]", selector, index), ctx.Err()));
      }
    }
  };
}

}  // namespace vorelink::browser_driver::act
