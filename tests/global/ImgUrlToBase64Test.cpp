#include "global/ImgUrlToBase64.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace
}  // namespace vorelink::global
