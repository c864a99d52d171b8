#pragma once
// One local forwarding HTTP proxy: listens on 127.0.0.1:<localPort>, relays absolute-form
// requests and CONNECT tunnels through one upstream proxy and adds the upstream's
// credentials on the way.
//
// The server owns an Asio io_context that runs on the thread calling ListenAndServe;
// every connection lives on that thread, so connection state needs no locks. Shutdown is
// the only member meant for other threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sErr/SErr.h"

namespace vorelink::proxy_forward {

enum class UpstreamKind : std::uint8_t { Http = 1, Socks5 = 2 };

struct ForwardOptions {
  std::string upstreamHost;
  int upstreamPort = 0;
  UpstreamKind kind = UpstreamKind::Http;
  // Sent to the upstream when not empty (Basic for HTTP, RFC 1929 for SOCKS5).
  std::string username;
  std::string password;
  int localPort = 0;  // 0 picks a free port (tests)

  // A client must deliver a whole request head within this time, so that a slow client
  // holds only its own connection.
  std::chrono::milliseconds headerTimeout{30'000};
  // An idle keep-alive connection is closed after this time.
  std::chrono::milliseconds idleTimeout{90'000};
  std::chrono::milliseconds connectTimeout{15'000};
  // Once a request is sent, the upstream must answer with a whole response head within
  // this time; otherwise the client gets 504 and the upstream connection is dropped.
  std::chrono::milliseconds responseHeadTimeout{60'000};
  // A tunnel (CONNECT, or an upgraded connection) that carries no byte either way for
  // this long is closed.
  std::chrono::milliseconds tunnelIdleTimeout{300'000};
  // Connections beyond this many at a time are answered 503 and closed at once, so that a
  // runaway client cannot take all of the process's descriptors.
  std::size_t maxConnections = 512;
  // Requests still running this long after Shutdown are cut off.
  std::chrono::milliseconds shutdownGrace{5'000};
};

// "http: Server closed": what ListenAndServe ends with after Shutdown.
const sErr::SErr& ErrServerClosed();

class ForwardServer {
 public:
  explicit ForwardServer(ForwardOptions options);
  ~ForwardServer();
  ForwardServer(const ForwardServer&) = delete;
  ForwardServer& operator=(const ForwardServer&) = delete;

  // "127.0.0.1:<port>"; the bound port once listening when localPort was 0.
  std::string Addr() const;
  int Port() const;

  // Binds and serves until Shutdown; always ends with an error: the bind failure, or
  // ErrServerClosed. Blocks the calling thread. A second call fails at once. `onEnd` gets
  // that error before Shutdown returns, so whatever it records is in place when the
  // stopping caller goes on (a restart then never sees the old server's last word).
  sErr::Status ListenAndServe(const std::function<void(const sErr::SErr&)>& onEnd = {});
  // True once the listener is bound (tests wait on it).
  bool WaitListening(std::chrono::milliseconds timeout) const;

  // Stops listening, closes idle connections and tunnels, lets requests in progress
  // finish within shutdownGrace, and returns when serving has ended. Safe from any
  // thread except the serving one, and safe to call more than once.
  sErr::Status Shutdown();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorelink::proxy_forward
