#pragma once
// The route table and the chain every request goes through:
// request guard and CORS (before routing) → recovery (a throwing handler answers 500 and
// the server goes on) → request log line → static files or the route's middleware and
// handler → the unknown-address rules.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "appWeb/core/Ctx.h"

namespace vorelink::appWeb {

using Handler = std::function<void(Ctx&)>;
// Returns false when it answered the request itself and the chain must stop.
using Middleware = std::function<bool(Ctx&)>;

struct Route {
  std::string method;
  std::string path;
  std::string name;  // menu/permission name; empty for routes outside the menu
  Handler handler;
  std::vector<Middleware> middlewares;
  // A GET that changes state or starts work: the console's own pages call it, but another
  // site's link, image or navigation must not.
  bool sameSiteOnly = false;
};

class Router;

// Routes sharing a path prefix and middleware.
class Group {
 public:
  Group(Router& router, std::string prefix, std::vector<Middleware> middlewares = {})
      : router_(router), prefix_(std::move(prefix)), middlewares_(std::move(middlewares)) {}
  Group& Get(const std::string& path, Handler handler, const std::string& name = "");
  Group& Post(const std::string& path, Handler handler, const std::string& name = "");
  // A GET that acts (logs out, syncs, opens a browser, writes a file): refused when the
  // request comes from another site, even as a top-level navigation.
  Group& GetAction(const std::string& path, Handler handler, const std::string& name = "");

 private:
  Router& router_;
  std::string prefix_;
  std::vector<Middleware> middlewares_;
};

struct RouterOptions {
  int port = 0;            // the console's own port: origins on it are the console itself
  bool logDecisions = false;  // development: log CORS and guard decisions
  bool logRequests = true;
};

class Router {
 public:
  void Add(Route route);
  const std::vector<Route>& Routes() const { return routes_; }
  void SetOptions(RouterOptions options) { options_ = options; }
  const RouterOptions& Options() const { return options_; }

  // The chain in the pieces the server calls around reading the body, so that a refused
  // request never has its body read. Admit is the guard and CORS, on the headers alone;
  // false when it answered the request itself.
  bool Admit(Ctx& ctx) const;
  // Recovery around the static files or the route and its middleware, then the
  // unknown-address rules.
  void Handle(Ctx& ctx) const;
  // The request log line, once the answer is known.
  void LogRequest(const Ctx& ctx, std::chrono::steady_clock::time_point start) const;

 private:
  void Dispatch(Ctx& ctx) const;
  void ServeStatic(Ctx& ctx) const;
  void NotFound(Ctx& ctx) const;
  bool FromAnotherSite(const Ctx& ctx) const;
  bool IsOwnOrigin(std::string_view origin) const;

  std::vector<Route> routes_;
  RouterOptions options_;
};

// True for "localhost", "127.0.0.1" and "[::1]" hosts (any port).
bool IsLoopbackHost(std::string_view hostWithPort);

}  // namespace vorelink::appWeb
