// The server against bad input over raw sockets: every case gets a clear answer or a
// closed connection, and a normal request is served right after it.
#include "appWeb/core/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appWeb/core/Router.h"
#include "appWeb/core/Site.h"

using namespace vorelink::appWeb;

namespace {

// A client socket with a generous receive timeout, so that a fault shows as a failure and
// never as a hung test.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  bool Send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything until the server closes the connection (or the timeout).
  std::string ReadToClose() {
    std::string out;
    char buf[4096];
    while (true) {
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // True when the server closes the connection without sending anything (false when it
  // answers, or when nothing happens within the receive timeout).
  bool ClosedWithoutAnswer() {
    char buf[256];
    ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  // One answer whose body is `bodySize` bytes long.
  std::string ReadAnswer(size_t bodySize) {
    std::string out;
    char buf[4096];
    while (true) {
      size_t headEnd = out.find("\r\n\r\n");
      if (headEnd != std::string::npos && out.size() >= headEnd + 4 + bodySize) return out;
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class HttpServerTest : public ::testing::Test {
 protected:
  static constexpr size_t kTestBodyLimit = 1 << 20;
  static constexpr auto kTestHeaderTimeout = std::chrono::milliseconds(2500);

  void SetUp() override {
    Group(router_, "").Get("/ok", [](Ctx& ctx) { ctx.Text("ok"); }).Post("/size", [](Ctx& ctx) {
      ctx.Text(std::to_string(ctx.Raw().body.size()));
    });
    server_.SetHeaderTimeoutForTests(kTestHeaderTimeout);
    auto port = server_.Listen("127.0.0.1", 0);
    ASSERT_TRUE(port);
    port_ = *port;
    router_.SetOptions(RouterOptions{port_, false, false});
    thread_ = std::thread([this] { server_.Serve(); });
  }
  void TearDown() override {
    server_.Shutdown(vorelink::global::Clock::now() + std::chrono::seconds(5));
    if (thread_.joinable()) thread_.join();
  }

  // A plain request on a fresh connection, as any client would send it next.
  void ExpectServed(const std::string& after) {
    RawClient client(port_);
    ASSERT_TRUE(client.Connected()) << after;
    ASSERT_TRUE(client.Send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << after;
    auto answer = client.ReadAnswer(2);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << after;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << after;
  }

  Site site_{SiteOptions{}};
  Router router_;
  HttpServer server_{router_, site_, HttpServerOptions{kTestBodyLimit}};
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpServerTest, BadHeadsAreAnsweredAndTheServerGoesOn) {
  std::string manyHeaders = "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 100; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  std::string hugeHead = "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 10; ++i) hugeHead += "X-H" + std::to_string(i) + ": " + std::string(7000, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* want;
  } cases[] = {
      {"malformed request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"no version", "GET /ok\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"target not a path", "GET ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad header line", "GET /ok HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"target over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"header line over 8 KiB", "GET /ok HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"101 header lines", manyHeaders + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"head over 64 KiB", hugeHead + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"unknown method", "BREW /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (auto& c : cases) {
    RawClient client(port_);
    ASSERT_TRUE(client.Connected()) << c.what;
    client.Send(c.request);
    EXPECT_EQ(StatusLine(client.ReadAnswer(0)), c.want) << c.what;
    ExpectServed(c.what);
  }
}

TEST_F(HttpServerTest, BodyOverTheLimitIsRefusedBeforeItIsSent) {
  RawClient client(port_);
  ASSERT_TRUE(client.Connected());
  // Only the head goes out: the answer must come without the body.
  client.Send("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
              std::to_string(kTestBodyLimit + 1) + "\r\n\r\n");
  EXPECT_EQ(StatusLine(client.ReadAnswer(0)), "HTTP/1.1 413 Payload Too Large");
  // The client may send its body anyway; the server drops it and closes.
  client.Send(std::string(64 << 10, 'a'));
  ExpectServed("413");

  // Asking first: no 100 Continue, the refusal at once.
  RawClient asking(port_);
  asking.Send("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
              std::to_string(kTestBodyLimit + 1) + "\r\n\r\n");
  EXPECT_EQ(StatusLine(asking.ReadAnswer(0)), "HTTP/1.1 413 Payload Too Large");
  RawClient admitted(port_);
  admitted.Send("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(StatusLine(admitted.ReadAnswer(0)), "HTTP/1.1 100 Continue");
}

TEST_F(HttpServerTest, KeptAliveConnectionServesOneRequestAfterAnother) {
  RawClient client(port_);
  ASSERT_TRUE(client.Connected());
  std::string answers;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.Send("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nabcd"));
    auto answer = client.ReadAnswer(1);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << i;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n4")) << i;
  }
  // HEAD: the length of the answer GET would give, and no body.
  ASSERT_TRUE(client.Send("HEAD /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  auto head = client.ReadToClose();
  EXPECT_EQ(StatusLine(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 2\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

TEST_F(HttpServerTest, SlowClientLosesItsConnection) {
  RawClient slow(port_);
  ASSERT_TRUE(slow.Connected());
  // One byte a second, for longer than the (shortened) head timeout; others are served
  // meanwhile.
  std::string head = "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (size_t i = 0; i < 6; ++i) {
    slow.Send(head.substr(i, 1));
    ExpectServed("while a slow client sends");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_TRUE(slow.ClosedWithoutAnswer());
  ExpectServed("slow client");
}

TEST_F(HttpServerTest, ConnectionsOverTheBoundWaitAndAreServed) {
  // More idle connections than the server takes at once: the ones over the bound wait in
  // the listen queue, and a real request is served once the idle ones time out.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (size_t i = 0; i < kMaxConnections + 8; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  ExpectServed("idle connections over the bound");
}

}  // namespace
