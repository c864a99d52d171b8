#pragma once
// Puts the router behind a cpp-httplib server. Requests that carry a body reach the router
// before the body is read, so that the guard refuses a cross-site request without taking
// its body into memory; an admitted body is read with a size limit.
#include <cstddef>

namespace httplib {
class Server;
}  // namespace httplib

namespace vorelink::appWeb {

class Router;
class Site;

// Largest request body the console takes: its forms and task lists are text, far below
// this, and videos and covers are named by path, never uploaded.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;

// `router` and `site` must outlive the server.
void MountRouter(httplib::Server& server, const Router& router, const Site& site,
                 std::size_t maxBodyBytes = kMaxBodyBytes);

}  // namespace vorelink::appWeb
