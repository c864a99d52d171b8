#pragma once
// The console's HTTP/1.1 server: puts a Router behind a listening socket.
//
// A small fixed set of serving threads runs the network and the handlers alike: each
// connection lives on a strand (one step at a time), reads a request's head, lets the
// router's guard look at it, reads the body only for an admitted request, and runs the
// handler in place. Handlers block on the database and on browsers; while one blocks, the
// other threads serve the other connections, and no request crosses threads on its way.
// Bad input is answered and bounded: a malformed head gets 400, an oversized head 431 (a
// target over 8 KiB, 414), a body over the limit 413 before it is read, and a client that
// does not deliver its head in time loses its connection.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "global/Context.h"
#include "sErr/SErr.h"

namespace vorelink::appWeb {

class Router;
class Site;

// Largest request body the console takes: its forms and task lists are text, far below
// this, and videos and covers are named by path, never uploaded.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;
// A request line or one header line longer than this is refused; so is a head with more
// header lines than kMaxHeaderCount, or larger than kMaxHeadBytes in all.
inline constexpr std::size_t kMaxHeaderLineBytes = std::size_t{8} << 10;
inline constexpr std::size_t kMaxHeaderCount = 100;
inline constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;
// A client must deliver a whole request head within this time (waiting for the next
// request on a kept-alive connection included), so a slow client holds only its own
// connection and not for long.
inline constexpr std::chrono::seconds kHeaderTimeout{10};
// A body, or an answer being written, that makes no progress for this long is dropped.
inline constexpr std::chrono::seconds kTransferTimeout{60};
// Connections beyond this many wait in the listen queue until one ends.
inline constexpr std::size_t kMaxConnections = 128;
// Threads that serve connections and run handlers: as many handlers can block at once.
inline constexpr std::size_t kServingThreads = 16;

struct HttpServerOptions {
  std::size_t maxBodyBytes = kMaxBodyBytes;
};

class HttpServer {
 public:
  // `router` and `site` must outlive the server.
  HttpServer(const Router& router, const Site& site, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (port 0 picks a free one) without SO_REUSEPORT, so a second program
  // on the same port fails here; the answer is the port bound.
  sErr::Result<int> Listen(const std::string& host, int port);
  // Serves on the calling thread and kServingThreads - 1 more until Shutdown; Listen must
  // have succeeded. Returns at once when Shutdown came first.
  void Serve();
  // Stops accepting, closes idle connections, lets the requests being served finish and
  // their answers go out until `deadline`, and returns when serving has ended or the
  // deadline has passed (requests still running then are not waited for; Serve returns
  // once they end). Safe from any thread, more than once. The destructor waits for Serve.
  void Shutdown(global::Clock::time_point deadline);

  // Tests only, before Serve: shortens the head timeout (a slow client test need not wait
  // 10 s).
  void SetHeaderTimeoutForTests(std::chrono::milliseconds timeout);

  struct Impl;  // the server's own unit; named here for its connections

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorelink::appWeb
