/*
 * Exercises ImgUrlToBase64 over real loopback connections: encoded bodies, failed fetches and
 * reads, redirects, the size limit, the address rules and the choice of proxy. A test starts
 * canned servers on ports the kernel picks, then names their origins in a temporary configuration
 * file, because a direct fetch from an unconfigured loopback address is refused. The call runs on
 * the test's thread while the server's own thread records the request and answers it.
 * Configuration and environment are process-wide, so scope objects change them and undo the change
 * when the scope ends.
 */
#include "global/ImgUrlToBase64.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/Config.h"
#include "global/Strings.h"

namespace vorelink::global {
namespace {

// A loopback server that answers every connection with one canned response and closes;
// raw sockets so that a body shorter than its Content-Length can be sent.
class CannedServer {
 public:
  explicit CannedServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname reads
    // it back for Url.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since Serve uses the listening socket and the members set up before it.
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedServer() {
    // Set before the shutdown that wakes a blocked accept, so Serve leaves its loop; the join then
    // keeps the members alive until the thread has ended.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string Url(const std::string& path = "/img.png") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string Origin() const { return Url(""); }
  // The heads of the requests received so far.
  std::vector<std::string> Requests() {
    // Returns a copy made under the lock, as Serve may be appending at the same time.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      // A request head can arrive in several pieces, so reading goes on to the blank line that
      // ends it, or until the client closes.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        // Recorded before the answer is sent, so a caller that already has its response also finds
        // its request in Requests.
        std::lock_guard lock(mu_);
        requests_.push_back(request);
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
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// Puts these origins in force as configured endpoints (as the demo's and the tests'
// vorelink.json do for the simulators) for one scope.
class ConfiguredEndpoints {
 public:
  explicit ConfiguredEndpoints(const std::vector<std::string>& origins) {
    nlohmann::json endpoints = nlohmann::json::object();
    // The file needs known endpoint names, so the origins borrow the default ones in iteration
    // order; there must be no more origins than defaults.
    auto name = config::DefaultEndpoints().begin();
    for (const auto& origin : origins) endpoints[(name++)->first] = origin;
    // The process id keeps parallel test processes apart, but two objects alive in one process
    // would share this file.
    path_ = std::filesystem::temp_directory_path() / ("vorelink-img-" + std::to_string(::getpid()) + ".json");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(path_) << nlohmann::json{{"endpoints", endpoints}}.dump();
    EXPECT_TRUE(config::LoadConfigFile(path_.string()).has_value());
  }
  ~ConfiguredEndpoints() {
    config::ResetConfigFile();
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  // Empty when the variable was not set, which the destructor must tell apart from one set to an
  // empty string.
  std::optional<std::string> old_;
};

// The announced length is separate from the body so that the two can disagree, as with 10 bytes
// sent under a Content-Length of 100.
std::string Response(const std::string& status, const std::string& body, std::size_t length) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(ImgUrlToBase64, EncodesTheBodyWhateverTheStatus) {
  // The explicit length of 10 keeps the NUL and the byte after it; without it the string would end
  // after 8 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  CannedServer ok(Response("200 OK", png, png.size()));
  CannedServer missing(Response("404 Not Found", "gone", 4));
  CannedServer empty(Response("200 OK", "", 0));
  ConfiguredEndpoints configured({ok.Origin(), missing.Origin(), empty.Origin()});
  EXPECT_EQ(ImgUrlToBase64(ok.Url(), "").value(), "iVBORw0KGgoA/w==");
  EXPECT_EQ(ImgUrlToBase64(missing.Url(), "").value(), "Z29uZQ==");
  EXPECT_EQ(ImgUrlToBase64(empty.Url(), "").value(), "");
}

TEST(ImgUrlToBase64, ReportsWhichStepFailed) {
  // Ten of the hundred announced bytes arrive before the close, so the fetch starts well and the
  // read is what fails.
  CannedServer cut(Response("200 OK", "0123456789", 100));
  std::optional<ConfiguredEndpoints> configured(std::in_place, std::vector<std::string>{cut.Origin()});
  auto partial = ImgUrlToBase64(cut.Url(), "");
  ASSERT_FALSE(partial.has_value());
  EXPECT_TRUE(partial.error().Error().starts_with("读取图片数据失败: ")) << partial.error().Error();

  int port = 0;
  {
    // Lives just long enough to learn a free port; once it is destroyed, connecting to that port
    // should be refused.
    CannedServer gone("");
    // The text after the last colon still carries the path, but stoi stops at the slash:
    // "8080/img.png" gives 8080.
    port = std::stoi(gone.Url().substr(gone.Url().rfind(':') + 1));
  }
  configured.reset();
  // The dead port is configured so that the connection itself fails; the rule against local
  // addresses would give the same message prefix.
  configured.emplace(std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port)});
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(port) + "/x.png", std::string("file:///etc/hostname"),
                                 std::string("not a url")}) {
    auto failed = ImgUrlToBase64(url, "");
    ASSERT_FALSE(failed.has_value()) << url;
    EXPECT_TRUE(failed.error().Error().starts_with("获取图片失败: ")) << failed.error().Error();
  }
}

// The address comes from outside: a redirect must not lead to this machine or to another
// scheme, and a body past the limit is cut off, whether its length is announced or not.
// The first hop is a configured endpoint, as the simulators of the tests and the demo are.
TEST(ImgUrlToBase64, RefusesLocalRedirectsAndOversizedImages) {
  // This server would deliver an image if a redirect to it were followed. Its origin is left out
  // of the configuration below, so the redirect rule has to stop the call.
  CannedServer image(Response("200 OK", "png", 3));
  const std::string port = image.Url().substr(image.Url().rfind(':') + 1, image.Url().find('/', 8) - image.Url().rfind(':') - 1);
  auto redirect = [](const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  };
  // Each response is paired with the exact error it must cause. Both oversized bodies are one byte
  // over the limit; the second announces no length, so the excess shows only as the bytes arrive.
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
    ConfiguredEndpoints configured({server.Origin()});
    auto result = ImgUrlToBase64(server.Url(), "");
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().Error(), message);
  }
}

// Only the hosts the configuration names may be on this machine or its network: anything
// else there (the console, the local proxies, the router) is refused before it is reached.
TEST(ImgUrlToBase64, StaysOffThisMachineAndItsNetworkUnlessConfigured) {
  CannedServer image(Response("200 OK", "png", 3));
  CannedServer toPrivate("HTTP/1.1 302 Found\r\nLocation: http://192.168.0.1/a.png\r\nContent-Length: 0\r\n\r\n");
  struct Case {
    std::string url;
    bool configured;
    std::string want;  // the error, or "" for the image
  };
  // The first and last rows fetch the same URL, so the configuration alone decides between refusal
  // and image.
  const Case cases[] = {
      {image.Url(), false, "获取图片失败: 不允许访问本机地址"},
      {"http://localhost:" + image.Origin().substr(image.Origin().rfind(':') + 1) + "/img.png", false,
       "获取图片失败: 不允许访问本机地址"},
      {"http://10.255.255.1/a.png", false, "获取图片失败: 不允许访问内网地址"},
      {"http://[fe80::1]/a.png", false, "获取图片失败: 不允许访问内网地址"},
      {toPrivate.Url(), true, "获取图片失败: 不允许重定向到内网地址"},
      {image.Url(), true, ""},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so the settings of a configured row end with it and cannot leak
    // into the next.
    std::optional<ConfiguredEndpoints> configured;
    if (c.configured) configured.emplace(std::vector<std::string>{image.Origin(), toPrivate.Origin()});
    auto result = ImgUrlToBase64(c.url, "");
    if (c.want.empty()) {
      // On failure the error text takes the image's place, so the test output shows the reason.
      // "cG5n" is "png" in Base64.
      EXPECT_EQ(result ? *result : result.error().Error(), "cG5n") << c.url;
    } else {
      ASSERT_FALSE(result.has_value()) << c.url;
      EXPECT_EQ(result.error().Error(), c.want) << c.url;
    }
  }
  EXPECT_EQ(image.Requests().size(), 1u) << "only the configured call reached the server";
}

// The platform must see the account's proxy, never the user's own address, and no proxy
// that happens to be set in the environment.
TEST(ImgUrlToBase64, GoesThroughTheGivenProxyOnlyAndSendsNoCookie) {
  const std::string viaProxy = "image through the proxy";
  CannedServer proxy(Response("200 OK", viaProxy, viaProxy.size()));
  // Names under .example are reserved and not expected to resolve, so success means the proxy was
  // left to look up the host. The proxy's own loopback address needs no configuration here.
  auto fromProxy = ImgUrlToBase64("http://avatar.example/a.png", proxy.Origin());
  ASSERT_TRUE(fromProxy.has_value()) << fromProxy.error().Error();
  EXPECT_EQ(*fromProxy, Base64Encode(viaProxy));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // A client sends the full URL in the request line to a proxy; a direct request would start with
  // "GET /a.png".
  EXPECT_TRUE(proxy.Requests()[0].starts_with("GET http://avatar.example/a.png HTTP/1.1\r\n")) << proxy.Requests()[0];

  CannedServer environmentProxy(Response("200 OK", "wrong", 5));
  CannedServer image(Response("200 OK", "png", 3));
  ConfiguredEndpoints configured({image.Origin()});
  // If either variable were obeyed, the result would be "wrong" in Base64, "d3Jvbmc=", and the
  // environment proxy would have a request on record.
  ScopedEnv httpProxy("http_proxy", environmentProxy.Origin());
  ScopedEnv allProxy("ALL_PROXY", environmentProxy.Origin());
  EXPECT_EQ(ImgUrlToBase64(image.Url(), "").value_or("failed"), "cG5n");
  EXPECT_TRUE(environmentProxy.Requests().empty());

  for (const auto& head : {proxy.Requests()[0], image.Requests().at(0)}) {
    // Header names ignore case, so the head is lowered first; the leading line break in the search
    // matches only at the start of a header line.
    std::string lower = head;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.find("\r\ncookie:"), std::string::npos) << head;
  }
}

}  // namespace
}  // namespace vorelink::global
