#include "appWeb/core/HttpServer.h"

#include <limits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "appWeb/core/Ctx.h"
#include "appWeb/core/HttpMessage.h"
#include "appWeb/core/Router.h"
#include "logs/Logs.h"

namespace vorelink::appWeb {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

constexpr std::size_t kUntimedAnswerBytes = 64 << 10;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// One request on its way through the server, from its head to its answer; owned by its
// connection.
struct Exchange {
  Request req;
  Response res;
  std::optional<Ctx> ctx;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  unsigned version = 11;
  bool keepAlive = true;
};

bool IsHttpParseError(const ErrorCode& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

}  // namespace

class Connection;

struct HttpServer::Impl {
  Impl(const Router& r, const Site& s, HttpServerOptions o) : router(r), site(s), options(o) {}

  void Accept();
  void StopServing();

  const Router& router;
  const Site& site;
  HttpServerOptions options;
  std::chrono::milliseconds headerTimeout = kHeaderTimeout;

  // Guards the listener and the set of connections, which any serving thread may change.
  // Declared before the io_context: connections that its queue still holds when it is
  // destroyed take themselves out of this set.
  std::mutex liveMu;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> live;
  bool accepting = false;
  std::atomic<bool> stopping{false};

  asio::io_context io{static_cast<int>(kServingThreads)};
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};

  std::mutex mu;
  std::condition_variable served;
  bool serving = false;
  bool shutdownRequested = false;
};

// One client connection; runs on its own strand (one of its steps at a time, on any serving
// thread), kept alive by the operation it waits on.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
  ~Connection() {
    {
      std::lock_guard lock(server_.liveMu);
      server_.live.erase(this);
    }
    server_.Accept();  // a free place again when the limit held the listener back
  }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
  }
  auto Executor() { return stream_.get_executor(); }

  // Shutdown, on the connection's strand: a connection waiting for or reading a request is
  // closed; one whose handler runs finishes it and closes after the answer.
  void CloseIfIdle() {
    if (state_ == State::Handling || state_ == State::Writing) return;
    ErrorCode ec;
    stream_.socket().close(ec);
  }

 private:
  enum class State { Head, Body, Handling, Writing, Lingering };

  void ReadHead() {
    state_ = State::Head;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    // The declared length is judged after the guard has seen the head (see OnHead). Not
    // "none": this Beast compares a length with an empty limit as over it.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(server_.headerTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnHead(ec); });
  }

  void OnHead(ErrorCode ec) {
    if (ec == http::error::header_limit) return Refuse(431, "431 Request Header Fields Too Large");
    if (ec && IsHttpParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return Refuse(400, "400 Bad Request");
    }
    if (ec) return Close();  // the client left, or did not deliver its head in time
    const auto& head = parser_->get();
    if (head.target().size() > kMaxHeaderLineBytes) return Refuse(414, "414 URI Too Long");
    if (!head.target().starts_with('/') || head.method() == http::verb::unknown) return Refuse(400, "400 Bad Request");
    std::size_t count = 0;
    for (const auto& field : head) {
      if (++count > kMaxHeaderCount || field.name_string().size() + field.value().size() + 2 > kMaxHeaderLineBytes) {
        return Refuse(431, "431 Request Header Fields Too Large");
      }
    }
    // A WebSocket upgrade would leave here: the head is read, the stream is still ours.
    exchange_ = std::make_unique<Exchange>();
    auto& ex = *exchange_;
    ex.version = head.version();
    ex.keepAlive = head.keep_alive();
    ex.req.method = std::string(head.method_string());
    ex.req.target = std::string(head.target());
    ex.req.path = DecodePath(std::string_view(ex.req.target).substr(0, ex.req.target.find('?')));
    for (const auto& field : head) ex.req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    ErrorCode peerError;
    auto peer = stream_.socket().remote_endpoint(peerError);
    if (!peerError) ex.req.remoteAddr = peer.address().to_string();
    ex.ctx.emplace(ex.req, ex.res, server_.site);

    if (!server_.router.Admit(*ex.ctx)) return Answer();
    if (parser_->is_done()) return Handle();
    if (auto length = parser_->content_length(); length && *length > server_.options.maxBodyBytes) {
      return TooLarge();
    }
    parser_->body_limit(server_.options.maxBodyBytes);  // a chunked body is counted as it comes
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      state_ = State::Writing;
      stream_.expires_after(kTransferTimeout);
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](ErrorCode writeError, std::size_t) {
                          if (writeError) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    state_ = State::Body;
    stream_.expires_after(kTransferTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnBody(ec); });
  }

  void OnBody(ErrorCode ec) {
    if (ec == http::error::body_limit) return TooLarge();
    if (ec && IsHttpParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return Refuse(400, "400 Bad Request");
    }
    if (ec) return Close();
    auto& ex = *exchange_;
    ex.req.body = std::move(parser_->get().body());
    if (ex.req.IsMultipartForm() && !ParseMultipartForm(ex.req.Header("Content-Type"), ex.req.body, ex.req.files)) {
      ex.ctx->Text("400 Bad Request", 400);
      return Answer();
    }
    ex.ctx->ParseForm();
    Handle();
  }

  void TooLarge() {
    exchange_->ctx->Text("413 Request Entity Too Large", 413);
    Answer();
  }

  // The handler runs right here and may block this serving thread for as long as it
  // takes; the other serving threads go on with the other connections.
  void Handle() {
    state_ = State::Handling;
    server_.router.Handle(*exchange_->ctx);
    Answer();
  }

  void Answer() {
    auto& ex = *exchange_;
    server_.router.LogRequest(*ex.ctx, ex.start);
    // A body left unread would be taken for the next request: such a connection closes.
    bool bodyLeft = !parser_->is_done();
    bool keepAlive = ex.keepAlive && !bodyLeft && !server_.stopping;
    answer_ = {};
    answer_.version(ex.version);
    answer_.result(static_cast<unsigned>(ex.res.status));
    for (auto& [name, value] : ex.res.headers) {
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
          beast::iequals(name, "Connection")) {
        continue;
      }
      answer_.insert(name, value);
    }
    int status = ex.res.status;
    if (status >= 200 && status != 204 && status != 304) {
      answer_.content_length(ex.res.body.size());
      if (ex.req.method != "HEAD") answer_.body() = std::move(ex.res.body);
    }
    answer_.keep_alive(keepAlive);
    exchange_.reset();
    Write(keepAlive ? After::KeepAlive : bodyLeft ? After::Linger : After::Close);
  }

  // Answers a request that cannot be served from its head alone and closes the connection.
  void Refuse(int status, std::string_view text) {
    exchange_.reset();
    answer_ = {};
    answer_.version(11);
    answer_.result(static_cast<unsigned>(status));
    answer_.set(http::field::content_type, "text/plain; charset=utf-8");
    answer_.body() = std::string(text);
    answer_.prepare_payload();
    answer_.keep_alive(false);
    Write(After::Linger);
  }

  enum class After { KeepAlive, Close, Linger };

  void Write(After after) {
    state_ = State::Writing;
    // A small answer goes into the socket's buffer at once; a timer for it would only cost
    // (arming and cancelling one is a good part of a small request's work).
    if (answer_.body().size() < kUntimedAnswerBytes) {
      stream_.expires_never();
    } else {
      stream_.expires_after(kTransferTimeout);
    }
    http::async_write(stream_, answer_, [self = shared_from_this(), after](ErrorCode ec, std::size_t) {
      self->answer_ = {};
      if (ec) return self->Close();
      switch (after) {
        case After::KeepAlive:
          if (self->server_.stopping) return self->Close();
          return self->ReadHead();
        case After::Close:
          return self->Close();
        case After::Linger:
          return self->Linger();
      }
    });
  }

  // Closing at once while the client still sends would reset the connection, and the
  // client could lose the answer before reading it. So the sending side closes first and
  // what still comes in is read and dropped, for a bounded time.
  void Linger() {
    state_ = State::Lingering;
    ErrorCode ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    buffer_.clear();
    stream_.expires_after(kTransferTimeout);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(buffer_.prepare(16 << 10), [self = shared_from_this()](ErrorCode ec, std::size_t) {
      if (ec) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    ErrorCode ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  // Bounded: a head never grows past the parser's limit and a body is taken in pieces.
  beast::flat_buffer buffer_{kMaxHeadBytes + (64 << 10)};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<Exchange> exchange_;
  http::response<http::string_body> answer_;
  State state_ = State::Head;
};

void HttpServer::Impl::Accept() {
  std::lock_guard lock(liveMu);
  if (stopping || accepting || !acceptor.is_open() || live.size() >= kMaxConnections) return;
  accepting = true;
  // Each connection on a strand of its own: its steps never overlap, whichever serving
  // thread runs them.
  acceptor.async_accept(asio::make_strand(io), [this](ErrorCode ec, tcp::socket socket) {
    {
      std::lock_guard lock(liveMu);
      accepting = false;
    }
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      acceptRetry.expires_after(std::chrono::milliseconds(100));
      acceptRetry.async_wait([this](ErrorCode waitError) {
        if (!waitError) Accept();
      });
      return;
    }
    ErrorCode optionError;
    // Head and body leave in separate writes; without this each answer waits for the
    // peer's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), optionError);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    {
      std::lock_guard lock(liveMu);
      live.emplace(connection.get(), connection);
    }
    connection->Start();
    Accept();
  });
}

void HttpServer::Impl::StopServing() {
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(liveMu);
    stopping = true;
    ErrorCode ec;
    acceptor.close(ec);
    acceptRetry.cancel();
    for (auto& [_, weak] : live) {
      if (auto connection = weak.lock()) connections.push_back(std::move(connection));
    }
  }
  for (auto& connection : connections) {
    asio::post(connection->Executor(), [connection] { connection->CloseIfIdle(); });
  }
}

HttpServer::HttpServer(const Router& router, const Site& site, HttpServerOptions options)
    : impl_(std::make_unique<Impl>(router, site, options)) {}

HttpServer::~HttpServer() {
  Shutdown(global::Clock::now());
  {
    std::unique_lock lock(impl_->mu);
    impl_->served.wait(lock, [this] { return !impl_->serving; });
  }
  // Serving has ended: connections that the queue still holds may go without the listener
  // starting again.
  impl_->stopping = true;
}

sErr::Result<int> HttpServer::Listen(const std::string& host, int port) {
  ErrorCode ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return sErr::Fail(sErr::NewFmt("listen tcp {}:{}: {}", host, port, ec.message()));
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
  // Plain SO_REUSEADDR (a restart may bind while old connections linger). Never on
  // Windows, where it would let a second program take the port from this one.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ErrorCode closeError;
    acceptor.close(closeError);
    if (ec == asio::error::address_in_use) {
      return sErr::Fail(sErr::NewFmt("listen tcp {}:{}: bind: address already in use", host, port));
    }
    return sErr::Fail(sErr::NewFmt("listen tcp {}:{}: {}", host, port, ec.message()));
  }
  return static_cast<int>(acceptor.local_endpoint().port());
}

void HttpServer::Serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shutdownRequested) return;
    impl_->serving = true;
  }
  asio::post(impl_->io, [impl = impl_.get()] { impl->Accept(); });
  auto run = [impl = impl_.get()] {
    while (true) {
      try {
        impl->io.run();
        return;
      } catch (const std::exception& e) {
        // Only the connection at fault is lost (its owner went with the unwound
        // handler); the others go on.
        logs::PrintErr("web server:", e.what());
      }
    }
  };
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < kServingThreads; ++i) others.emplace_back(run);
  run();
  for (auto& thread : others) thread.join();
  std::lock_guard lock(impl_->mu);
  impl_->serving = false;
  impl_->served.notify_all();
}

void HttpServer::Shutdown(global::Clock::time_point deadline) {
  std::unique_lock lock(impl_->mu);
  bool first = !impl_->shutdownRequested;
  impl_->shutdownRequested = true;
  if (!impl_->serving) return;
  if (first) asio::post(impl_->io, [impl = impl_.get()] { impl->StopServing(); });
  // Past the deadline the serving threads stop taking work; one still in a handler ends
  // with it, not waited for here.
  if (!impl_->served.wait_until(lock, deadline, [this] { return !impl_->serving; })) impl_->io.stop();
}

void HttpServer::SetHeaderTimeoutForTests(std::chrono::milliseconds timeout) { impl_->headerTimeout = timeout; }

}  // namespace vorelink::appWeb
