/*
 * Runs both ends of a proxy chain inside the test process, using blocking sockets and a thread per
 * connection. A test starts an upstream on a port chosen by the kernel, passes that port to a
 * RunningForwarder in its options, and sends requests to the forwarder's own port with Curl or a
 * raw socket. The upstreams derive from ThreadedServer, which accepts and tracks connections while
 * the derived class speaks the protocol in Handle(). Since Handle() runs on worker threads, a
 * derived class starts the server in its constructor and stops it in its destructor, while its own
 * members still exist.
 */
#pragma once
// Loopback helpers for the forwarder tests and benchmarks: a recording upstream proxy,
// origin servers (plain and TLS), tinyproxy as a child process, a curl client and a
// forwarder running on its own thread. Everything is torn down by its destructor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "proxy_forward/ForwardServer.h"

namespace proxytest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and `tmpl` holds the real
    // name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "vorelink-proxy-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when something cannot be removed.
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The port stays 0 in the bind, so the kernel picks one and getsockname reads it back. Closing the
// socket frees the port again: it is unused at that moment, but not reserved.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Returns a connected descriptor that the caller must close, or -1 when nothing accepts on the
// port.
inline int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Without Nagle's delay small writes leave at once, which matters to tests that send single
  // bytes or short requests.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the rest goes round again. MSG_NOSIGNAL turns a
    // closed peer into a false result instead of a SIGPIPE that would kill the test program.
    auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until "\r\n\r\n"; the head (with the blank line) or nothing on EOF/error.
inline std::optional<std::string> ReadHead(int fd, std::string& rest) {
  for (;;) {
    // `rest` is searched before receiving, as one recv can bring more than a head. With
    // "A\r\n\r\nB" the head is the first 5 bytes and "B" stays for the next call, so the caller
    // must keep the same `rest` for the whole connection.
    if (auto at = rest.find("\r\n\r\n"); at != std::string::npos) {
      std::string head = rest.substr(0, at + 4);
      rest.erase(0, at + 4);
      return head;
    }
    char buf[4096];
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    rest.append(buf, static_cast<size_t>(n));
  }
}

// Copies fd `from` to fd `to` until EOF, then half-closes `to`.
inline void Splice(int from, int to) {
  // The half-close at the end passes the end of stream on while the opposite direction can still
  // deliver data; a tunnel therefore needs two of these calls, one of them on its own thread.
  char buf[32768];
  for (;;) {
    auto n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (!SendAll(to, std::string_view(buf, static_cast<size_t>(n)))) break;
  }
  ::shutdown(to, SHUT_WR);
}

// A small blocking TCP server: one thread per connection, all joined on destruction.
class ThreadedServer {
 public:
  ThreadedServer() = default;
  virtual ~ThreadedServer() { Stop(); }

  void Start() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd_, 512);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket listens and port_ is set, so Port() is valid as soon as
    // Start() returns.
    acceptor_ = std::thread([this, fd = listenFd_] { AcceptLoop(fd); });
  }
  void Stop() {
    // Makes a second call harmless: a derived destructor stops the server first, and the base
    // destructor calls Stop() again.
    if (listenFd_ < 0) return;
    ::shutdown(listenFd_, SHUT_RDWR);
    // The shutdown above wakes the blocked accept. The acceptor has to be gone before the next
    // steps, since it is the thread that adds to workers_ and openFds_ for new connections.
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    {
      std::lock_guard lock(mu_);
      // Wakes workers blocked in recv or send; without it the joins below could wait for as long
      // as a client stays connected.
      for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without holding mu_, because a finishing worker takes that lock to unregister its
    // descriptor and would deadlock.
    for (auto& t : workers_) t.join();
    workers_.clear();
  }
  int Port() const { return port_; }
  // Counts accepted connections in total, including those already closed, so a test can tell reuse
  // from reconnecting.
  int Connections() const { return connections_.load(); }

 protected:
  virtual void Handle(int fd) = 0;
  // Handle() also registers the outgoing sockets it opens, so that Stop() can interrupt a tunnel
  // from both ends.
  void Track(int fd) {
    std::lock_guard lock(mu_);
    openFds_.push_back(fd);
  }

 private:
  void AcceptLoop(int listenFd) {
    for (;;) {
      int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      Track(fd);
      workers_.emplace_back([this, fd] {
        Handle(fd);
        // Unregistering and closing under one lock keeps Stop() from shutting down a number the
        // system has already given to another socket.
        std::lock_guard lock(mu_);
        std::erase(openFds_, fd);
        ::close(fd);
      });
    }
  }

  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::list<std::thread> workers_;
  std::mutex mu_;
  std::vector<int> openFds_;
  std::atomic<int> connections_{0};
};

// An upstream proxy that records every request head it receives. Absolute-form requests
// are answered by the upstream itself ("upstream saw <target>"), with keep-alive; the
// target path "/die" gets a head promising 1 MB, a few bytes, and a closed socket.
// CONNECT is honoured by connecting to the named loopback port and splicing.
class RecordingUpstream : public ThreadedServer {
 public:
  RecordingUpstream() { Start(); }
  ~RecordingUpstream() override { Stop(); }

  std::vector<std::string> Heads() {
    std::lock_guard lock(headsMu_);
    return heads_;
  }
  void ClearHeads() {
    std::lock_guard lock(headsMu_);
    heads_.clear();
  }

 protected:
  void Handle(int fd) override {
    std::string rest;
    for (;;) {
      auto head = ReadHead(fd, rest);
      if (!head) return;
      {
        std::lock_guard lock(headsMu_);
        // Recorded before the answer is sent, so a client that has its response can rely on
        // finding the head in Heads().
        heads_.push_back(*head);
      }
      auto sp1 = head->find(' ');
      auto sp2 = head->find(' ', sp1 + 1);
      // For "CONNECT localhost:8443 HTTP/1.1" the spaces are at 7 and 22, which gives the method
      // "CONNECT" and the 14 characters "localhost:8443".
      std::string method = head->substr(0, sp1), target = head->substr(sp1 + 1, sp2 - sp1 - 1);
      if (method == "CONNECT") {
        // Only the port after the last colon is used; whatever host was named, the connection goes
        // to loopback.
        int port = std::stoi(target.substr(target.rfind(':') + 1));
        int up = ConnectLoopback(port);
        if (up < 0) {
          SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
          return;
        }
        SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        // Bytes that arrived together with the CONNECT head already belong to the tunnel, and
        // would be lost if only the splicing below fed it.
        if (!rest.empty()) SendAll(up, rest);
        Track(up);
        std::thread back([fd, up] { Splice(up, fd); });
        // This thread carries client to origin and `back` the other way. `up` may be closed only
        // after both are done.
        Splice(fd, up);
        back.join();
        ::close(up);
        return;
      }
      if (target.ends_with("/die")) {
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial");
        return;
      }
      std::string body = "upstream saw " + target;
      SendAll(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body));
    }
  }

 private:
  std::mutex headsMu_;
  std::vector<std::string> heads_;
};

// A SOCKS5 server (RFC 1928/1929) that records the credentials and targets it was given
// and connects to loopback targets only.
class Socks5Upstream : public ThreadedServer {
 public:
  Socks5Upstream() { Start(); }
  ~Socks5Upstream() override { Stop(); }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 protected:
  // Reads exactly n bytes and no more, so the next message stays in the socket; n = 0 succeeds
  // with an empty result.
  static bool RecvN(int fd, std::string& out, size_t n) {
    out.clear();
    while (out.size() < n) {
      char buf[512];
      auto got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return false;
      out.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  void Handle(int fd) override {
    std::string b;
    // The greeting is the version, a method count and that many method bytes. Lengths go through
    // uint8_t because a plain char above 127 could be negative.
    if (!RecvN(fd, b, 2) || b[0] != 5 || !RecvN(fd, b, static_cast<uint8_t>(b[1]))) return;
    std::string login = "-";
    // The login method is chosen whenever the client offers it, so "-" in the record means that it
    // was not offered.
    if (b.find('\x02') != std::string::npos) {
      SendAll(fd, std::string("\x05\x02", 2));
      std::string user, pass;
      // The login message is a version byte, then user and password with a length byte before
      // each. Any pair is accepted; the test judges them by what was recorded.
      if (!RecvN(fd, b, 2) || !RecvN(fd, user, static_cast<uint8_t>(b[1])) || !RecvN(fd, b, 1) ||
          !RecvN(fd, pass, static_cast<uint8_t>(b[0])))
        return;
      login = user + ":" + pass;
      SendAll(fd, std::string("\x01\x00", 2));
    } else {
      SendAll(fd, std::string("\x05\x00", 2));
    }
    std::string host, port;
    if (!RecvN(fd, b, 4)) return;
    // The fourth byte gives the address type: 1 is four raw IPv4 bytes, 3 a name with a length
    // byte before it. Other types end the connection without a reply.
    if (b[3] == 1) {
      if (!RecvN(fd, b, 4)) return;
      host = fmt::format("{}.{}.{}.{}", uint8_t(b[0]), uint8_t(b[1]), uint8_t(b[2]), uint8_t(b[3]));
    } else if (b[3] == 3) {
      if (!RecvN(fd, b, 1) || !RecvN(fd, host, static_cast<uint8_t>(b[0]))) return;
    } else {
      return;
    }
    if (!RecvN(fd, port, 2)) return;
    // The port comes high byte first: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
    int portNumber = (uint8_t(port[0]) << 8) | uint8_t(port[1]);
    {
      std::lock_guard lock(mu_);
      seen_.push_back(fmt::format("{} {}:{}", login, host, portNumber));
    }
    int up = ConnectLoopback(portNumber);
    // The replies contain NUL bytes, so the length of 10 is given explicitly. The second byte is 0
    // for success and 5 for a refused connection.
    SendAll(fd, std::string(up < 0 ? "\x05\x05\x00\x01\0\0\0\0\0\0" : "\x05\x00\x00\x01\x7f\0\0\x01\0\0", 10));
    if (up < 0) return;
    Track(up);
    std::thread back([fd, up] { Splice(up, fd); });
    Splice(fd, up);
    back.join();
    ::close(up);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A value of a header in a recorded head, or nothing.
inline std::optional<std::string> HeaderValue(const std::string& head, const std::string& name) {
  // The leading line break ties the match to the start of a header line, and the 4 added next
  // covers it plus ": ". The name is matched with its exact case.
  auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

// tinyproxy as a child process on a free loopback port, optionally with Basic auth.
class Tinyproxy {
 public:
  // `extra` is added to the configuration as it is (for example "Upstream http h:p").
  explicit Tinyproxy(const fs::path& dir, std::string basicAuth = {}, const std::string& extra = {}) {
    port_ = FreePort();
    // The port in the name keeps several instances apart in one directory.
    auto conf = dir / fmt::format("tinyproxy-{}.conf", port_);
    std::ofstream(conf) << fmt::format(
        "Port {}\nListen 127.0.0.1\nTimeout 60\nMaxClients 1000\nLogLevel Critical\nAllow 127.0.0.1\n"
        "DisableViaHeader Yes\n{}{}",
        port_, basicAuth.empty() ? "" : "BasicAuth " + basicAuth + "\n", extra);
    std::string confText = conf.string();
    // With -d tinyproxy stays in the foreground, so pid_ is the proxy itself and the destructor
    // can signal and reap it.
    std::vector<char*> argv = {const_cast<char*>("tinyproxy"), const_cast<char*>("-d"), const_cast<char*>("-c"),
                               confText.data(), nullptr};
    if (posix_spawn(&pid_, "/usr/bin/tinyproxy", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Polls until the proxy accepts, for about 5 s at most (100 tries, 50 ms apart), so that tests
    // do not race its start.
    for (int i = 0; i < 100; ++i) {
      int fd = ConnectLoopback(port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Tinyproxy() {
    // The check matters: kill with -1 would signal every process this user may signal. waitpid
    // then reaps the child, so no zombie is left.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A self-signed certificate for "localhost" and 127.0.0.1, made with the openssl tool.
inline bool MakeCert(const fs::path& dir) {
  // The key has no passphrase, so a server can load it unattended. Clients compare the host with
  // the subjectAltName entries, so both loopback names are listed there.
  auto cmd = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout '{0}/key.pem' -out '{0}/cert.pem' -days 1 "
      "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1",
      dir.string());
  return std::system(cmd.c_str()) == 0;
}

struct CurlResult {
  // `code` tells whether the transfer worked; `status` is the HTTP answer and stays 0 when none
  // arrived. A 502 page therefore still comes with CURLE_OK.
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// One curl handle: requests made with it reuse connections (keep-alive).
class Curl {
 public:
  Curl() : h_(curl_easy_init()) {}
  ~Curl() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  // A non-empty `postBody` turns the request into a POST. Options stay on the handle between
  // calls, so a CA file once given also applies to later requests.
  CurlResult Get(const std::string& url, int proxyPort, const std::string& caFile = {}, const std::string& postBody = {}) {
    CurlResult r;
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    auto proxy = fmt::format("http://127.0.0.1:{}", proxyPort);
    curl_easy_setopt(h_, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h_, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h_, CURLOPT_TIMEOUT, 20L);
    // The unary plus turns the lambda into the plain function pointer that a variadic C call
    // needs. Returning less than s * n would make curl abort the transfer.
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &r.body);
    if (!caFile.empty()) curl_easy_setopt(h_, CURLOPT_CAINFO, caFile.c_str());
    if (!postBody.empty()) {
      // Curl keeps only the pointer to this body, which is enough because the string outlives the
      // perform call.
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, postBody.data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody.size()));
      // Curl would otherwise label the body as a URL-encoded form, and cpp-httplib accepts forms
      // only up to a small size, too small for the large upload.
      headers_ = curl_slist_append(headers_, "Content-Type: application/octet-stream");
      curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    } else {
      curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    }
    r.code = curl_easy_perform(h_);
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
  }

 private:
  CURL* h_;
  curl_slist* headers_ = nullptr;
};

// A forwarder serving on its own thread for the life of this object.
class RunningForwarder {
 public:
  explicit RunningForwarder(vorelink::proxy_forward::ForwardOptions options)
      : server_(std::make_shared<vorelink::proxy_forward::ForwardServer>(std::move(options))) {
    // ListenAndServe blocks until shutdown, hence the thread. The constructor then waits up to 5 s
    // for the listening socket, so that Port() can be used straight away.
    thread_ = std::thread([this] {
      auto r = server_->ListenAndServe();
      std::lock_guard lock(mu_);
      end_ = r ? std::string("ok") : r.error().Error();
    });
    server_->WaitListening(5s);
  }
  ~RunningForwarder() {
    (void)server_->Shutdown();
    thread_.join();
  }
  int Port() const { return server_->Port(); }
  vorelink::proxy_forward::ForwardServer& Server() { return *server_; }
  void StopAndJoin() {
    (void)server_->Shutdown();
    if (thread_.joinable()) thread_.join();
    // An empty thread takes the place of the joined one, because the destructor joins
    // unconditionally and joining a non-joinable thread throws.
    thread_ = std::thread([] {});
  }
  // Empty while the forwarder is serving; the final text is certain to be there only after
  // StopAndJoin().
  std::string End() {
    std::lock_guard lock(mu_);
    return end_;
  }

 private:
  std::shared_ptr<vorelink::proxy_forward::ForwardServer> server_;
  std::thread thread_;
  std::mutex mu_;
  std::string end_;
};

}  // namespace proxytest
