/*
 * Decides whether a request may drive the console and then finds what answers it. Groups fill the
 * route table by joining prefix and path and copying their middleware into each route; the methods
 * that serve requests are const and only read it. Admit judges the headers first; Handle then runs
 * Dispatch, which tries static files, the routes in registration order and last the
 * unknown-address answer. IsOwnOrigin compares with options_.port, so SetOptions has to run before
 * requests are judged.
 */
#include "appWeb/core/Router.h"

#include <chrono>

#include "appWeb/core/Site.h"
#include "logs/Logs.h"

namespace vorelink::appWeb {

namespace {

// Drops the port: "localhost:8080" gives "localhost". An IPv6 host has colons of its own, so
// "[::1]:8080" is cut after the bracket and gives "[::1]"; without a closing bracket the whole
// text stays.
std::string HostOnly(std::string_view hostWithPort) {
  if (hostWithPort.starts_with("[")) {
    size_t close = hostWithPort.find(']');
    return std::string(hostWithPort.substr(0, close == std::string_view::npos ? hostWithPort.size() : close + 1));
  }
  return std::string(hostWithPort.substr(0, hostWithPort.find(':')));
}

bool IsSafeMethod(const std::string& method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

// "scheme://host[:port]" of an address; the whole text when it has no path.
std::string_view OriginOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  size_t slash = url.find_first_of("/?#", scheme + 3);
  return slash == std::string_view::npos ? url : url.substr(0, slash);
}

}  // namespace

// Compares the complete name after lowering its case, so "LOCALHOST:80" passes and a longer name
// that merely starts with "localhost" does not.
bool IsLoopbackHost(std::string_view hostWithPort) {
  auto host = HostOnly(hostWithPort);
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

Group& Group::Get(const std::string& path, Handler handler, const std::string& name) {
  // The route gets its own copy of the middleware, so a Group can be a temporary that ends with
  // the registration statement.
  router_.Add(Route{"GET", prefix_ + path, name, std::move(handler), middlewares_});
  return *this;
}

Group& Group::GetAction(const std::string& path, Handler handler, const std::string& name) {
  Route route{"GET", prefix_ + path, name, std::move(handler), middlewares_};
  route.sameSiteOnly = true;
  router_.Add(std::move(route));
  return *this;
}

Group& Group::Post(const std::string& path, Handler handler, const std::string& name) {
  router_.Add(Route{"POST", prefix_ + path, name, std::move(handler), middlewares_});
  return *this;
}

void Router::Add(Route route) {
  // Paths are stored without a trailing slash because Dispatch strips one from the request too;
  // "/" itself is kept.
  if (route.path.size() > 1 && route.path.ends_with('/')) route.path.pop_back();
  routes_.push_back(std::move(route));
}

// The console acts with the user's cloud login for whoever reaches it, so only the
// console's own pages may drive it: requests naming a foreign host (DNS rebinding) and
// requests that other sites' pages make (cross-site fetches, form posts, images) are
// refused. A top-level navigation from elsewhere (a bookmark, a link) still opens a page.
bool Router::IsOwnOrigin(std::string_view origin) const {
  if (!origin.starts_with("http://")) return false;
  origin.remove_prefix(7);
  // What follows the host must be exactly ":" and the console's port. With port 8080,
  // "localhost:8080" leaves ":8080" and passes, while "localhost" leaves nothing and fails.
  auto hostPart = HostOnly(origin);
  return IsLoopbackHost(origin) && origin.substr(hostPart.size()) == ":" + std::to_string(options_.port);
}

// For GET routes that act. Fetch Metadata tells the most; Origin and Referer cover browsers
// that send no metadata, and a Referer from the console itself vouches for a navigation
// between its two loopback names (localhost and 127.0.0.1 are different sites).
bool Router::FromAnotherSite(const Ctx& ctx) const {
  std::string origin = ctx.Header("Origin");
  std::string referer = ctx.Header("Referer");
  if (!origin.empty() && !IsOwnOrigin(origin)) return true;  // "null" included
  if (!referer.empty() && !IsOwnOrigin(OriginOf(referer))) return true;
  std::string fetchSite = ctx.Header("Sec-Fetch-Site");
  // An Origin or Referer still present here has passed the checks above, so either one outweighs
  // the metadata. Only a request with neither is judged by Sec-Fetch-Site alone.
  if (fetchSite == "cross-site" || fetchSite == "same-site") return origin.empty() && referer.empty();
  return false;
}

bool Router::Admit(Ctx& ctx) const {
  auto refuse = [&](std::string_view why) {
    if (options_.logDecisions) logs::PrintlnWarning("guard: refused", ctx.Method(), ctx.Path(), why);
    ctx.Text("403 Forbidden: cross-site request refused", 403);
    return false;
  };
  // A request without a Host header goes on to the other checks.
  std::string host = ctx.Header("Host");
  if (!host.empty() && !IsLoopbackHost(host)) return refuse("host " + host);

  std::string origin = ctx.Header("Origin");
  bool ownOrigin = !origin.empty() && IsOwnOrigin(origin);
  std::string fetchSite = ctx.Header("Sec-Fetch-Site");
  // "same-site" counts as foreign too, because a site ignores the port: another local server on
  // this host would be same-site.
  bool foreignSite = fetchSite == "cross-site" || fetchSite == "same-site";
  bool navigation = ctx.Header("Sec-Fetch-Mode") == "navigate" && ctx.Header("Sec-Fetch-Dest") == "document";

  // A preflight ends here either way: 403, or 204 with the CORS headers. False tells the caller
  // that the answer is complete, not that it was refused.
  if (ctx.Method() == "OPTIONS") {
    if (!ownOrigin) return refuse("preflight from " + origin);
    ctx.Res().SetHeader("Access-Control-Allow-Origin", origin);
    ctx.Res().SetHeader("Access-Control-Allow-Credentials", "true");
    ctx.Res().SetHeader("Access-Control-Allow-Methods", "GET, POST, HEAD");
    ctx.Res().SetHeader("Access-Control-Allow-Headers", "Origin, Content-Type, X-Requested-With");
    ctx.Res().SetHeader("Vary", "Origin");
    ctx.Status(204);
    return false;
  }
  if (!IsSafeMethod(ctx.Method())) {
    // For methods that change state Origin decides when it is sent, so a post between the
    // console's two loopback names passes although its metadata says cross-site. The metadata
    // counts only without an Origin.
    if (!origin.empty() && !ownOrigin) return refuse("origin " + origin);
    if (origin.empty() && foreignSite) return refuse("fetch site " + fetchSite);
  } else if (foreignSite && !ownOrigin && !navigation) {
    return refuse("fetch site " + fetchSite);
  }
  if (ownOrigin) {
    // The exact origin is echoed because browsers reject "*" together with credentials; Vary keeps
    // a cache from reusing the answer for another origin.
    ctx.Res().SetHeader("Access-Control-Allow-Origin", origin);
    ctx.Res().SetHeader("Access-Control-Allow-Credentials", "true");
    ctx.Res().SetHeader("Vary", "Origin");
    if (options_.logDecisions) logs::PrintlnInfo("cors: allowed origin", origin);
  }
  return true;
}

void Router::Handle(Ctx& ctx) const {
  try {
    Dispatch(ctx);
  } catch (const std::exception& e) {
    logs::PrintErr("[Recovery] panic recovered:", ctx.Method(), ctx.Path(), e.what());
    logs::Error("panic recovered: " + ctx.Method() + " " + ctx.Path() + ": " + e.what());
    // A handler may have set a redirect before it threw, and the 500 must not carry it.
    ctx.Res().headers.erase("Location");
    ctx.Text("500 Internal Server Error", 500);
  } catch (...) {
    logs::PrintErr("[Recovery] panic recovered:", ctx.Method(), ctx.Path());
    ctx.Res().headers.erase("Location");
    ctx.Text("500 Internal Server Error", 500);
  }
}

void Router::LogRequest(const Ctx& ctx, std::chrono::steady_clock::time_point start) const {
  if (!options_.logRequests) return;
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  logs::PrintlnInfo(fmt::format("[WEB] {:3d} | {:>9}µs | {:>15} | {:<6} {}", ctx.StatusCode(), micros.count(),
                                ctx.ClientIP(), ctx.Method(), ctx.Path()));
}

void Router::Dispatch(Ctx& ctx) const {
  // HEAD is matched against the GET routes and runs the same handler.
  const std::string& method = ctx.Method() == "HEAD" ? std::string("GET") : ctx.Method();
  // Static files are answered before the table is searched, so no route middleware, and with it no
  // login check, applies to them.
  if (ctx.Path().starts_with("/static/") && method == "GET") {
    ServeStatic(ctx);
    return;
  }
  std::string_view path = ctx.Path();
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // The first match wins, so a second route with the same method and path would not be reached.
  for (const auto& route : routes_) {
    if (route.method != method || route.path != path) continue;
    // Checked before the middleware, so a refused action does not even look up the user.
    if (route.sameSiteOnly && FromAnotherSite(ctx)) {
      if (options_.logDecisions) logs::PrintlnWarning("guard: refused", ctx.Method(), ctx.Path(), "action from another site");
      ctx.Text("403 Forbidden: cross-site request refused", 403);
      return;
    }
    for (const auto& middleware : route.middlewares) {
      if (!middleware(ctx)) return;
    }
    route.handler(ctx);
    // A handler that wrote nothing still gives a complete 200 answer.
    if (!ctx.Answered()) ctx.Status(200);
    return;
  }
  NotFound(ctx);
}

void Router::ServeStatic(Ctx& ctx) const {
  auto asset = ctx.GetSite().Static(std::string_view(ctx.Path()).substr(std::string_view("/static/").size()));
  if (!asset) {
    ctx.Text("404 page not found", 404);
    return;
  }
  // Files from disk must be revalidated so that edits show; built-in ones may be reused for an
  // hour.
  ctx.Res().SetHeader("Cache-Control", ctx.GetSite().FromDisk() ? "no-cache" : "public, max-age=3600");
  ctx.Res().status = 200;
  ctx.Res().SetContent(std::move(asset->data), std::move(asset->contentType));
}

void Router::NotFound(Ctx& ctx) const {
  if (IsAjax(ctx)) {
    ctx.Text("404 page not found", 404);
    return;
  }
  ctx.Redirect("/err?Msg=" + QueryEscape("页面未找到"));
}

}  // namespace vorelink::appWeb
