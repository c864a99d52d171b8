// The HTTP client against a loopback server: methods and bodies, multipart with progress,
// the size cap, time-outs and cancelling, redirects, address refusals, proxies with
// credentials, and proxies from the environment (which must be ignored).
#include "os/HttpClient.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "proxy_forward/ProxyTestKit.h"

namespace vorelink::os {
namespace {

using namespace std::chrono_literals;

// A copy of what the server parsed, kept so that a test can inspect it after the handler has
// returned.
struct Seen {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  httplib::MultipartFormDataMap files;
};

// cpp-httplib on an ephemeral loopback port, recording every request it answers.
class TestServer {
 public:
  // Registers the handlers first, then binds, then starts the listening thread, so the port number
  // is known and every route is in place when the constructor returns.
  TestServer() {
    // Handlers run on the server's threads while the test reads the list, hence the lock. Each
    // handler calls this before it fills in its answer, so a client holding an answer can count on
    // finding its request recorded.
    auto record = [this](const httplib::Request& req) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.method, req.path, req.headers, req.body, req.files});
    };
    server_.Get("/echo", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_header("X-Reply", "yes");
      res.set_content("got " + req.method, "text/plain");
    });
    server_.Post("/echo", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("posted " + std::to_string(req.body.size()), "text/plain");
    });
    server_.Put("/echo", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("put " + req.body, "text/plain");
    });
    // Sends n bytes with their length announced, so a client can see from the headers that the
    // body is too large.
    server_.Get("/big", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "application/octet-stream");
    });
    // No Content-Length: the cap must hold while the body streams in.
    server_.Get("/chunked", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        // Eight pieces of 500 bytes bring the offset to 4000, where the body ends.
        if (offset >= 4000) {
          sink.done();
          return true;
        }
        std::string piece(500, 'y');
        return sink.write(piece.data(), piece.size());
      });
    });
    server_.Get("/slow", [this, record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Holds the answer back until the destructor cancels this context, or for 20 seconds at
      // most; the tests give up long before that.
      release_.WaitFor(20s);
      res.set_content("late", "text/plain");
    });
    auto redirect = [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Answers 302 unless the query names another code, so one handler serves every kind of
      // redirect.
      res.status = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
      res.set_header("Location", req.get_param_value("to"));
    };
    server_.Get("/redirect", redirect);
    server_.Post("/redirect", redirect);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The cancel must come first: it wakes any handler still parked in /slow. Otherwise stopping and
  // joining would have to wait for that handler to run out its 20 seconds.
  ~TestServer() {
    release_.Cancel();
    server_.stop();
    thread_.join();
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return Origin() + path; }
  int Port() const { return port_; }
  // Returns a copy made under the lock, so callers can look through it while the server goes on
  // recording.
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  global::Context release_ = global::Context::Background().WithCancel();
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// A query value as the test server's parser reads it back.
std::string Escape(const std::string& text) {
  std::string out;
  // Unsigned, because isalnum is undefined for negative values, which bytes of UTF-8 text would be
  // where char is signed.
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // A colon becomes %3A. A percent sign is escaped too, so a redirect address nested in
      // another one survives being decoded once per hop.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

HttpRequest Get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  // Each old value is saved just before it is overwritten, so the names must differ: a name given
  // twice would be restored to its first new value.
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      // An unset variable is kept apart from an empty one, so that the destructor can unset it
      // again.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpClient, GetAndPostSendExactlyTheGivenHeadersAndBody) {
  TestServer server;
  auto got = Send(Get(server.Url("/echo")));
  ASSERT_TRUE(got.has_value()) << got.error().reason;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "got GET");
  // The server sent this header as X-Reply, so the lookup must ignore case.
  EXPECT_EQ(got->Header("x-reply"), "yes");
  EXPECT_EQ(got->url, server.Url("/echo"));

  HttpRequest post = Get(server.Url("/echo"));
  // Given in lower case, yet the server must see POST.
  post.method = "post";
  post.body = "a=1&b=2";
  post.headers = {{"X-Empty", ""}, {"X-One", "1"}};
  auto posted = Send(post);
  ASSERT_TRUE(posted.has_value()) << posted.error().reason;
  EXPECT_EQ(posted->body, "posted 7");
  // The calls run one after another, so the last record belongs to the request just sent.
  const Seen seen = server.Requests().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "a=1&b=2");
  // Only the caller's headers: no Content-Type of the back end's choosing, no Expect, no Cookie.
  EXPECT_EQ(seen.headers.count("Content-Type"), 0u);
  EXPECT_EQ(seen.headers.count("Expect"), 0u);
  EXPECT_EQ(seen.headers.count("Cookie"), 0u);
  EXPECT_EQ(seen.headers.find("X-One")->second, "1");
  // The parser above drops empty values: the raw head, as a proxy receives it, shows them.
  proxytest::RecordingUpstream raw;
  // Repeats the same request through a proxy that keeps the raw text of each request head.
  post.proxy = "http://127.0.0.1:" + std::to_string(raw.Port());
  ASSERT_TRUE(Send(post).has_value());
  ASSERT_EQ(raw.Heads().size(), 1u);
  EXPECT_NE(raw.Heads()[0].find("\r\nX-Empty:\r\n"), std::string::npos) << raw.Heads()[0];

  HttpRequest put = Get(server.Url("/echo"));
  put.method = "PUT";
  put.body = "{}";
  put.headers = {{"Content-Type", "application/json"}};
  auto putted = Send(put);
  ASSERT_TRUE(putted.has_value()) << putted.error().reason;
  EXPECT_EQ(putted->body, "put {}");
  EXPECT_EQ(server.Requests().back().headers.find("Content-Type")->second, "application/json");

  // A line break in a value would start a header of its own, a colon would end the name early, and
  // an empty name is no header at all. All three must be refused as invalid.
  for (auto bad : {std::pair<std::string, std::string>{"X-Evil", "1\r\nX-Injected: 2"}, {"Bad:Name", "1"}, {"", "1"}}) {
    HttpRequest r = Get(server.Url("/echo"));
    r.headers = {bad};
    auto refused = Send(r);
    ASSERT_FALSE(refused.has_value()) << bad.first;
    EXPECT_EQ(refused.error().kind, HttpFailure::Invalid);
  }
}

TEST(HttpClient, MultipartStreamsTheFileAndReportsProgress) {
  TestServer server;
  // The process id keeps test runs in parallel out of each other's folders.
  auto dir = std::filesystem::temp_directory_path() / ("vorelink-http-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // 3 MiB, or 3145728 bytes.
  const std::string content(3u << 20, 'v');
  std::ofstream(dir / "clip.mp4", std::ios::binary) << content;

  HttpRequest r = Get(server.Url("/echo"));
  r.method = "POST";
  // The caller gives the type without a boundary; the client has to add the one it separates the
  // parts with, as the check on the received header shows.
  r.headers = {{"Content-Type", "multipart/form-data"}};
  // The flag tells a path to read from a literal value: the title is sent as it stands, the second
  // part as the content of the file.
  r.parts = {{"title", "hello", false}, {"file", (dir / "clip.mp4").string(), true}};
  HttpProgress last;
  int calls = 0;
  r.onProgress = [&](const HttpProgress& p) {
    last = p;
    ++calls;
  };
  auto sent = Send(r);
  // Removed before the first assertion, because a failing one returns from the test and would
  // leave the folder behind. It also makes the path used at the end of the test a missing one.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(sent.has_value()) << sent.error().reason;
  EXPECT_GT(calls, 0);
  // The total also counts the boundaries, part headers and title, so it must exceed the file's own
  // size.
  EXPECT_GT(last.uploadTotal, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(last.uploadNow, last.uploadTotal);

  const Seen seen = server.Requests().back();
  EXPECT_TRUE(seen.headers.find("Content-Type")->second.starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(seen.files.count("title"), 1u);
  EXPECT_EQ(seen.files.find("title")->second.content, "hello");
  ASSERT_EQ(seen.files.count("file"), 1u);
  EXPECT_EQ(seen.files.find("file")->second.filename, "clip.mp4");
  EXPECT_EQ(seen.files.find("file")->second.content_type, "application/octet-stream");
  EXPECT_EQ(seen.files.find("file")->second.content, content);

  // Reuses the request without its callback, so this call leaves the progress counters alone.
  HttpRequest missing = r;
  missing.onProgress = nullptr;
  // A file that cannot be read must fail the call, not go out as an empty part.
  missing.parts = {{"file", (dir / "gone.mp4").string(), true}};
  EXPECT_FALSE(Send(missing).has_value());
}

TEST(HttpClient, AnswerPastTheCapIsRefusedAnnouncedOrNot) {
  TestServer server;
  struct Case {
    std::string path;
    std::size_t cap;
    bool fits;
  };
  // The cap is inclusive: 1000 bytes pass a cap of 1000 and 1001 do not. The chunked body of 4000
  // bytes passes at 4000 and fails at 3999, though no header tells its size in advance.
  const Case cases[] = {
      {"/big?n=1000", 1000, true},
      {"/big?n=1001", 1000, false},
      {"/chunked", 4000, true},
      {"/chunked", 3999, false},
  };
  for (const auto& c : cases) {
    HttpRequest r = Get(server.Url(c.path));
    r.maxResponseBytes = c.cap;
    auto got = Send(r);
    EXPECT_EQ(got.has_value(), c.fits) << c.path << " cap " << c.cap;
    if (!got) {
      EXPECT_EQ(got.error().kind, HttpFailure::TooLarge) << c.path;
    }
  }
}

TEST(HttpClient, TimeoutAndContextEndTheCall) {
  TestServer server;
  HttpRequest slow = Get(server.Url("/slow"));
  // Well below the 20 seconds for which the server can hold the answer.
  slow.totalTimeout = 300ms;
  auto timedOut = Send(slow);
  ASSERT_FALSE(timedOut.has_value());
  EXPECT_EQ(timedOut.error().kind, HttpFailure::Transport);
  // Leaves out the first letter, so the text matches with a capital or a small t.
  EXPECT_NE(timedOut.error().reason.find("imed out"), std::string::npos) << timedOut.error().reason;

  HttpRequest canceled = Get(server.Url("/slow"));
  canceled.ctx = global::Context::Background().WithCancel();
  // The thread takes its own copy of the context; cancelling the copy also cancels the one in the
  // request, as the checks below rely on.
  std::thread canceler([ctx = canceled.ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  auto ended = Send(canceled);
  // Joined before the assertions, because a failing one returns from the test, and destroying a
  // thread that is still joinable ends the program.
  canceler.join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, HttpFailure::Canceled);
  // The reason comes from the context itself, so the caller reads the same text in both places.
  EXPECT_EQ(ended.error().reason, canceled.ctx.Err().Error());
}

TEST(HttpClient, RedirectsAreReturnedOrFollowedByRule) {
  TestServer server;
  const std::string toEcho = server.Url("/redirect?to=" + Escape(server.Url("/echo")));

  // Nothing is said about redirects here, so by default the 302 itself comes back, with its target
  // still in the Location header.
  auto returned = Send(Get(toEcho));
  ASSERT_TRUE(returned.has_value());
  EXPECT_EQ(returned->status, 302);
  EXPECT_EQ(returned->Header("Location"), server.Url("/echo"));

  HttpRequest follow = Get(toEcho);
  follow.redirects = HttpRedirects::Follow;
  auto followed = Send(follow);
  ASSERT_TRUE(followed.has_value()) << followed.error().reason;
  EXPECT_EQ(followed->body, "got GET");
  // After following, the address is that of the final answer, not the one asked for.
  EXPECT_EQ(followed->url, server.Url("/echo"));

  struct Case {
    std::string method;
    int code;
    std::string want;
  };
  // After 303 and 302 a POST goes on as a GET without its body; 307 keeps both the method and the
  // 4 bytes of "data".
  const Case methods[] = {{"POST", 303, "got GET"}, {"POST", 302, "got GET"}, {"POST", 307, "posted 4"}};
  for (const auto& c : methods) {
    HttpRequest r = Get(server.Url("/redirect?code=" + std::to_string(c.code) +
                                   "&to=" + Escape(server.Url("/echo"))));
    r.method = c.method;
    r.body = "data";
    r.redirects = HttpRedirects::Follow;
    auto got = Send(r);
    ASSERT_TRUE(got.has_value()) << c.code;
    EXPECT_EQ(got->body, c.want) << c.code;
  }

  // A redirect must not lead from HTTP to another scheme, here a local file.
  HttpRequest scheme = Get(server.Url("/redirect?to=file:///etc/hostname"));
  scheme.redirects = HttpRedirects::Follow;
  ASSERT_FALSE(Send(scheme).has_value());
  EXPECT_EQ(Send(scheme).error().kind, HttpFailure::RedirectScheme);

  // Two hops to reach the echo; one allowed is too few.
  HttpRequest twice = Get(server.Url("/redirect?to=" + Escape(toEcho)));
  twice.redirects = HttpRedirects::Follow;
  // The limit counts redirects, not requests: the first leads to the inner redirect, the second to
  // the echo, so 2 is just enough.
  twice.maxRedirects = 2;
  EXPECT_TRUE(Send(twice).has_value());
  twice.maxRedirects = 1;
  auto tooMany = Send(twice);
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error().kind, HttpFailure::TooManyRedirects);
}

TEST(HttpClient, AddressesThatCountAsThisMachineOrItsNetwork) {
  struct Case {
    std::string host;
    bool loopback;
    bool privateNet;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false},   {"127.8.9.10", true, false},      {"0.0.0.0", true, false},
      {"localhost", true, false},   {"a.localhost", true, false},     {"LOCALHOST.", true, false},
      {"::1", true, false},         {"[::1]", true, false},           {"::", true, false},
      {"::ffff:127.0.0.1", true, false}, {"2130706433", true, false}, {"0x7f.1", true, false},
      {"10.1.2.3", false, true},    {"172.16.0.1", false, true},      {"172.31.255.255", false, true},
      {"192.168.1.1", false, true}, {"169.254.169.254", false, true}, {"fc00::1", false, true},
      {"fd12::1", false, true},     {"fe80::1", false, true},         {"::ffff:10.0.0.1", false, true},
      {"172.32.0.1", false, false}, {"8.8.8.8", false, false},        {"example.com", false, false},
      {"2001:db8::1", false, false}, {"11.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
    EXPECT_EQ(IsPrivateHost(c.host), c.privateNet) << c.host;
  }
}

TEST(HttpClient, PublicOnlyRefusesEveryHopToThisMachineOrItsNetwork) {
  TestServer server;
  TestServer other;
  auto redirectTo = [&](const std::string& to) {
    return server.Url("/redirect?to=" + Escape(to));
  };
  const std::string port = std::to_string(other.Port());
  struct Case {
    std::string url;
    std::vector<std::string> allowed;
    std::optional<HttpFailure> failure;  // nullopt: answered
    // Which address was refused: 0 is the one asked for, 1 the target of the first redirect. Not
    // checked for cases that are answered.
    int hop;
  };
  const std::vector<Case> cases = {
      {server.Url("/echo"), {}, HttpFailure::RefusedAddress, 0},
      {"http://localhost:" + std::to_string(server.Port()) + "/echo", {}, HttpFailure::RefusedAddress, 0},
      {"http://0x7f000001:" + std::to_string(server.Port()) + "/echo", {}, HttpFailure::RefusedAddress, 0},
      {"http://10.255.255.1/a.png", {}, HttpFailure::RefusedPrivate, 0},
      {server.Url("/echo"), {server.Origin()}, std::nullopt, 0},
      {redirectTo(other.Url("/echo")), {server.Origin()}, HttpFailure::RefusedAddress, 1},
      {redirectTo("http://[::1]:" + port + "/echo"), {server.Origin()}, HttpFailure::RefusedAddress, 1},
      {redirectTo("http://192.168.0.1/a.png"), {server.Origin()}, HttpFailure::RefusedPrivate, 1},
      {redirectTo("http://169.254.169.254/latest"), {server.Origin()}, HttpFailure::RefusedPrivate, 1},
      {redirectTo(other.Url("/echo")), {server.Origin(), other.Origin()}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    HttpRequest r = Get(c.url);
    r.targets = HttpTargets::PublicOnly;
    r.allowedOrigins = c.allowed;
    r.redirects = HttpRedirects::Follow;
    // Bounds the wait if a connection to one of the unreachable private addresses is tried after
    // all.
    r.connectTimeout = 2s;
    auto got = Send(r);
    if (!c.failure) {
      ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().reason;
      EXPECT_EQ(got->body, "got GET");
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error().kind, *c.failure) << c.url << ": " << got.error().reason;
    EXPECT_EQ(got.error().hop, c.hop) << c.url;
  }
  EXPECT_TRUE(other.Requests().size() == 1u) << "only the allowed hop reached the other server";

  // A name that resolves to this machine is caught at the address dialled.
  char name[256] = {};
  // The last byte of the zeroed buffer is never written, so even a truncated name stays
  // terminated. A host name that itself counts as loopback is skipped, because it would be refused
  // by name and not show the check on the resolved address.
  if (::gethostname(name, sizeof name - 1) == 0 && !IsLoopbackHost(name)) {
    HttpRequest r = Get("http://" + std::string(name) + ":" + port + "/echo");
    r.targets = HttpTargets::PublicOnly;
    r.connectTimeout = 2s;
    auto got = Send(r);
    ASSERT_FALSE(got.has_value());
    // The name may resolve to a loopback or a private address, or not at all, depending on the
    // machine. Each outcome is accepted as long as no answer comes back.
    EXPECT_TRUE(got.error().kind == HttpFailure::RefusedAddress || got.error().kind == HttpFailure::RefusedPrivate ||
                got.error().kind == HttpFailure::Transport)
        << got.error().reason;
    // Still the single request from the table above, so this one never arrived.
    EXPECT_EQ(other.Requests().size(), 1u);
  }
}

TEST(HttpClient, ProxiesWithCredentials) {
  TestServer server;
  proxytest::TempDir dir;
  proxytest::Tinyproxy tinyproxy(dir.Path(), "alice s3cret");
  ASSERT_TRUE(tinyproxy.Running());
  const std::string at = "127.0.0.1:" + std::to_string(tinyproxy.Port());

  HttpRequest r = Get(server.Url("/echo"));
  r.proxy = "http://" + at;
  auto unauthorised = Send(r);
  ASSERT_TRUE(unauthorised.has_value()) << unauthorised.error().reason;
  // The proxy's demand for credentials is an ordinary answer with status 407, not a transport
  // failure, and the target server sees nothing.
  EXPECT_EQ(unauthorised->status, 407);
  EXPECT_TRUE(server.Requests().empty());

  r.proxy = "http://alice:s3cret@" + at;
  auto answered = Send(r);
  ASSERT_TRUE(answered.has_value()) << answered.error().reason;
  EXPECT_EQ(answered->body, "got GET");
  // Only the call with credentials came through.
  EXPECT_EQ(server.Requests().size(), 1u);

  proxytest::Socks5Upstream socks;
  // With socks5h the host is passed to the proxy as written, and the proxy does any name lookup.
  r.proxy = "socks5h://bob:pw@127.0.0.1:" + std::to_string(socks.Port());
  auto viaSocks = Send(r);
  ASSERT_TRUE(viaSocks.has_value()) << viaSocks.error().reason;
  EXPECT_EQ(viaSocks->body, "got GET");
  ASSERT_EQ(socks.Seen().size(), 1u);
  // The proxy recorded the credentials and the target it was asked to reach, so both were handed
  // over correctly.
  EXPECT_EQ(socks.Seen()[0], "bob:pw 127.0.0.1:" + std::to_string(server.Port()));

  // Through a proxy the target's own name is checked: the proxy would resolve it.
  proxytest::RecordingUpstream recording;
  HttpRequest guarded = Get("http://localhost:" + std::to_string(server.Port()) + "/echo");
  guarded.proxy = "http://127.0.0.1:" + std::to_string(recording.Port());
  guarded.targets = HttpTargets::PublicOnly;
  auto refused = Send(guarded);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpFailure::RefusedAddress);
  // This name need not resolve: the recording upstream answers by itself and repeats the address
  // it was asked for.
  guarded.url = "http://avatar.example/a.png";
  auto viaProxy = Send(guarded);
  ASSERT_TRUE(viaProxy.has_value()) << viaProxy.error().reason;
  EXPECT_EQ(viaProxy->body, "upstream saw http://avatar.example/a.png");
  // One head for two calls: the refused request was stopped before the proxy was contacted.
  EXPECT_EQ(recording.Heads().size(), 1u);
}

TEST(HttpClient, ProxiesFromTheEnvironmentAreIgnored) {
  TestServer server;
  proxytest::RecordingUpstream fromEnv;
  const std::string envProxy = "http://127.0.0.1:" + std::to_string(fromEnv.Port());
  // Set in both lower and upper case, as HTTP libraries differ in which they read. The old values
  // return when the test ends.
  ScopedEnv env({{"http_proxy", envProxy}, {"HTTPS_PROXY", envProxy}, {"all_proxy", envProxy},
                 {"ALL_PROXY", envProxy}, {"no_proxy", "127.0.0.1,localhost"}});

  auto direct = Send(Get(server.Url("/echo")));
  ASSERT_TRUE(direct.has_value()) << direct.error().reason;
  EXPECT_EQ(direct->body, "got GET");

  // A given proxy is used even for hosts that no_proxy names.
  proxytest::RecordingUpstream given;
  HttpRequest r = Get(server.Url("/echo"));
  r.proxy = "http://127.0.0.1:" + std::to_string(given.Port());
  auto proxied = Send(r);
  ASSERT_TRUE(proxied.has_value()) << proxied.error().reason;
  // This wording comes from the recording upstream, so the request stopped there and did not reach
  // the echo server directly.
  EXPECT_EQ(proxied->body, "upstream saw " + server.Url("/echo"));
  // Covers both calls: neither the one without a proxy nor the one with its own touched the proxy
  // from the environment.
  EXPECT_TRUE(fromEnv.Heads().empty());
}

}  // namespace
}  // namespace vorelink::os
