// Forwarder benchmark: the same local upstream proxy (tinyproxy) and the same origin, with
// the client going (a) straight to the upstream, (b) through our forwarder, (c) through a
// second tinyproxy configured as the forwarder. Prints requests/s, added latency,
// tunnel throughput and the forwarder's peak memory, and our figures as ratios of
// tinyproxy's measured in the same run.
//
//   proxy_bench [requests=10000] [connections=20] [tunnels=200] [tunnelMiB=1]
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <numeric>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "../../tests/proxy_forward/ProxyTestKit.h"
#include "proxy_forward/ForwardServer.h"

namespace {

using namespace proxytest;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Origin for the small GETs ("ok", keep-alive) and the tunnel target (sends `blastBytes`
// and closes), both on one Asio thread.
class Origins {
 public:
  // The thread starts last: both acceptors must be listening and both accept loops queued before
  // io_ runs, and from then on the handlers belong to that thread. The blast text is built once
  // and shared by the tunnels.
  explicit Origins(std::size_t blastBytes) : blast_(blastBytes, 'b') {
    httpPort_ = Listen(httpAcceptor_);
    blastPort_ = Listen(blastAcceptor_);
    asio::co_spawn(io_, AcceptHttp(), asio::detached);
    asio::co_spawn(io_, AcceptBlast(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return even though the accept loops never finish, and the join keeps the
  // thread from touching members while they are destroyed.
  ~Origins() {
    io_.stop();
    thread_.join();
  }
  int HttpPort() const { return httpPort_; }
  int BlastPort() const { return blastPort_; }

 private:
  // Binding to port 0 lets the kernel choose a free port, which is read back from the socket, so
  // runs do not collide on a fixed number.
  int Listen(tcp::acceptor& a) {
    a.open(tcp::v4());
    a.set_option(tcp::acceptor::reuse_address(true));
    a.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    // A long queue, because RunTunnels opens its connections all at once, 200 by default.
    a.listen(1024);
    return a.local_endpoint().port();
  }
  asio::awaitable<void> AcceptHttp() {
    for (;;) {
      auto s = co_await httpAcceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, ServeHttp(std::move(s)), asio::detached);
    }
  }
  // The socket is taken by value so that the coroutine frame owns it after AcceptHttp has moved
  // on. A closed connection surfaces as an exception, which ends the loop and closes the socket.
  static asio::awaitable<void> ServeHttp(tcp::socket s) {
    try {
      asio::streambuf buf;
      for (;;) {
        // The read may fetch bytes beyond the blank line. The count covers the head alone, so
        // consuming that many leaves the start of a following request in the buffer. This suits
        // GETs, which carry no body here.
        auto n = co_await asio::async_read_until(s, buf, "\r\n\r\n", asio::use_awaitable);
        buf.consume(n);
        // Static, so the buffer outlives the suspended write. Content-Length has to match the two
        // bytes of "ok", or clients would lose their place on the kept-alive connection.
        static const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
        co_await asio::async_write(s, asio::buffer(kAnswer), asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
  }
  asio::awaitable<void> AcceptBlast() {
    for (;;) {
      auto s = co_await blastAcceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, ServeBlast(std::move(s)), asio::detached);
    }
  }
  // Sends as soon as it is connected, without waiting for data, so tunnel bytes can arrive right
  // behind the proxy's CONNECT answer; RunTunnels allows for that.
  asio::awaitable<void> ServeBlast(tcp::socket s) {
    try {
      co_await asio::async_write(s, asio::buffer(blast_), asio::use_awaitable);
      // Closes the sending side alone: the client sees end of stream after the last byte, which is
      // how RunTunnels knows the tunnel is finished.
      s.shutdown(tcp::socket::shutdown_send);
      char c;
      co_await s.async_read_some(asio::buffer(&c, 1), asio::use_awaitable);  // until the client closes
    } catch (const std::exception&) {
    }
  }

  // The hint of 1 matches the single thread in run(). The context is declared before the acceptors
  // because they are constructed from it.
  asio::io_context io_{1};
  tcp::acceptor httpAcceptor_{io_}, blastAcceptor_{io_};
  int httpPort_ = 0, blastPort_ = 0;
  std::string blast_;
  std::thread thread_;
};

// The latencies cover successful requests and are sorted in ascending order when RunGets returns,
// as Percentile needs. The seconds are the wall time of the whole run, thread start included.
struct GetResult {
  double seconds = 0;
  std::vector<double> latencyUs;
  int failures = 0;
};

// `connections` threads share `requests` GETs, each on one kept-alive connection that is
// opened again whenever the proxy closes it.
GetResult RunGets(int proxyPort, int originPort, int requests, int connections) {
  GetResult out;
  // Guards the merge into the result at the end of each thread. Samples are gathered in
  // thread-local vectors, so the lock is not part of a measured request.
  std::mutex mu;
  // The target is an absolute URL, the form a client uses towards a proxy, which tells the proxy
  // where to forward.
  const std::string request = fmt::format(
      "GET http://127.0.0.1:{0}/ HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nProxy-Connection: keep-alive\r\n\r\n", originPort);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    // The remainder goes to the first threads: 10 requests over 3 connections become 4, 3 and 3.
    int share = requests / connections + (c < requests % connections ? 1 : 0);
    threads.emplace_back([&, share] {
      std::vector<double> lat;
      lat.reserve(share);
      int failures = 0;
      int fd = -1;
      // Bytes received beyond the current head. It lives outside the loop because it belongs to
      // the connection, not to one request, and is cleared on reconnect.
      std::string rest;
      for (int i = 0; i < share; ++i) {
        // Started before the attempts, so the cost of reconnecting and retrying counts towards the
        // latency.
        auto t0 = Clock::now();
        bool ok = false;
        // The second attempt is for a kept connection that the proxy has closed since the last
        // answer, which shows up as a failed send or a missing head. One failure is counted if
        // neither attempt succeeds.
        for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
          if (fd < 0) {
            fd = ConnectLoopback(proxyPort);
            rest.clear();
          }
          if (fd < 0 || !SendAll(fd, request)) {
            if (fd >= 0) ::close(fd);
            fd = -1;
            continue;
          }
          auto head = ReadHead(fd, rest);
          if (!head) {
            ::close(fd);
            fd = -1;
            continue;
          }
          auto length = HeaderValue(*head, "Content-Length");
          // Without a length the end of the body cannot be told on an open connection, so nothing
          // is awaited here and the connection is dropped below.
          std::size_t want = length ? std::stoul(*length) : 0;
          while (rest.size() < want) {
            char buf[4096];
            auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            rest.append(buf, static_cast<std::size_t>(n));
          }
          ok = rest.size() >= want && (head->starts_with("HTTP/1.1 200") || head->starts_with("HTTP/1.0 200"));
          // Removes this body and leaves later bytes for the next answer; the minimum covers a
          // body that was cut short.
          rest.erase(0, std::min(want, rest.size()));
          if (head->find("Connection: close") != std::string::npos || !length) {
            ::close(fd);
            fd = -1;
          }
        }
        if (ok) lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        else ++failures;
      }
      if (fd >= 0) ::close(fd);
      std::lock_guard lock(mu);
      out.latencyUs.insert(out.latencyUs.end(), lat.begin(), lat.end());
      out.failures += failures;
    });
  }
  for (auto& t : threads) t.join();
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(out.latencyUs.begin(), out.latencyUs.end());
  return out;
}

struct TunnelResult {
  double seconds = 0;
  std::uint64_t bytes = 0;
  int failures = 0;
};

// Opens the tunnels all at once, one thread each, and reads every one to its end. A tunnel counts
// as good when it delivers exactly the expected number of bytes; the total also includes what
// failed tunnels received.
TunnelResult RunTunnels(int proxyPort, int targetPort, int tunnels, std::size_t expect) {
  TunnelResult out;
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> failures{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < tunnels; ++t) {
    threads.emplace_back([&] {
      int fd = ConnectLoopback(proxyPort);
      std::string rest;
      std::optional<std::string> head;
      if (fd >= 0 && SendAll(fd, fmt::format("CONNECT 127.0.0.1:{0} HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\n\r\n", targetPort)))
        head = ReadHead(fd, rest);
      // ReadHead can pick up tunnel data together with the proxy's answer. If 100 bytes of a
      // 1048576-byte tunnel arrive that way, the loop below sees 1048476, so the count has to
      // start from 100.
      std::size_t got = rest.size();
      // Matching from the space accepts the status line of either HTTP version.
      if (head && head->find(" 200") != std::string::npos) {
        std::vector<char> buf(64 * 1024);
        for (;;) {
          auto n = ::recv(fd, buf.data(), buf.size(), 0);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
      }
      if (fd >= 0) ::close(fd);
      bytes += got;
      if (got != expect) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.bytes = bytes;
  out.failures = failures;
  return out;
}

// Takes the element at p times the count, rounded down: with 4 samples, p50 is index 2. The clamp
// keeps p = 1 from running past the end. The input must already be sorted; an empty one gives 0.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// VmHWM is the kernel's high-water mark of resident memory, given in kB; stol skips the padding
// and stops before the unit. The process must still be running when this is read. The answer is -1
// if the entry or the line is absent.
long PeakKiB(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Our forwarder in a child process of its own, so that its memory is measured alone.
int ServeMain(int localPort, int upstreamPort) {
  // Blocked before a thread exists, because new threads inherit the mask. Otherwise SIGTERM could
  // take its default action and end the process before sigwait receives it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  vorelink::proxy_forward::ForwardOptions o;
  o.upstreamHost = "127.0.0.1";
  o.upstreamPort = upstreamPort;
  o.localPort = localPort;
  vorelink::proxy_forward::ForwardServer server(o);
  // ListenAndServe occupies the main thread, so a second one waits for the signal and asks the
  // server to stop.
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&set, &sig);
    (void)server.Shutdown();
  });
  (void)server.ListenAndServe();
  // The stopper uses the server and the signal set on this stack, so it must finish before they go
  // out of scope.
  stopper.join();
  return 0;
}

class OurForwarder {
 public:
  // The parent picks the port and passes it on the command line, so it knows where to connect
  // without hearing back from the child.
  OurForwarder(const char* self, int upstreamPort) : port_(FreePort()) {
    auto portText = std::to_string(port_), upText = std::to_string(upstreamPort);
    std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>("--serve"), portText.data(), upText.data(),
                               nullptr};
    // Runs this same executable again through /proc, whatever the working directory; self merely
    // fills the child's argv[0]. On failure the pid is set to -1, which main and the destructor
    // both test.
    if (posix_spawn(&pid_, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Polls for up to about 2 seconds, 100 tries 20 ms apart, so that measuring starts once the
    // child accepts connections.
    for (int i = 0; i < 100; ++i) {
      int fd = ConnectLoopback(port_);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  // SIGTERM wakes the stopper thread in ServeMain for an orderly shutdown, and waitpid reaps the
  // child so that no zombie is left.
  ~OurForwarder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

struct Row {
  std::string name;
  GetResult gets;
  TunnelResult tunnels;
  // Stays -1 for a path whose process is not measured, as with "upstream only".
  long peakKiB = -1;
};

}  // namespace

int main(int argc, char** argv) {
  // Tested before the ordinary arguments are read, since the child is this same program and
  // "--serve" would otherwise be parsed as a request count.
  if (argc == 4 && std::string(argv[1]) == "--serve") return ServeMain(std::atoi(argv[2]), std::atoi(argv[3]));
  // Writing to a connection the proxy has closed must come back as an error, which RunGets answers
  // by reconnecting, rather than kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Raises the soft limit to the hard one. Client and origin sockets of every tunnel live in this
  // process at once, and the proxies inherit the limit, so this comes before they are started.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  const int requests = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 20;
  const int tunnels = argc > 3 ? std::atoi(argv[3]) : 200;
  // Shifting by 20 turns MiB into bytes: 1 becomes 1048576.
  const std::size_t tunnelBytes = static_cast<std::size_t>(argc > 4 ? std::atoi(argv[4]) : 1) << 20;

  // Destruction runs in reverse order of these declarations: the forwarders stop before the
  // upstream they use, and the directory handed to the tinyproxies goes last.
  TempDir dir;
  Origins origins(tunnelBytes);
  Tinyproxy upstream(dir.Path());
  // Chained to the first tinyproxy, so that it and our forwarder have the same path behind them
  // and differ in the forwarder alone.
  Tinyproxy tinyForwarder(dir.Path(), {}, fmt::format("Upstream http 127.0.0.1:{}\n", upstream.Port()));
  OurForwarder ours(argv[0], upstream.Port());
  if (!upstream.Running() || !tinyForwarder.Running() || ours.Pid() <= 0) {
    std::fprintf(stderr, "could not start the proxies\n");
    return 1;
  }

  std::vector<Row> rows;
  // Measures one path completely before the next, so the paths do not compete. Peak memory is read
  // after both loads while the process still runs, and therefore covers GETs and tunnels together.
  auto measure = [&](std::string name, int port, pid_t pid) {
    Row r{std::move(name), RunGets(port, origins.HttpPort(), requests, connections), {}, -1};
    r.tunnels = RunTunnels(port, origins.BlastPort(), tunnels, tunnelBytes);
    if (pid > 0) r.peakKiB = PeakKiB(pid);
    rows.push_back(std::move(r));
  };
  // The order matters: the rows are picked by index below, with 0 as the baseline, 1 as ours and 2
  // as tinyproxy.
  measure("upstream only", upstream.Port(), 0);
  measure("ours", ours.Port(), ours.Pid());
  measure("tinyproxy", tinyForwarder.Port(), tinyForwarder.Pid());

  const auto& base = rows[0];
  std::printf("%d GETs over %d connections; %d CONNECT tunnels x %zu MiB\n", requests, connections, tunnels,
              tunnelBytes >> 20);
  std::printf("%-14s %10s %12s %12s %10s %12s %10s %8s\n", "path", "req/s", "p50 add us", "p99 add us", "fails",
              "tunnel MiB/s", "peak KiB", "t.fails");
  for (const auto& r : rows) {
    // Counts successful requests over the whole wall time: 9990 successes in 2 seconds print as
    // 4995.
    double rps = static_cast<double>(r.gets.latencyUs.size()) / r.gets.seconds;
    // The difference between two percentiles, not a percentile of differences. The baseline row
    // shows 0, and noise can make a value negative.
    double p50 = Percentile(r.gets.latencyUs, 0.50) - Percentile(base.gets.latencyUs, 0.50);
    double p99 = Percentile(r.gets.latencyUs, 0.99) - Percentile(base.gets.latencyUs, 0.99);
    double mibps = static_cast<double>(r.tunnels.bytes) / (1 << 20) / r.tunnels.seconds;
    std::printf("%-14s %10.0f %12.0f %12.0f %10d %12.1f %10ld %8d\n", r.name.c_str(), rps, p50, p99, r.gets.failures,
                mibps, r.peakKiB, r.tunnels.failures);
  }
  const auto& o = rows[1];
  const auto& t = rows[2];
  auto rps = [](const Row& r) { return static_cast<double>(r.gets.latencyUs.size()) / r.gets.seconds; };
  auto tput = [](const Row& r) { return static_cast<double>(r.tunnels.bytes) / r.tunnels.seconds; };
  // For the first two ratios higher is better for us, for the last two lower is. Latency here is
  // the full p99, not the added part. The floor of 1 keeps the divisors positive.
  std::printf("ours / tinyproxy: req/s %.2fx, tunnel throughput %.2fx, p99 latency %.2fx, peak memory %.2fx\n",
              rps(o) / rps(t), tput(o) / tput(t),
              Percentile(o.gets.latencyUs, 0.99) / std::max(1.0, Percentile(t.gets.latencyUs, 0.99)),
              static_cast<double>(o.peakKiB) / static_cast<double>(std::max(1L, t.peakKiB)));
  return 0;
}
