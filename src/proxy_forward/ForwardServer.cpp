#include "proxy_forward/ForwardServer.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "proxy_forward/HttpHead.h"

namespace vorelink::proxy_forward {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
template <typename T>
using awaitable = asio::awaitable<T>;

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxLine = 8 * 1024;
constexpr std::size_t kReadChunk = 4 * 1024;
constexpr std::size_t kCopyBuffer = 32 * 1024;
constexpr std::size_t kTunnelBuffer = 32 * 1024;
// Caps what the pool keeps: 32 buffers of 32 KiB, so at most 1 MiB stays allocated there once
// traffic dies down.
constexpr std::size_t kMaxFreeBuffers = 32;

// Makes an awaited operation report failure through ec instead of throwing. ec is held by
// reference, so it has to outlive the co_await.
auto Await(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// A socket with the bytes read ahead of what has been consumed.
struct Stream {
  explicit Stream(tcp::socket s) : sock(std::move(s)) {}
  tcp::socket sock;
  std::string buf;
  // Start of the unread part of buf. Consume moves it on without copying, and ReadMore later
  // erases the used front in one go.
  std::size_t pos = 0;

  // The view points into buf, so ReadMore and Release make it stale; fetch it again after either.
  std::string_view Pending() const { return std::string_view(buf).substr(pos); }
  // n must not exceed Pending().size(): with pos past the end, the next Pending would throw from
  // substr.
  void Consume(std::size_t n) {
    pos += n;
    if (pos == buf.size()) {
      buf.clear();
      pos = 0;
    }
  }
  void Close() {
    error_code ignored;
    sock.close(ignored);
  }
  // Gives back the read-ahead memory once nothing is pending.
  void Release() {
    if (Pending().empty()) {
      // Swapping with an empty string frees the allocation; clear would keep the capacity for as
      // long as the connection lives.
      std::string().swap(buf);
      pos = 0;
    }
  }
};

enum class ReadResult { Ok, Eof, Error, TooLarge };

// Appends up to kReadChunk bytes to the stream's read-ahead. The buffer is grown first and cut
// back to what arrived, so after an error (n is 0) the pending bytes are as they were.
awaitable<bool> ReadMore(Stream& s, error_code& ec) {
  if (s.pos > 0) {
    s.buf.erase(0, s.pos);
    s.pos = 0;
  }
  auto old = s.buf.size();
  s.buf.resize(old + kReadChunk);
  auto n = co_await s.sock.async_read_some(asio::buffer(s.buf.data() + old, kReadChunk), Await(ec));
  s.buf.resize(old + n);
  co_return !ec && n > 0;
}

// Reads up to and including `delim`. Eof means the peer closed before sending anything.
awaitable<ReadResult> ReadUntil(Stream& s, std::string_view delim, std::size_t max, std::string& out) {
  // Offset within Pending before which no delimiter can start. It stays valid across ReadMore,
  // which drops consumed bytes but leaves Pending beginning at the same byte.
  std::size_t searched = 0;
  for (;;) {
    auto pending = s.Pending();
    auto at = pending.find(delim, searched);
    if (at != std::string_view::npos) {
      out.assign(pending.substr(0, at + delim.size()));
      s.Consume(at + delim.size());
      co_return ReadResult::Ok;
    }
    // Checked after the search, so a delimiter that has already arrived wins over the limit; the
    // last read may therefore carry an accepted head past max by up to one kReadChunk.
    if (pending.size() > max) co_return ReadResult::TooLarge;
    // Steps back by one byte less than the delimiter, which may be split between two reads. With
    // 10 bytes pending and a 4-byte delimiter the next search starts at 7, since bytes 7 to 9
    // could be its first three.
    searched = pending.size() >= delim.size() ? pending.size() - delim.size() + 1 : 0;
    error_code ec;
    // A close after part of a head is an Error, not an Eof. HandleHttp relies on the difference to
    // decide whether a request may be sent again.
    if (!co_await ReadMore(s, ec)) co_return s.Pending().empty() && ec == asio::error::eof ? ReadResult::Eof : ReadResult::Error;
  }
}

// May read beyond n; the surplus stays pending for the next reader. On failure the bytes received
// so far also stay pending and out is left alone.
awaitable<bool> ReadExact(Stream& s, std::size_t n, std::string& out) {
  while (s.Pending().size() < n) {
    error_code ec;
    if (!co_await ReadMore(s, ec)) co_return false;
  }
  out.assign(s.Pending().substr(0, n));
  s.Consume(n);
  co_return true;
}

// The data is not copied, so the caller must keep it alive and unchanged until the co_await
// returns.
awaitable<bool> WriteAll(tcp::socket& sock, std::string_view data) {
  error_code ec;
  co_await asio::async_write(sock, asio::buffer(data.data(), data.size()), Await(ec));
  co_return !ec;
}

// Where a body copy stopped: the reading side or the writing side failed.
enum class CopyResult { Ok, ReadFailed, WriteFailed };

// Relays exactly n bytes, read-ahead first and then straight from the socket through scratch. With
// n = 100 and 30 bytes pending, 30 go out from buf and the socket is asked for at most 70, so the
// start of the next message is not swallowed.
awaitable<CopyResult> CopyN(Stream& from, tcp::socket& to, std::uint64_t n, std::vector<char>& scratch) {
  auto pending = from.Pending();
  auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, pending.size()));
  if (take > 0) {
    if (!co_await WriteAll(to, pending.substr(0, take))) co_return CopyResult::WriteFailed;
    from.Consume(take);
    n -= take;
  }
  // Grown only when the socket has to be read, so a small body that came along with its head costs
  // no 32 KiB buffer.
  if (n > 0 && scratch.size() < kCopyBuffer) scratch.resize(kCopyBuffer);
  while (n > 0) {
    error_code ec;
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, scratch.size()));
    auto got = co_await from.sock.async_read_some(asio::buffer(scratch.data(), want), Await(ec));
    if (ec || got == 0) co_return CopyResult::ReadFailed;
    if (!co_await WriteAll(to, std::string_view(scratch.data(), got))) co_return CopyResult::WriteFailed;
    n -= got;
  }
  co_return CopyResult::Ok;
}

// For a body whose end is the close of the connection: eof is success here, whereas CopyN treats
// it as a failed read.
awaitable<CopyResult> CopyToEof(Stream& from, tcp::socket& to, std::vector<char>& scratch) {
  if (!from.Pending().empty()) {
    if (!co_await WriteAll(to, from.Pending())) co_return CopyResult::WriteFailed;
    from.Consume(from.Pending().size());
  }
  if (scratch.size() < kCopyBuffer) scratch.resize(kCopyBuffer);
  for (;;) {
    error_code ec;
    auto got = co_await from.sock.async_read_some(asio::buffer(scratch), Await(ec));
    if (ec == asio::error::eof) co_return CopyResult::Ok;
    if (ec) co_return CopyResult::ReadFailed;
    if (!co_await WriteAll(to, std::string_view(scratch.data(), got))) co_return CopyResult::WriteFailed;
  }
}

// Relays a chunked body as it is (chunk extensions and trailers included), reading only
// as much framing as it needs to find the body's end.
awaitable<CopyResult> CopyChunked(Stream& from, tcp::socket& to, std::vector<char>& scratch) {
  std::string line;
  for (;;) {
    if (co_await ReadUntil(from, "\r\n", kMaxLine, line) != ReadResult::Ok) co_return CopyResult::ReadFailed;
    // The size is parsed before the line is passed on, so a malformed chunk line ends the copy
    // without reaching the other side.
    auto size = ParseChunkSize(line);
    if (!size) co_return CopyResult::ReadFailed;
    if (!co_await WriteAll(to, line)) co_return CopyResult::WriteFailed;
    if (*size == 0) break;
    // The two extra bytes are the CRLF after the chunk data. A line "1a" announces 26 bytes, so 28
    // are copied and the stream stands at the next size line.
    if (auto r = co_await CopyN(from, to, *size + 2, scratch); r != CopyResult::Ok) co_return r;
  }
  for (;;) {  // trailer fields, then the empty line
    if (co_await ReadUntil(from, "\r\n", kMaxLine, line) != ReadResult::Ok) co_return CopyResult::ReadFailed;
    if (!co_await WriteAll(to, line)) co_return CopyResult::WriteFailed;
    if (line == "\r\n") co_return CopyResult::Ok;
  }
}

awaitable<CopyResult> CopyBody(Stream& from, tcp::socket& to, const BodyFraming& framing,
                               std::vector<char>& scratch) {
  switch (framing.kind) {
    case BodyFraming::Kind::None: co_return CopyResult::Ok;
    case BodyFraming::Kind::Length: co_return co_await CopyN(from, to, framing.length, scratch);
    case BodyFraming::Kind::Chunked: co_return co_await CopyChunked(from, to, scratch);
    case BodyFraming::Kind::UntilClose: co_return co_await CopyToEof(from, to, scratch);
    case BodyFraming::Kind::Invalid: break;
  }
  // Reached for Invalid framing. HandleHttp rejects that before it copies a body, since without a
  // length there is no telling where the next message starts.
  co_return CopyResult::ReadFailed;
}

// An idle kept-alive connection that the peer has closed (or that holds bytes nobody
// asked for) must not carry the next request.
bool PeerHasClosed(tcp::socket& sock) {
  char probe;
  // Peeks without blocking or consuming: 0 means the peer closed, 1 means unexpected bytes, and -1
  // with EAGAIN is the one healthy answer, an open and silent connection.
  auto n = ::recv(sock.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string SimpleResponse(int status, std::string_view reason, std::string_view text) {
  // The length counts the newline added after the text: "malformed request" has 17 characters, so
  // Content-Length is 18.
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}\n",
      status, reason, text.size() + 1, text);
}

}  // namespace

const sErr::SErr& ErrServerClosed() {
  static const sErr::SErr err = sErr::New("http: Server closed");
  return err;
}

struct Session;

struct ForwardServer::Impl {
  explicit Impl(ForwardOptions o) : options(std::move(o)) {
    // An empty username means that no credentials are sent, even if a password is set.
    if (!options.username.empty()) authValue = BasicAuthValue(options.username, options.password);
  }

  ForwardOptions options;
  std::string authValue;  // "Basic …" or empty

  // Shared with other threads, under mu.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Moves forward only: New to Serving to Done, or New straight to Done when Shutdown came first.
  // One object therefore serves once.
  enum class Phase { New, Serving, Done } phase = Phase::New;
  bool shutdownRequested = false;
  bool listening = false;
  int boundPort = 0;
  std::thread::id servingThread;

  // Serving thread only. Sessions are declared before the io_context so that they are
  // still there when destroying the context destroys the last coroutine frames.
  std::set<Session*> sessions;
  bool stopping = false;
  // Tunnel buffers are taken only while bytes are in flight, so that idle tunnels (a
  // browser keeps many open) cost no buffer memory.
  std::vector<std::unique_ptr<std::vector<char>>> freeBuffers;
  // Hands over a buffer of kTunnelBuffer bytes, reusing the one returned last. A buffer that is
  // not given back is simply freed by its unique_ptr.
  std::unique_ptr<std::vector<char>> TakeBuffer() {
    if (freeBuffers.empty()) return std::make_unique<std::vector<char>>(kTunnelBuffer);
    auto b = std::move(freeBuffers.back());
    freeBuffers.pop_back();
    return b;
  }
  void GiveBuffer(std::unique_ptr<std::vector<char>> b) {
    if (freeBuffers.size() < kMaxFreeBuffers) freeBuffers.push_back(std::move(b));
  }
  // One thread runs this context, which is why the handlers and coroutines on it share state
  // without locks. Other threads may only post to it.
  asio::io_context io{1};
  std::optional<tcp::acceptor> acceptor;

  awaitable<void> AcceptLoop();
  void BeginStop();
  void ForceClose();
};

// One client connection and, while it needs one, its upstream connection.
struct Session : std::enable_shared_from_this<Session> {
  Session(ForwardServer::Impl& s, tcp::socket sock)
      : srv(s), client(std::move(sock)), watchdog(s.io), tunnelTimer(s.io) {
    srv.sessions.insert(this);
  }
  // The set holds bare pointers and owns nothing. A session lives as long as a coroutine frame
  // holds a shared_ptr to it, and takes itself off the list here.
  ~Session() { srv.sessions.erase(this); }

  // Tells BeginStop what it may cut off: Idle and Tunnel sessions are closed at once, an Active
  // one may finish its request.
  enum class State { Idle, Active, Tunnel };
  ForwardServer::Impl& srv;
  Stream client;
  std::optional<Stream> upstream;
  std::string upstreamKey;  // what the open upstream connection leads to
  State state = State::Idle;
  asio::steady_timer watchdog;
  // Numbers the deadlines, so that a timer handler can tell whether it belongs to the current one.
  std::uint64_t watchGen = 0;
  bool watchdogFired = false;  // the last armed deadline passed
  asio::steady_timer tunnelTimer;
  std::chrono::steady_clock::time_point lastTunnelActivity;
  // Copy buffer for bodies, grown on demand by CopyN and CopyToEof and freed between requests.
  std::vector<char> scratch;

  void CloseAll() {
    client.Close();
    if (upstream) upstream->Close();
  }

  // Closes the client (or the upstream) socket when `d` passes before Disarm, which
  // fails whatever read or connect is waiting on it.
  void Arm(std::chrono::milliseconds d, bool upstreamSide) {
    auto gen = ++watchGen;
    watchdogFired = false;
    watchdog.expires_after(d);
    // Holds a weak pointer, so a waiting timer does not keep a finished session alive.
    // weak_from_this works only because sessions are created with make_shared.
    watchdog.async_wait([weak = weak_from_this(), gen, upstreamSide](error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->watchGen != gen) return;
      self->watchdogFired = true;
      if (upstreamSide && self->upstream) self->upstream->Close();
      if (!upstreamSide) self->client.Close();
    });
  }
  void Disarm() {
    // Cancelling is not enough: a timer that has already expired has its handler queued with no
    // error. The new number makes that handler return, or it would close a socket that is no
    // longer being timed. watchdogFired is left as it is for the caller to read.
    ++watchGen;
    watchdog.cancel();
  }

  // Closes both sides once the tunnel has been idle for tunnelIdleTimeout; every byte
  // relayed pushes the deadline on (Pump records the time, the timer looks at it).
  void WatchTunnel() {
    tunnelTimer.expires_at(lastTunnelActivity + srv.options.tunnelIdleTimeout);
    tunnelTimer.async_wait([weak = weak_from_this()](error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      // The timer is not moved for each relayed byte; it checks on waking. With a timeout of 60 s
      // and the last byte at second 50, it wakes at 60, finds 10 s of silence and sets itself for
      // 110.
      if (std::chrono::steady_clock::now() - self->lastTunnelActivity >= self->srv.options.tunnelIdleTimeout) {
        self->CloseAll();
      } else {
        self->WatchTunnel();
      }
    });
  }
  void BeginTunnel() {
    state = State::Tunnel;
    lastTunnelActivity = std::chrono::steady_clock::now();
    WatchTunnel();
  }
  // Reads the upstream's response head under responseHeadTimeout.
  awaitable<ReadResult> ReadResponseHead(std::string& out) {
    // The deadline covers the head alone; the body that follows is copied without one. When it
    // passes, the upstream socket is closed, the read fails and watchdogFired stays set.
    Arm(srv.options.responseHeadTimeout, true);
    auto r = co_await ReadUntil(*upstream, "\r\n\r\n", kMaxHead, out);
    Disarm();
    co_return r;
  }

  awaitable<void> Run(std::shared_ptr<Session> self);
  awaitable<bool> HandleHttp(const RequestHead& req);
  awaitable<void> HandleConnect(std::shared_ptr<Session> self, const RequestHead& req);
  awaitable<std::string> Dial(const std::string& host, int port);
  awaitable<std::string> Socks5Connect(const std::string& host, int port);
  awaitable<void> Reply(int status, std::string_view reason, std::string_view text) {
    // The response string is a temporary that lives until the co_await completes. The write's
    // result is ignored because callers end the connection after a reply in either case, as its
    // "Connection: close" announces.
    co_await WriteAll(client.sock, SimpleResponse(status, reason, text));
  }
  static awaitable<void> Pump(std::shared_ptr<Session> self, Stream& from, Stream& to);
};

// The self parameter is stored in the coroutine frame and keeps the session alive while this runs;
// AcceptLoop drops its own pointer right after starting it.
awaitable<void> Session::Run(std::shared_ptr<Session> self) {
  try {
    bool first = true;
    for (;;) {
      state = State::Idle;
      // BeginStop passes over Active sessions, so one that has just finished its request has to
      // notice the stop itself before it waits for another.
      if (srv.stopping) co_return;
      // The first head gets headerTimeout. Later ones get idleTimeout, which covers both the quiet
      // time between requests and the arrival of the whole next head.
      Arm(first ? srv.options.headerTimeout : srv.options.idleTimeout, false);
      std::string headText;
      auto r = co_await ReadUntil(client, "\r\n\r\n", kMaxHead, headText);
      Disarm();
      if (r == ReadResult::TooLarge) co_await Reply(431, "Request Header Fields Too Large", "request head too large");
      if (r != ReadResult::Ok) co_return;
      first = false;
      state = State::Active;
      auto req = ParseRequestHead(headText);
      if (!req) {
        co_await Reply(400, "Bad Request", "malformed request");
        co_return;
      }
      if (req->method == "CONNECT") {
        co_await HandleConnect(self, *req);
        co_return;
      }
      if (!co_await HandleHttp(*req)) co_return;
      // Frees the copy buffer and the read-ahead before the idle wait, so that a kept-alive
      // connection holds little memory. Pipelined bytes still pending in client survive Release.
      std::vector<char>().swap(scratch);
      client.Release();
      if (upstream) upstream->Release();
    }
  } catch (const std::exception&) {
    // A failure inside one connection (out of memory) ends that connection only.
  }
}

// Replaces the current upstream connection with a new one and returns an empty string on success,
// or else the reason. For an HTTP upstream host and port go unused here; only the SOCKS5 handshake
// needs the target.
awaitable<std::string> Session::Dial(const std::string& host, int port) {
  upstream.reset();
  upstreamKey.clear();
  upstream.emplace(tcp::socket(srv.io));
  Arm(srv.options.connectTimeout, true);
  error_code ec;
  tcp::resolver resolver(srv.io);
  auto endpoints = co_await resolver.async_resolve(srv.options.upstreamHost, std::to_string(srv.options.upstreamPort),
                                                   Await(ec));
  if (!ec) co_await asio::async_connect(upstream->sock, endpoints, Await(ec));
  std::string failure;
  if (ec) failure = "upstream proxy unreachable: " + ec.message();
  else if (srv.options.kind == UpstreamKind::Socks5) failure = co_await Socks5Connect(host, port);
  // Disarmed only now, so that the SOCKS5 handshake runs under the same connect deadline: an
  // upstream that accepts and then stays silent has its socket closed.
  Disarm();
  if (!failure.empty()) {
    upstream.reset();
    co_return failure;
  }
  upstream->sock.set_option(tcp::no_delay(true), ec);
  co_return std::string();
}

awaitable<std::string> Session::Socks5Connect(const std::string& host, int port) {
  const auto& user = srv.options.username;
  const auto& pass = srv.options.password;
  // SOCKS5 sends each of these lengths as a single byte, so a longer value could not be encoded.
  if (user.size() > 255 || pass.size() > 255 || host.size() > 255) co_return "socks5: name too long";
  // The explicit lengths matter: method 0 (no authentication) is a NUL byte, at which a plain C
  // string would end. Method 2 (username and password) is offered only when there is a username.
  std::string greeting = user.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
  std::string answer;
  if (!co_await WriteAll(upstream->sock, greeting) || !co_await ReadExact(*upstream, 2, answer))
    co_return "socks5: upstream closed during greeting";
  if (answer[0] != 5) co_return "socks5: not a SOCKS5 server";
  if (answer[1] == 2) {
    std::string auth = "\x01";
    auth += static_cast<char>(user.size());
    auth += user;
    auth += static_cast<char>(pass.size());
    auth += pass;
    if (!co_await WriteAll(upstream->sock, auth) || !co_await ReadExact(*upstream, 2, answer))
      co_return "socks5: upstream closed during authentication";
    if (answer[1] != 0) co_return "socks5: authentication failed";
  } else if (answer[1] != 0) {
    co_return "socks5: no acceptable authentication method";
  }
  std::string request("\x05\x01\x00", 3);
  error_code ec;
  // A literal address goes out in binary form. Anything else goes as a name, so that the upstream
  // proxy resolves it and no lookup for it happens on this machine.
  auto ip = asio::ip::make_address(host, ec);
  if (!ec && ip.is_v4()) {
    request += '\x01';
    auto bytes = ip.to_v4().to_bytes();
    request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else if (!ec && ip.is_v6()) {
    request += '\x04';
    auto bytes = ip.to_v6().to_bytes();
    request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  }
  // The port goes high byte first: 8080 is 0x1F90 and is sent as 0x1F, 0x90.
  request += static_cast<char>((port >> 8) & 0xff);
  request += static_cast<char>(port & 0xff);
  if (!co_await WriteAll(upstream->sock, request) || !co_await ReadExact(*upstream, 4, answer))
    co_return "socks5: upstream closed during connect";
  if (answer[1] != 0) co_return fmt::format("socks5: connect failed with code {}", int(std::uint8_t(answer[1])));
  // The reply ends with an address and a port that are not used but must be read to the last byte,
  // or they would pass for the start of the target's answer. A 9-character name leaves 9 + 2 = 11
  // bytes after its length byte.
  std::size_t rest = 0;
  std::string len;
  switch (answer[3]) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3:
      if (!co_await ReadExact(*upstream, 1, len)) co_return "socks5: upstream closed during connect";
      rest = std::uint8_t(len[0]) + 2;
      break;
    default: co_return "socks5: malformed reply";
  }
  if (!co_await ReadExact(*upstream, rest, answer)) co_return "socks5: upstream closed during connect";
  co_return std::string();
}

// Relays one request and its response. True means that both connections can carry another request;
// false makes Run end the session, whether an error was answered or not.
awaitable<bool> Session::HandleHttp(const RequestHead& req) {
  auto framing = RequestFraming(req);
  auto target = ParseAbsoluteTarget(req.target);
  if (framing.kind == BodyFraming::Kind::Invalid || !target) {
    co_await Reply(400, "Bad Request", target ? "malformed request body length" : "this is a proxy: absolute URL required");
    co_return false;
  }
  const bool viaSocks = srv.options.kind == UpstreamKind::Socks5;
  if (viaSocks && target->scheme != "http") {
    co_await Reply(400, "Bad Request", "only http URLs can be relayed");
    co_return false;
  }
  RequestHead out = req;
  // The client's proxy credentials are for this hop only; the upstream gets ours.
  out.Remove("Proxy-Authorization");
  std::string startLine;
  std::string key;
  // Over SOCKS5 the peer is the origin server itself, so it gets the origin form of the target and
  // the connection can be reused only for the same host and port. An HTTP upstream gets the
  // absolute URL and can take requests for different hosts on one connection, hence the constant
  // key.
  if (viaSocks) {
    out.Remove("Proxy-Connection");
    if (!out.Get("Host")) out.fields.emplace_back("Host", target->host);
    startLine = req.method + " " + target->originForm + " " + req.version;
    key = target->host + ":" + std::to_string(target->port);
  } else {
    if (!srv.authValue.empty()) out.fields.emplace_back("Proxy-Authorization", srv.authValue);
    startLine = req.method + " " + req.target + " " + req.version;
    key = "upstream";
  }
  const std::string headText = startLine + "\r\n" + out.FieldsText() + "\r\n";

  std::string responseHead;
  for (int attempt = 0;; ++attempt) {
    // Checked before reuse is decided, so that a dead connection leads to a fresh dial and does
    // not use up the one retry.
    if (upstream && upstreamKey == key && PeerHasClosed(upstream->sock)) upstream.reset();
    const bool reused = upstream && upstreamKey == key;
    if (!reused) {
      if (auto failure = co_await Dial(target->host, target->port); !failure.empty()) {
        co_await Reply(502, "Bad Gateway", failure);
        co_return false;
      }
      upstreamKey = key;
    }
    // A kept-alive upstream connection may have been closed by its peer in the meantime;
    // a request without a body is then safely sent again on a fresh one.
    const bool mayRetry = reused && attempt == 0 && framing.kind == BodyFraming::Kind::None;
    if (!co_await WriteAll(upstream->sock, headText)) {
      if (mayRetry) {
        upstream.reset();
        continue;
      }
      co_await Reply(502, "Bad Gateway", "upstream proxy closed the connection");
      co_return false;
    }
    auto copied = co_await CopyBody(client, upstream->sock, framing, scratch);
    // The client's body broke off or was malformed, so the upstream holds half a request. Ending
    // the session drops both connections.
    if (copied == CopyResult::ReadFailed) co_return false;
    if (copied == CopyResult::WriteFailed) {
      co_await Reply(502, "Bad Gateway", "upstream proxy closed the connection");
      co_return false;
    }
    auto r = co_await ReadResponseHead(responseHead);
    if (r == ReadResult::Ok) break;
    // Only a close before the first response byte allows a retry; a partial head or another read
    // error is reported to the client.
    if (r == ReadResult::Eof && mayRetry) {
      upstream.reset();
      continue;
    }
    if (watchdogFired) {
      upstream.reset();
      co_await Reply(504, "Gateway Timeout", "upstream proxy did not answer in time");
      co_return false;
    }
    co_await Reply(502, "Bad Gateway", "upstream proxy sent no valid response");
    co_return false;
  }

  // Passes on response heads until the final one. An interim 1xx such as 100 is relayed and the
  // next head read; 101 ends HTTP on this connection and leads to a tunnel.
  for (;;) {
    auto res = ParseResponseHead(responseHead);
    if (!res || ResponseFraming(*res, req.method).kind == BodyFraming::Kind::Invalid) {
      co_await Reply(502, "Bad Gateway", "upstream proxy sent a malformed response");
      co_return false;
    }
    if (!co_await WriteAll(client.sock, responseHead)) co_return false;
    if (res->status == 101) {
      BeginTunnel();
      if (!client.Pending().empty() && !co_await WriteAll(upstream->sock, client.Pending())) co_return false;
      client.Consume(client.Pending().size());
      // The second Pump runs detached and refers to client and *upstream inside this session, so
      // it needs a shared_ptr of its own. Neither stream may be reset while the two pumps run.
      auto self = shared_from_this();
      asio::co_spawn(srv.io, Pump(self, *upstream, client), asio::detached);
      co_await Pump(self, client, *upstream);
      co_return false;
    }
    if (res->status >= 100 && res->status < 200) {
      if (co_await ReadResponseHead(responseHead) != ReadResult::Ok) co_return false;
      continue;
    }
    auto resFraming = ResponseFraming(*res, req.method);
    if (co_await CopyBody(*upstream, client.sock, resFraming, scratch) != CopyResult::Ok) co_return false;
    const bool upstreamKeep = ResponseAllowsKeepAlive(*res) && resFraming.kind != BodyFraming::Kind::UntilClose;
    if (!upstreamKeep) upstream.reset();
    // The response head went to the client unchanged, so it has been told whatever the upstream
    // said about closing. If the upstream connection cannot stay open, the client's is closed as
    // well.
    co_return upstreamKeep && RequestWantsKeepAlive(req) && !srv.stopping;
  }
}

awaitable<void> Session::HandleConnect(std::shared_ptr<Session> self, const RequestHead& req) {
  auto authority = ParseAuthority(req.target);
  if (!authority) {
    co_await Reply(400, "Bad Request", "CONNECT needs host:port");
    co_return;
  }
  if (auto failure = co_await Dial(authority->host, authority->port); !failure.empty()) {
    co_await Reply(502, "Bad Gateway", failure);
    co_return;
  }
  if (srv.options.kind == UpstreamKind::Http) {
    std::string connect = "CONNECT " + req.target + " HTTP/1.1\r\nHost: " + req.target + "\r\n";
    if (!srv.authValue.empty()) connect += "Proxy-Authorization: " + srv.authValue + "\r\n";
    connect += "\r\n";
    std::string responseHead;
    // The request goes out and the answer is awaited before the client hears anything, so a
    // failure here can still be reported as a proper 502 or 504.
    if (!co_await WriteAll(upstream->sock, connect) || co_await ReadResponseHead(responseHead) != ReadResult::Ok) {
      if (watchdogFired) co_await Reply(504, "Gateway Timeout", "upstream proxy did not answer in time");
      else co_await Reply(502, "Bad Gateway", "upstream proxy closed the connection");
      co_return;
    }
    auto res = ParseResponseHead(responseHead);
    if (!res) {
      co_await Reply(502, "Bad Gateway", "upstream proxy sent a malformed response");
      co_return;
    }
    // The upstream's answer goes back as it is, refusals (407, 403, 502 …) included.
    if (!co_await WriteAll(client.sock, responseHead)) co_return;
    if (res->status < 200 || res->status >= 300) {
      auto framing = ResponseFraming(*res, req.method);
      // A refusal is followed by its body only when that has a length or chunks to mark its end.
      // In either case the session then closes.
      if (framing.kind == BodyFraming::Kind::Length || framing.kind == BodyFraming::Kind::Chunked)
        co_await CopyBody(*upstream, client.sock, framing, scratch);
      co_return;
    }
  } else if (!co_await WriteAll(client.sock, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    co_return;
  }
  BeginTunnel();
  // While the session was Active, BeginStop left it alone; a stop that came during the dial takes
  // effect here, before the pumps start.
  if (srv.stopping) co_return;
  // A client may send its first tunnel bytes right behind the CONNECT head. They are already in
  // the read-ahead, so they are forwarded before the socket is read again.
  if (!client.Pending().empty()) {
    if (!co_await WriteAll(upstream->sock, client.Pending())) co_return;
    client.Consume(client.Pending().size());
  }
  scratch = {};
  asio::co_spawn(srv.io, Pump(self, *upstream, client), asio::detached);
  co_await Pump(self, client, *upstream);
}

// Copies one direction of a tunnel. End of stream is passed on as a half close so that
// protocols which finish one direction first keep working; an error ends both.
awaitable<void> Session::Pump(std::shared_ptr<Session> self, Stream& from, Stream& to) {
  try {
    if (!from.Pending().empty()) {
      if (!co_await WriteAll(to.sock, from.Pending())) {
        self->CloseAll();
        co_return;
      }
      from.Consume(from.Pending().size());
    }
    from.Release();
    error_code ec;
    // Readiness can be reported with nothing to read. Non-blocking mode turns that into
    // would_block; a blocking read would stall the one thread that serves the other sessions.
    from.sock.non_blocking(true, ec);
    for (;;) {
      // Waits for readiness without holding a buffer, then takes one for the read and the write
      // that follows.
      co_await from.sock.async_wait(tcp::socket::wait_read, Await(ec));
      if (ec) {
        self->CloseAll();
        co_return;
      }
      auto buffer = self->srv.TakeBuffer();
      auto n = from.sock.read_some(asio::buffer(*buffer), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        self->srv.GiveBuffer(std::move(buffer));
        continue;
      }
      self->lastTunnelActivity = std::chrono::steady_clock::now();
      if (ec == asio::error::eof) {
        // Passes on the end of this direction only. The other Pump keeps running and holds its own
        // shared_ptr, so the session lives until that one ends too.
        to.sock.shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
      if (ec || !co_await WriteAll(to.sock, std::string_view(buffer->data(), n))) {
        self->CloseAll();
        co_return;
      }
      self->srv.GiveBuffer(std::move(buffer));
    }
  } catch (const std::exception&) {
    self->CloseAll();
  }
}

awaitable<void> ForwardServer::Impl::AcceptLoop() {
  asio::steady_timer backoff(io);
  for (;;) {
    error_code ec;
    tcp::socket sock = co_await acceptor->async_accept(Await(ec));
    // BeginStop closes the acceptor, which completes the pending accept with an error. The flag
    // tells that apart from a passing failure, which is retried below.
    if (stopping || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: give the system a moment instead of spinning.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(Await(ec));
      continue;
    }
    // Idle connections and tunnels count towards the limit as well, because a session is listed
    // from construction to destruction.
    if (sessions.size() >= options.maxConnections) {
      // Answered without waiting: the few bytes fit the fresh socket's send buffer.
      static constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      sock.non_blocking(true, ec);
      sock.write_some(asio::buffer(kBusy.data(), kBusy.size()), ec);
      sock.close(ec);
      continue;
    }
    sock.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(*this, std::move(sock));
    asio::co_spawn(io, session->Run(session), asio::detached);
  }
}

// Runs on the serving thread, posted by Shutdown. Closing the sockets makes the waiting reads
// fail, so the coroutines end by themselves; once none is left, io.run returns for lack of work.
void ForwardServer::Impl::BeginStop() {
  stopping = true;
  error_code ec;
  if (acceptor) acceptor->close(ec);
  for (auto* s : std::vector<Session*>(sessions.begin(), sessions.end()))
    if (s->state != Session::State::Active) s->CloseAll();
}

void ForwardServer::Impl::ForceClose() {
  for (auto* s : std::vector<Session*>(sessions.begin(), sessions.end())) s->CloseAll();
}

ForwardServer::ForwardServer(ForwardOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

ForwardServer::~ForwardServer() { (void)Shutdown(); }

std::string ForwardServer::Addr() const { return fmt::format("127.0.0.1:{}", Port()); }

int ForwardServer::Port() const {
  std::lock_guard lock(impl_->mu);
  // With localPort 0 the system chooses the port at bind, so the real number is known only once
  // listening has begun; until then the configured value is returned.
  return impl_->boundPort != 0 ? impl_->boundPort : impl_->options.localPort;
}

bool ForwardServer::WaitListening(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // False after the timeout. When listening fails the flag stays false, so the caller waits out
  // the full time.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->listening; });
}

sErr::Status ForwardServer::ListenAndServe(const std::function<void(const sErr::SErr&)>& onEnd) {
  auto& d = *impl_;
  {
    std::unique_lock lock(d.mu);
    if (d.phase != Impl::Phase::New || d.shutdownRequested) {
      // onEnd is called without the lock, since it may call back into this object and mu is not
      // recursive.
      lock.unlock();
      if (onEnd) onEnd(ErrServerClosed());
      lock.lock();
      // Shutdown came before serving began. A second call while another one is serving leaves the
      // phase alone.
      if (d.phase == Impl::Phase::New) d.phase = Impl::Phase::Done;
      d.cv.notify_all();
      return sErr::Fail(ErrServerClosed());
    }
    d.phase = Impl::Phase::Serving;
    d.servingThread = std::this_thread::get_id();
  }
  auto finish = [&d, &onEnd](const sErr::SErr& err) {
    // Called before the phase becomes Done, so a Shutdown waiting on another thread returns only
    // after onEnd has. A Shutdown from inside onEnd sees the serving thread and does not wait for
    // itself.
    if (onEnd) onEnd(err);
    std::lock_guard lock(d.mu);
    d.phase = Impl::Phase::Done;
    d.listening = false;
    // Notified with mu held: a waiter cannot return, and perhaps destroy the object, before
    // notify_all is finished.
    d.cv.notify_all();
  };
  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(d.options.localPort));
  d.acceptor.emplace(d.io);
  d.acceptor->open(endpoint.protocol(), ec);
  // Lets a restarted program bind the same port while connections of its last run are still in
  // TIME_WAIT.
  if (!ec) d.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) d.acceptor->bind(endpoint, ec);
  if (!ec) d.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    d.acceptor.reset();
    auto err = sErr::NewFmt("listen tcp 127.0.0.1:{}: {}", d.options.localPort, ec.message());
    finish(err);
    return sErr::Fail(err);
  }
  {
    std::lock_guard lock(d.mu);
    d.boundPort = d.acceptor->local_endpoint().port();
    d.listening = true;
    d.cv.notify_all();
  }
  asio::co_spawn(d.io, d.AcceptLoop(), asio::detached);
  for (;;) {
    try {
      // Returns when no work is left, which happens after the accept loop and the sessions have
      // ended, or after io.stop. An exception does not stop the context, so run can simply be
      // called again.
      d.io.run();
      break;
    } catch (const std::exception&) {
      // A handler outside any connection threw; keep serving the others.
    }
  }
  finish(ErrServerClosed());
  return sErr::Fail(ErrServerClosed());
}

sErr::Status ForwardServer::Shutdown() {
  auto& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    bool first = !d.shutdownRequested;
    d.shutdownRequested = true;
    // Before serving there is nothing to wait for: the flag just set makes a later ListenAndServe
    // return at once.
    if (d.phase != Impl::Phase::Serving) return sErr::Ok();
    // The serving thread cannot wait for itself, so it only requests the stop. The sessions end
    // after control is back in io.run.
    if (d.servingThread == std::this_thread::get_id()) {
      if (first) asio::post(d.io, [&d] { d.BeginStop(); });
      return sErr::Ok();
    }
    // Only the first call posts the stop; later callers still go through the wait below. Posted
    // before io.run has begun, it stays queued until then.
    if (first) asio::post(d.io, [&d] { d.BeginStop(); });
  }
  std::unique_lock lock(d.mu);
  auto done = [&d] { return d.phase == Impl::Phase::Done; };
  // Escalates in three steps: active requests get shutdownGrace to finish, then their sockets are
  // closed and they get 2 s to unwind, and finally the context is stopped.
  if (d.cv.wait_for(lock, d.options.shutdownGrace, done)) return sErr::Ok();
  asio::post(d.io, [&d] { d.ForceClose(); });
  if (d.cv.wait_for(lock, std::chrono::seconds(2), done)) return sErr::Ok();
  d.io.stop();
  // Waits without a limit, because the serving thread still uses the object until its phase is
  // Done. Coroutines cut off by io.stop are destroyed later, together with the io_context.
  d.cv.wait(lock, done);
  return sErr::Ok();
}

}  // namespace vorelink::proxy_forward
