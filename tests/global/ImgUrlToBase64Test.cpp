#include "global/ImgUrlToBase64.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>
#include <thread>

namespace vorelink::global {
namespace {

// A loopback server that answers every connection with one canned response and closes;
// raw sockets so that a body shorter than its Content-Length can be sent.
class CannedServer {
 public:
  explicit CannedServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string Url(const std::string& path = "/img.png") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Serve() {
    while (!stop_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string Response(const std::string& status, const std::string& body, std::size_t length) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(ImgUrlToBase64, EncodesTheBodyWhateverTheStatus) {
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  CannedServer ok(Response("200 OK", png, png.size()));
  EXPECT_EQ(ImgUrlToBase64(ok.Url()).value(), "iVBORw0KGgoA/w==");

  CannedServer missing(Response("404 Not Found", "gone", 4));
  EXPECT_EQ(ImgUrlToBase64(missing.Url()).value(), "Z29uZQ==");

  CannedServer empty(Response("200 OK", "", 0));
  EXPECT_EQ(ImgUrlToBase64(empty.Url()).value(), "");
}

TEST(ImgUrlToBase64, ReportsWhichStepFailed) {
  CannedServer cut(Response("200 OK", "0123456789", 100));
  auto partial = ImgUrlToBase64(cut.Url());
  ASSERT_FALSE(partial.has_value());
  EXPECT_TRUE(partial.error().Error().starts_with("读取图片数据失败: ")) << partial.error().Error();

  int port = 0;
  {
    CannedServer gone("");
    port = std::stoi(gone.Url().substr(gone.Url().rfind(':') + 1));
  }
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(port) + "/x.png", std::string("file:///etc/hostname"),
                                 std::string("not a url")}) {
    auto failed = ImgUrlToBase64(url);
    ASSERT_FALSE(failed.has_value()) << url;
    EXPECT_TRUE(failed.error().Error().starts_with("获取图片失败: ")) << failed.error().Error();
  }
}

// The address comes from outside: a redirect must not lead to this machine or to another
// scheme, and a body past the limit is cut off, whether its length is announced or not.
TEST(ImgUrlToBase64, RefusesLocalRedirectsAndOversizedImages) {
  CannedServer image(Response("200 OK", "png", 3));
  const std::string port = image.Url().substr(image.Url().rfind(':') + 1, image.Url().find('/', 8) - image.Url().rfind(':') - 1);
  auto redirect = [](const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  };
  std::vector<std::pair<std::string, std::string>> cases = {
      {redirect(image.Url()), "获取图片失败: 不允许重定向到本机地址"},
      {redirect("http://localhost:" + port + "/img.png"), "获取图片失败: 不允许重定向到本机地址"},
      {redirect("http://[::1]:" + port + "/img.png"), "获取图片失败: 不允许重定向到本机地址"},
      {redirect("file:///etc/hostname"), "获取图片失败: 不允许的重定向地址"},
      {redirect("ftp://example.com/a.png"), "获取图片失败: 不允许的重定向地址"},
      {Response("200 OK", std::string(kMaxImageBytes + 1, 'x'), kMaxImageBytes + 1), "读取图片数据失败: 图片超过10MB"},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kMaxImageBytes + 1, 'x'), "读取图片数据失败: 图片超过10MB"},
  };
  // A name of this machine that resolves to a loopback address is caught once connected.
  char name[256] = {};
  addrinfo* found = nullptr;
  if (::gethostname(name, sizeof name - 1) == 0 && ::getaddrinfo(name, nullptr, nullptr, &found) == 0) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (found->ai_family == AF_INET && (ntohl(in->sin_addr.s_addr) >> 24) == 127) {
      cases.emplace_back(redirect("http://" + std::string(name) + ":" + port + "/img.png"), "获取图片失败: 不允许重定向到本机地址");
    }
    ::freeaddrinfo(found);
  }
  for (const auto& [response, message] : cases) {
    CannedServer server(response);
    auto result = ImgUrlToBase64(server.Url());
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().Error(), message);
  }
}

}  // namespace
}  // namespace vorelink::global
