// The libcurl back end of the HTTP client. One easy handle per call, owned by the calling
// thread; redirects are followed here, hop by hop, so that every hop passes the same
// address checks as the first.
#include "os/HttpClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

namespace vorelink::os {

namespace {

enum class AddressClass { Public, Loopback, Private };

void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool IsContentType(std::string_view name) { return Lower(name) == "content-type"; }

AddressClass ClassifyV4(std::uint32_t a) {
  // 0/8 is "this host" to the kernel: 0.0.0.0 reaches local listeners as 127.0.0.1 does.
  if ((a >> 24) == 127 || (a >> 24) == 0) return AddressClass::Loopback;
  if ((a >> 24) == 10 || (a & 0xFFF00000u) == 0xAC100000u || (a & 0xFFFF0000u) == 0xC0A80000u ||
      (a & 0xFFFF0000u) == 0xA9FE0000u) {
    return AddressClass::Private;
  }
  return AddressClass::Public;
}

AddressClass ClassifyV6(const in6_addr& addr) {
  const unsigned char* b = addr.s6_addr;
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMappedPrefix, 12) == 0) {
    return ClassifyV4((std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) | b[15]);
  }
  static constexpr unsigned char kZero[15] = {};
  if (std::memcmp(b, kZero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return AddressClass::Loopback;  // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::Private;                                       // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::Private;                       // fe80::/10
  return AddressClass::Public;
}

AddressClass ClassifySockaddr(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    return ClassifyV4(ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr));
  }
  if (addr->sa_family == AF_INET6) return ClassifyV6(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
  return AddressClass::Public;
}

// Every address `host` stands for: an IP literal in any spelling the resolver accepts
// ("127.1", "0x7f000001", "[::1]"), or, when `resolve` is set, a name looked up here.
// A name that does not resolve counts as public: the call then fails on its own.
AddressClass ClassifyHost(std::string_view host, bool resolve) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto zone = host.find('%'); zone != std::string_view::npos) host = host.substr(0, zone);
  std::string name = Lower(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return AddressClass::Public;
  if (name == "localhost" || name.ends_with(".localhost")) return AddressClass::Loopback;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = resolve ? 0 : AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return AddressClass::Public;
  AddressClass worst = AddressClass::Public;
  for (addrinfo* it = found; it != nullptr; it = it->ai_next) {
    AddressClass c = ClassifySockaddr(it->ai_addr);
    if (c == AddressClass::Loopback) worst = c;
    if (c == AddressClass::Private && worst == AddressClass::Public) worst = c;
  }
  ::freeaddrinfo(found);
  return worst;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

struct Target {
  std::string scheme;
  std::string host;
  std::string port;
};

// Parsed as the easy handle parses a URL (a missing scheme is guessed), so that what is
// checked is what gets dialled.
std::optional<Target> ParseTarget(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK) {
    return std::nullopt;
  }
  Target t{Lower(UrlPart(url.get(), CURLUPART_SCHEME)), Lower(UrlPart(url.get(), CURLUPART_HOST)),
           UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  return t;
}

bool SameOrigin(const Target& a, const Target& b) { return a.host == b.host && a.port == b.port; }

// Proxies to which libcurl hands an address it resolved itself rather than the name.
bool ProxyResolvesLocally(std::string_view proxy) {
  std::string scheme = Lower(proxy.substr(0, proxy.find("://")));
  return scheme == "socks4" || scheme == "socks5";
}

struct Transfer {
  const HttpRequest* request = nullptr;
  std::string body;
  bool tooLarge = false;
  std::vector<std::pair<std::string, std::string>> headers;
  bool checkSockets = false;
  AddressClass refused = AddressClass::Public;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body.size() + size * count > t->request->maxResponseBytes) {
    t->tooLarge = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, size * count);
  return size * count;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Each status line (an interim 1xx, the final answer) starts a fresh header block.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->ctx.Done()) return 1;
  if (t->request->onProgress) t->request->onProgress(HttpProgress{ulNow, ulTotal, dlNow, dlTotal});
  return 0;
}

// Runs for each address libcurl is about to dial: a name that resolves to this machine or
// its network is stopped here, before any byte leaves.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (t->checkSockets) {
    AddressClass c = ClassifySockaddr(&address->addr);
    if (c != AddressClass::Public) {
      t->refused = c;
      return CURL_SOCKET_BAD;
    }
  }
  // Close-on-exec: the program starts browsers, which must not inherit our connections.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

HttpError Failure(HttpFailure kind, std::string reason, int hop, long status = 0) {
  HttpError e;
  e.kind = kind;
  e.summary = reason;
  e.reason = std::move(reason);
  e.hop = hop;
  e.status = status;
  return e;
}

HttpError Refusal(AddressClass c, const std::string& host, int hop) {
  return Failure(c == AddressClass::Loopback ? HttpFailure::RefusedAddress : HttpFailure::RefusedPrivate,
                 fmt::format("refused address {}", host), hop);
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  std::string wanted = Lower(name);
  for (const auto& [key, value] : headers) {
    if (Lower(key) == wanted) return value;
  }
  return {};
}

bool IsLoopbackHost(std::string_view host) { return ClassifyHost(host, false) == AddressClass::Loopback; }
bool IsPrivateHost(std::string_view host) { return ClassifyHost(host, false) == AddressClass::Private; }

HttpResult Send(const HttpRequest& request) {
  EnsureCurlGlobal();
  std::string method = request.method.empty() ? "GET" : request.method;
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [key, value] : request.headers) {
    if (key.empty() || HasLineBreak(key) || HasLineBreak(value) || key.find(':') != std::string::npos) {
      return std::unexpected(Failure(HttpFailure::Invalid, fmt::format("invalid header field \"{}\"", key), 0));
    }
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(Failure(HttpFailure::Invalid, "cannot create an HTTP handle", 0));
  CURL* h = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto addHeader = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  bool hasContentType = false;
  for (const auto& [key, value] : request.headers) {
    if (IsContentType(key)) {
      // A multipart body's type names its boundary, which only the back end knows.
      if (!request.parts.empty()) continue;
      hasContentType = true;
    }
    // libcurl's spelling of a header sent with an empty value.
    addHeader(value.empty() ? key + ";" : key + ": " + value);
  }
  // libcurl would add a form type of its own to a body; only the caller's goes out.
  if (!hasContentType && request.parts.empty()) addHeader("Content-Type:");
  addHeader("Expect:");

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.parts.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& part : request.parts) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      if (p == nullptr || curl_mime_name(p, part.name.c_str()) != CURLE_OK) {
        return std::unexpected(Failure(HttpFailure::Invalid, fmt::format("{}: cannot add the part", part.name), 0));
      }
      CURLcode rc = CURLE_OK;
      if (part.isFile) {
        rc = curl_mime_filedata(p, part.value.c_str());
        if (rc == CURLE_OK) rc = curl_mime_filename(p, std::filesystem::path(part.value).filename().string().c_str());
        if (rc == CURLE_OK) rc = curl_mime_type(p, "application/octet-stream");
      } else {
        rc = curl_mime_data(p, part.value.data(), part.value.size());
      }
      if (rc != CURLE_OK) {
        return std::unexpected(
            Failure(HttpFailure::Invalid, fmt::format("{} {}: {}", part.name, part.value, curl_easy_strerror(rc)), 0));
      }
    }
  }

  Transfer transfer;
  transfer.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, one checked hop at a time
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty proxy also keeps libcurl from taking one from http_proxy and its kin; an
  // empty exclusion list keeps no_proxy from sending some hosts around the given proxy.
  curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.acceptCompressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
  if (request.stallTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallTimeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // An announced length past the bound is refused before any of the body arrives.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));

  std::vector<Target> allowed;
  for (const auto& origin : request.allowedOrigins) {
    if (auto t = ParseTarget(origin)) allowed.push_back(std::move(*t));
  }

  std::string current = request.url;
  std::string hopMethod = method;
  for (int hop = 0;; ++hop) {
    auto target = ParseTarget(current);
    bool check = request.targets == HttpTargets::PublicOnly &&
                 !(target && std::any_of(allowed.begin(), allowed.end(),
                                         [&](const Target& a) { return SameOrigin(a, *target); }));
    if (check && target) {
      bool resolveHere = ProxyResolvesLocally(request.proxy);
      if (auto c = ClassifyHost(target->host, resolveHere); c != AddressClass::Public) {
        return std::unexpected(Refusal(c, target->host, hop));
      }
    } else if (check && !target) {
      return std::unexpected(Failure(HttpFailure::Transport, "URL using bad/illegal format or missing URL", hop));
    }
    // Through a proxy the dialled address is the proxy's; the target was checked above.
    transfer.checkSockets = check && request.proxy.empty();
    transfer.refused = AddressClass::Public;
    transfer.body.clear();
    transfer.headers.clear();
    transfer.tooLarge = false;
    errbuf[0] = '\0';

    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    if (hopMethod == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    } else {
      if (mime) {
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
      } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      }
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hopMethod == "POST" ? nullptr : hopMethod.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.refused != AddressClass::Public) {
      return std::unexpected(Refusal(transfer.refused, target ? target->host : current, hop));
    }
    if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(Failure(HttpFailure::TooLarge, "response too large", hop, status));
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && request.ctx.Done()) {
      return std::unexpected(Failure(HttpFailure::Canceled, request.ctx.Err().Error(), hop, status));
    }
    if (rc != CURLE_OK) {
      HttpError e = Failure(status != 0 ? HttpFailure::Body : HttpFailure::Transport,
                            errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)), hop, status);
      e.summary = curl_easy_strerror(rc);
      return std::unexpected(std::move(e));
    }

    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (request.redirects == HttpRedirects::Follow && status >= 300 && status <= 399 && location != nullptr) {
      if (hop >= request.maxRedirects) {
        return std::unexpected(Failure(HttpFailure::TooManyRedirects, "too many redirects", hop, status));
      }
      auto next = ParseTarget(location);
      if (!next || (next->scheme != "http" && next->scheme != "https")) {
        return std::unexpected(
            Failure(HttpFailure::RedirectScheme, "redirect to an unsupported address", hop + 1, status));
      }
      // As browsers do: a 303, or a 301/302 after a POST, turns into a GET without body.
      if (status == 303 || ((status == 301 || status == 302) && hopMethod == "POST")) hopMethod = "GET";
      current = location;
      continue;
    }

    HttpResponse response;
    response.status = status;
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    response.url = current;
    return response;
  }
}

}  // namespace vorelink::os
