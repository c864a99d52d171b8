// End-to-end tests of the forwarder over loopback: curl → forwarder → upstream proxy
// (the recording one of ProxyTestKit, or tinyproxy) → origin (plain and TLS).
#include <httplib.h>

#include <gtest/gtest.h>

#include "ProxyTestKit.h"

namespace {

using namespace proxytest;
using vorelink::proxy_forward::ForwardOptions;

// Both servers answer the same routes, so a test can fetch a path over plain HTTP or TLS and
// compare the same body. `dir` is declared first and therefore destroyed last, after the TLS
// server that was built from its files.
struct Origins {
  TempDir dir;
  httplib::Server http;
  std::unique_ptr<httplib::SSLServer> https;
  int httpPort = 0, httpsPort = 0;
  std::thread httpThread, httpsThread;

  Origins() {
    // The files must exist before the SSLServer is constructed from their paths, and a missing
    // openssl tool stops the suite here instead of showing up later as TLS errors.
    if (!MakeCert(dir.Path())) throw std::runtime_error("openssl could not make a certificate");
    https = std::make_unique<httplib::SSLServer>((dir.Path() / "cert.pem").c_str(), (dir.Path() / "key.pem").c_str());
    for (httplib::Server* s : {&http, static_cast<httplib::Server*>(https.get())}) {
      s->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello from origin", "text/plain"); });
      s->Get("/big", [](const httplib::Request&, httplib::Response& res) {
        // A chunked body carries no Content-Length, so the proxies between have to relay it
        // without knowing its size in advance.
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
          // `offset` counts the bytes sent so far: 64 blocks of 65536 bytes make 4194304, which is
          // kBig, and the next call ends the body. kBig has to stay a multiple of the block size,
          // or the body would overshoot it and the size checks would fail.
          if (offset >= kBig) {
            sink.done();
            return true;
          }
          std::string block(64 * 1024, 'x');
          return sink.write(block.data(), block.size());
        });
      });
      s->Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
    }
    // Binding happens on this thread, before the serving threads start, so both port numbers are
    // known when the constructor returns.
    httpPort = http.bind_to_any_port("127.0.0.1");
    httpsPort = https->bind_to_any_port("127.0.0.1");
    httpThread = std::thread([this] { http.listen_after_bind(); });
    httpsThread = std::thread([this] { https->listen_after_bind(); });
  }
  ~Origins() {
    // listen_after_bind() blocks until stop(), so each server is stopped before its thread is
    // joined; destroying a thread that is still joinable would end the process.
    http.stop();
    https->stop();
    httpThread.join();
    httpsThread.join();
  }
  std::string Url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", httpPort, path); }
  std::string TlsUrl(const std::string& path) const { return fmt::format("https://localhost:{}{}", httpsPort, path); }
  // The certificate is self-signed, so it serves as its own CA file for curl.
  std::string Ca() const { return (dir.Path() / "cert.pem").string(); }
  static constexpr size_t kBig = 4 * 1024 * 1024;
};

// The tests share one pair of origin servers; upstreams, forwarders and curl handles are made per
// test, so recorded heads and connection counts start from nothing.
class ForwardServerTest : public ::testing::Test {
 protected:
  // libcurl's global state is set up before the origin threads start and released after they are
  // joined.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    origins_ = new Origins();
  }
  static void TearDownTestSuite() {
    delete origins_;
    curl_global_cleanup();
  }
  // Options not set here keep their defaults; a test that needs a time-out, a cap, a fixed port or
  // SOCKS5 changes the returned copy before starting the forwarder.
  static ForwardOptions Through(int upstreamPort, std::string user = {}, std::string pass = {}) {
    ForwardOptions o;
    o.upstreamHost = "127.0.0.1";
    o.upstreamPort = upstreamPort;
    o.username = std::move(user);
    o.password = std::move(pass);
    return o;
  }
  static Origins* origins_;
};
Origins* ForwardServerTest::origins_ = nullptr;

TEST_F(ForwardServerTest, RelaysHttpAndTunnelsHttpsThroughEitherUpstream) {
  // `dir` has to outlive `tiny`, whose configuration file lies in it; the reverse order of
  // destruction sees to that.
  TempDir dir;
  RecordingUpstream recording;
  Tinyproxy tiny(dir.Path());
  ASSERT_TRUE(tiny.Running());
  for (int upstreamPort : {recording.Port(), tiny.Port()}) {
    SCOPED_TRACE(upstreamPort == tiny.Port() ? "tinyproxy" : "recording upstream");
    RunningForwarder fwd(Through(upstreamPort));
    Curl curl;
    auto plain = curl.Get(origins_->Url("/hello"), fwd.Port());
    ASSERT_EQ(plain.code, CURLE_OK);
    EXPECT_EQ(plain.status, 200);
    // The recording upstream answers absolute-form requests itself and echoes the target, which
    // shows that the full URL reached it. Only tinyproxy fetches the page from the origin.
    EXPECT_EQ(plain.body, upstreamPort == tiny.Port() ? "hello from origin" : "upstream saw " + origins_->Url("/hello"));

    // Curl checks the origin's certificate here, so success means the TLS session runs end to end
    // through the tunnel. Both upstreams honour CONNECT, hence one expected body.
    auto tls = curl.Get(origins_->TlsUrl("/hello"), fwd.Port(), origins_->Ca());
    ASSERT_EQ(tls.code, CURLE_OK) << curl_easy_strerror(tls.code);
    EXPECT_EQ(tls.body, "hello from origin");
  }
}

TEST_F(ForwardServerTest, StreamsLargeBodiesBothWays) {
  TempDir dir;
  Tinyproxy tiny(dir.Path());
  RunningForwarder fwd(Through(tiny.Port()));
  Curl curl;
  auto big = curl.Get(origins_->Url("/big"), fwd.Port());
  ASSERT_EQ(big.code, CURLE_OK);
  EXPECT_EQ(big.body.size(), Origins::kBig);
  // 3145745 bytes: the odd 17 keep the length off any round buffer size, so a lost last partial
  // block would change the echoed size.
  std::string upload(3 * 1024 * 1024 + 17, 'u');
  auto echo = curl.Get(origins_->Url("/echo"), fwd.Port(), {}, upload);
  ASSERT_EQ(echo.code, CURLE_OK);
  EXPECT_EQ(echo.body.size(), upload.size()) << echo.status << " " << echo.body.substr(0, 100);
  // The same body again, now as opaque bytes in a CONNECT tunnel rather than as HTTP the forwarder
  // parses.
  auto tlsBig = curl.Get(origins_->TlsUrl("/big"), fwd.Port(), origins_->Ca());
  ASSERT_EQ(tlsBig.code, CURLE_OK);
  EXPECT_EQ(tlsBig.body.size(), Origins::kBig);
}

TEST_F(ForwardServerTest, SendsUpstreamCredentialsOnlyWhenUsernameIsSet) {
  struct Case {
    std::string user, pass;
    std::optional<std::string> header;
  };
  const std::vector<Case> cases = {
      {"alice", "s3cret", "Basic YWxpY2U6czNjcmV0"},
      {"alice", "", "Basic YWxpY2U6"},  // "alice:"
      {"", "ignored", std::nullopt},
  };
  RecordingUpstream upstream;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.pass);
    // The upstream outlives the cases, so the heads of the previous case must go before the count
    // and the indexes below can hold.
    upstream.ClearHeads();
    RunningForwarder fwd(Through(upstream.Port(), c.user, c.pass));
    Curl curl;
    ASSERT_EQ(curl.Get(origins_->Url("/hello"), fwd.Port()).code, CURLE_OK);
    ASSERT_EQ(curl.Get(origins_->TlsUrl("/hello"), fwd.Port(), origins_->Ca()).code, CURLE_OK);
    auto heads = upstream.Heads();
    // One head for the plain request and one for the CONNECT. The GET inside the tunnel is
    // encrypted and spliced, so the upstream does not record it as a third.
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_TRUE(heads[0].starts_with("GET http://127.0.0.1:")) << heads[0];
    EXPECT_TRUE(heads[1].starts_with("CONNECT localhost:")) << heads[1];
    // The login belongs on both kinds of request; comparing optionals also covers the case where
    // the header must be missing altogether.
    for (const auto& head : heads) EXPECT_EQ(HeaderValue(head, "Proxy-Authorization"), c.header) << head;
  }
}

TEST_F(ForwardServerTest, AuthenticatesAgainstTinyproxyAndPassesItsRefusalBack) {
  TempDir dir;
  Tinyproxy tiny(dir.Path(), "alice s3cret");
  {
    RunningForwarder fwd(Through(tiny.Port(), "alice", "s3cret"));
    Curl curl;
    EXPECT_EQ(curl.Get(origins_->Url("/hello"), fwd.Port()).body, "hello from origin");
    EXPECT_EQ(curl.Get(origins_->TlsUrl("/hello"), fwd.Port(), origins_->Ca()).body, "hello from origin");
  }
  // Same tinyproxy, new forwarder: the login is part of the options a forwarder is built with, so
  // a different password needs another instance.
  RunningForwarder fwd(Through(tiny.Port(), "alice", "wrong"));
  Curl curl;
  // tinyproxy answers a failed login with 401; whatever it says reaches the client as it is.
  auto refused = curl.Get(origins_->Url("/hello"), fwd.Port());
  EXPECT_TRUE(refused.status == 401 || refused.status == 407) << refused.status;
  // The status alone would not show that the origin's page was withheld, so the body is checked
  // too.
  EXPECT_EQ(refused.body.find("hello from origin"), std::string::npos);
}

TEST_F(ForwardServerTest, ReachesSocks5UpstreamsWithOrWithoutLogin) {
  Socks5Upstream socks;
  for (std::string user : {"bob", ""}) {
    SCOPED_TRACE(user);
    // The password is given in both rounds; the entries seen below show that it is sent only along
    // with a user name.
    auto options = Through(socks.Port(), user, "pw");
    options.kind = vorelink::proxy_forward::UpstreamKind::Socks5;
    RunningForwarder fwd(options);
    Curl curl;
    EXPECT_EQ(curl.Get(origins_->Url("/hello"), fwd.Port()).body, "hello from origin");
    EXPECT_EQ(curl.Get(origins_->TlsUrl("/hello"), fwd.Port(), origins_->Ca()).body, "hello from origin");
  }
  auto seen = socks.Seen();
  // Two rounds of two requests, in order: plain then TLS with the login, then the same pair
  // without it.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], fmt::format("bob:pw 127.0.0.1:{}", origins_->httpPort));
  EXPECT_EQ(seen[1], fmt::format("bob:pw localhost:{}", origins_->httpsPort));
  // The "-" is what the SOCKS server records when the client did not offer the user/password
  // method.
  EXPECT_EQ(seen[2], fmt::format("- 127.0.0.1:{}", origins_->httpPort));
}

TEST_F(ForwardServerTest, KeepsTheUpstreamConnectionAlive) {
  RecordingUpstream upstream;
  RunningForwarder fwd(Through(upstream.Port()));
  Curl curl;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(curl.Get(origins_->Url("/hello"), fwd.Port()).status, 200);
  // Five requests on one curl handle must share a single upstream connection. The recording
  // upstream permits this by sending a Content-Length and then waiting for the next head.
  EXPECT_EQ(upstream.Connections(), 1);
}

TEST_F(ForwardServerTest, UpstreamFailuresGiveCleanErrorsAndServingGoesOn) {
  {
    RunningForwarder fwd(Through(FreePort()));  // nothing listens there
    Curl curl;
    // The second round shows that a failed dial does not stop the forwarder from serving.
    for (int i = 0; i < 2; ++i) {
      auto r = curl.Get(origins_->Url("/hello"), fwd.Port());
      EXPECT_EQ(r.status, 502);
      EXPECT_NE(r.body.find("upstream proxy unreachable"), std::string::npos) << r.body;
    }
    // A CONNECT has to fail as well, since no tunnel can be opened; curl reports that as a
    // transfer error rather than as a page.
    EXPECT_NE(curl.Get(origins_->TlsUrl("/hello"), fwd.Port(), origins_->Ca()).code, CURLE_OK);
  }
  RecordingUpstream upstream;
  RunningForwarder fwd(Through(upstream.Port()));
  Curl dying;
  // The upstream promises 1000000 bytes, sends 7 and closes. The client must see the body cut
  // short, not a complete response.
  EXPECT_EQ(dying.Get(origins_->Url("/die"), fwd.Port()).code, CURLE_PARTIAL_FILE);
  Curl healthy;
  EXPECT_EQ(healthy.Get(origins_->Url("/hello"), fwd.Port()).status, 200);
  // The handle that met the broken transfer has to work again, although the upstream closed the
  // connection it had used.
  EXPECT_EQ(dying.Get(origins_->Url("/hello"), fwd.Port()).status, 200);
}

TEST_F(ForwardServerTest, SlowClientHoldsOnlyItsOwnConnection) {
  RecordingUpstream upstream;
  auto options = Through(upstream.Port());
  // Sending the 86 bytes of the head below at 100 ms each takes about 8.6 s, so this limit runs
  // out long before the head is complete.
  options.headerTimeout = std::chrono::milliseconds(1500);
  RunningForwarder fwd(options);
  int slow = ConnectLoopback(fwd.Port());
  ASSERT_GE(slow, 0);
  std::atomic<bool> cut{false};
  std::thread loris([&] {
    const std::string head = "GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\nX-Pad: aaaaaaaaaaaaaaaaaaaa\r\n\r\n";
    for (char c : head) {
      if (!SendAll(slow, std::string_view(&c, 1))) break;
      std::this_thread::sleep_for(100ms);
      char probe;
      // With MSG_DONTWAIT a quiet open connection gives -1, and 0 means that the peer closed it.
      // Bytes of an error answer, if there are some, are read off one per round first.
      if (::recv(slow, &probe, 1, MSG_DONTWAIT) == 0) {
        cut = true;
        break;
      }
    }
  });
  Curl curl;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(curl.Get(origins_->Url("/hello"), fwd.Port()).status, 200);
    // The bound lies below the 1.5 s head time-out, so a forwarder that served one connection at a
    // time would fail here while waiting for the slow one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  // The thread uses `slow` and `cut`, so it is joined before the descriptor is closed and the flag
  // is read.
  loris.join();
  ::close(slow);
  EXPECT_TRUE(cut) << "the slow connection should be closed after the head time-out";
}

TEST_F(ForwardServerTest, ShutdownClosesTunnelsAndFreesThePort) {
  RecordingUpstream upstream;
  auto fwd = std::make_unique<RunningForwarder>(Through(upstream.Port()));
  int port = fwd->Port();
  int tunnel = ConnectLoopback(port);
  // The tunnel is opened by hand because the test needs the raw socket, to watch what the shutdown
  // does to it.
  ASSERT_TRUE(SendAll(tunnel, fmt::format("CONNECT 127.0.0.1:{0} HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\n\r\n",
                                          origins_->httpPort)));
  std::string rest;
  auto answer = ReadHead(tunnel, rest);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200"));

  fwd->StopAndJoin();
  // End() is read only after the join, when the serving thread has stored its result. An orderly
  // shutdown is reported with this text.
  EXPECT_EQ(fwd->End(), "http: Server closed");
  char c;
  // Either an end of stream (0) or a reset (-1) counts as closed.
  EXPECT_LE(::recv(tunnel, &c, 1, 0), 0) << "the tunnel should be closed";
  ::close(tunnel);

  auto options = Through(upstream.Port());
  // Binding the very same port again proves that the first forwarder released it, even though its
  // object still exists.
  options.localPort = port;
  RunningForwarder again(options);
  Curl curl;
  EXPECT_EQ(curl.Get(origins_->Url("/hello"), again.Port()).status, 200);
}

TEST_F(ForwardServerTest, BindFailureEndsServingWithTheError) {
  RecordingUpstream upstream;
  auto options = Through(upstream.Port());
  options.localPort = upstream.Port();  // taken
  // The server is used directly, since ListenAndServe is expected to return at once;
  // RunningForwarder would run it on a thread and wait for it to listen.
  vorelink::proxy_forward::ForwardServer server(options);
  auto r = server.ListenAndServe();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Error().find(fmt::format("127.0.0.1:{}", upstream.Port())), std::string::npos) << r.error().Error();
}

TEST_F(ForwardServerTest, RefusesRequestsThatAreNotProxyRequests) {
  RecordingUpstream upstream;
  RunningForwarder fwd(Through(upstream.Port()));
  struct Case {
    std::string request;
    std::string status;
  };
  // These go out over raw sockets because curl would not send such requests. The strings with a
  // NUL are given their length (47 and 32 bytes), as construction from a plain literal would stop
  // at the NUL.
  const std::vector<Case> cases = {
      {"GET /local HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabc", "HTTP/1.1 400"},
      {"CONNECT nohost HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"garbage\r\n\r\n", "HTTP/1.1 400"},
      // A bare line break or NUL would let the client write its own lines to the upstream.
      {"CONNECT a:443\nX-I:1\nb:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nX-A: 1\nX-Injected: 1\r\n\r\n", "HTTP/1.1 400"},
      {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nX-A: 1\rX-Injected: 1\r\n\r\n", "HTTP/1.1 400"},
      {std::string("GET http://a.test/\0x HTTP/1.1\r\nHost: a.test\r\n\r\n", 47), "HTTP/1.1 400"},
      {std::string("CONNECT a.test\0:443 HTTP/1.1\r\n\r\n", 32), "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    int fd = ConnectLoopback(fwd.Port());
    ASSERT_TRUE(SendAll(fd, c.request));
    std::string rest;
    auto head = ReadHead(fd, rest);
    ASSERT_TRUE(head) << c.request;
    EXPECT_TRUE(head->starts_with(c.status)) << *head;
    ::close(fd);
  }
  // A 400 to the client is not enough: nothing of these requests may have reached the upstream.
  EXPECT_TRUE(upstream.Heads().empty());
}

// Reads the request head, then says nothing until the peer goes away.
class SilentUpstream : public ThreadedServer {
 public:
  SilentUpstream() { Start(); }
  ~SilentUpstream() override { Stop(); }

 protected:
  void Handle(int fd) override {
    std::string rest;
    if (!ReadHead(fd, rest)) return;
    char c;
    // The recv loop ends when the forwarder closes its side or when Stop() shuts the socket down,
    // so the worker can be joined.
    while (::recv(fd, &c, 1, 0) > 0) {
    }
  }
};

TEST_F(ForwardServerTest, UpstreamThatNeverAnswersGivesGatewayTimeout) {
  SilentUpstream upstream;
  auto options = Through(upstream.Port());
  options.responseHeadTimeout = std::chrono::milliseconds(300);
  RunningForwarder fwd(options);
  // Both paths are covered: waiting for the response to a relayed request, and waiting for the
  // upstream's answer to a CONNECT.
  for (const std::string request : {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n",
                                    "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n"}) {
    int fd = ConnectLoopback(fwd.Port());
    ASSERT_TRUE(SendAll(fd, request));
    std::string rest;
    auto head = ReadHead(fd, rest);
    ::close(fd);
    ASSERT_TRUE(head) << request;
    EXPECT_TRUE(head->starts_with("HTTP/1.1 504")) << *head;
  }
}

TEST_F(ForwardServerTest, IdleTunnelIsClosedWhileABusyOneLives) {
  RecordingUpstream upstream;
  auto options = Through(upstream.Port());
  options.tunnelIdleTimeout = std::chrono::milliseconds(400);
  RunningForwarder fwd(options);
  int tunnel = ConnectLoopback(fwd.Port());
  ASSERT_TRUE(SendAll(tunnel, fmt::format("CONNECT 127.0.0.1:{0} HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\n\r\n",
                                          origins_->httpPort)));
  std::string rest;
  auto answer = ReadHead(tunnel, rest);
  ASSERT_TRUE(answer && answer->starts_with("HTTP/1.1 200")) << answer.value_or("closed");

  // Requests 200 ms apart keep it open well past the idle time.
  const std::string body = "hello from origin";
  // Five rounds take at least 1 s, more than twice the 400 ms limit, so the tunnel survives only
  // if traffic restarts the idle clock.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(SendAll(tunnel, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << i;
    auto head = ReadHead(tunnel, rest);
    ASSERT_TRUE(head && head->starts_with("HTTP/1.1 200")) << i;
    char buf[256];
    // ReadHead may already have taken some or all of the 17 body bytes into `rest`; only the
    // missing ones are received, since a further recv would block.
    while (rest.size() < body.size()) {
      auto n = ::recv(tunnel, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << i;
      rest.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(rest.substr(0, body.size()), body);
    // What is left in `rest` must begin with the next response head, or the next ReadHead would
    // return the wrong text.
    rest.erase(0, body.size());
  }
  auto quiet = std::chrono::steady_clock::now();
  char c;
  // The test sends nothing more, so this blocks until the forwarder closes the tunnel.
  EXPECT_EQ(::recv(tunnel, &c, 1, 0), 0) << "the idle tunnel should be closed";
  EXPECT_LT(std::chrono::steady_clock::now() - quiet, 5s);
  ::close(tunnel);
}

TEST_F(ForwardServerTest, ConnectionsBeyondTheCapAreRefused) {
  RecordingUpstream upstream;
  auto options = Through(upstream.Port());
  options.maxConnections = 2;
  RunningForwarder fwd(options);
  int first = ConnectLoopback(fwd.Port());
  int second = ConnectLoopback(fwd.Port());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  std::this_thread::sleep_for(200ms);  // both accepted and holding their places

  int third = ConnectLoopback(fwd.Port());
  std::string rest;
  // The third client sends no request at all: the refusal comes on connecting, without waiting for
  // a head.
  auto refused = ReadHead(third, rest);
  ::close(third);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with("HTTP/1.1 503")) << *refused;

  ::close(first);
  // Gives the forwarder time to notice the close and free the place, which the curl request then
  // takes while `second` still holds the other.
  std::this_thread::sleep_for(200ms);
  Curl curl;
  EXPECT_EQ(curl.Get(origins_->Url("/hello"), fwd.Port()).status, 200);
  ::close(second);
}

}  // namespace
