#pragma once
// The one way this program speaks HTTP to the outside: cloud calls, avatar downloads, the
// KuaiShou open platform, suggestion requests, the update check and the proxy test.
//
// A call is a plain value (HttpRequest) handed to Send, which blocks the calling thread
// until the answer is in, the call fails, or its context ends. Nothing is shared between
// calls: no cookie store, no connection pool, no proxy taken from the environment. TLS
// certificates are always verified. The back end behind Send is libcurl on Linux; the
// header names none of its types so that another back end (WinHTTP) fits the same calls.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "global/Context.h"
#include "sErr/SErr.h"

namespace vorelink::os {

// One part of a multipart/form-data body. A file part streams the file at `value` from
// disk while sending; its part carries the file's own name and application/octet-stream.
struct HttpPart {
  std::string name;
  std::string value;
  bool isFile = false;
};

// What happens to a 3xx answer.
enum class HttpRedirects {
  Return,  // the 3xx answer is the response
  Follow,  // follow up to maxRedirects hops, http(s) only, each hop checked like the first
};

// Which addresses a call may reach. PublicOnly refuses loopback, private and link-local
// targets (127/8, 0/8, 10/8, 172.16/12, 192.168/16, 169.254/16, ::, ::1, fc00::/7,
// fe80::/10, "localhost") on every hop: names are checked once resolved, at the address
// actually dialled; through a proxy, which resolves names itself, the literal host is.
enum class HttpTargets { Any, PublicOnly };

struct HttpProgress {
  std::int64_t uploadNow = 0;
  std::int64_t uploadTotal = 0;  // 0 when unknown
  std::int64_t downloadNow = 0;
  std::int64_t downloadTotal = 0;  // 0 when unknown
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent exactly as given, in this order; nothing is added but Host, Content-Length and,
  // for a multipart body, its Content-Type with the boundary (any Content-Type given here
  // is then dropped). No "Expect: 100-continue" is ever sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;           // sent when parts is empty and the method is not GET
  std::vector<HttpPart> parts;  // a multipart/form-data body when not empty
  // "" goes direct; otherwise http://[user:pass@]host:port, socks5://, socks5h://.
  std::string proxy;
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds totalTimeout{120'000};
  // Ends a transfer that moved less than one byte per second for this long; 0 = never.
  std::chrono::seconds stallTimeout{0};
  std::size_t maxResponseBytes = 16u << 20;
  // Ask for a compressed answer and hand back the decoded body.
  bool acceptCompressed = false;
  HttpRedirects redirects = HttpRedirects::Return;
  int maxRedirects = 10;
  HttpTargets targets = HttpTargets::Any;
  // Origins ("http://127.0.0.1:9501") exempt from PublicOnly: matched by host and port.
  std::vector<std::string> allowedOrigins;
  // The call ends early, with HttpFailure::Canceled, when this context ends.
  global::Context ctx = global::Context::Background();
  // Called from the sending thread while the transfer runs.
  std::function<void(const HttpProgress&)> onProgress;
};

struct HttpResponse {
  long status = 0;
  // Of the last hop, names as the server sent them, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string url;  // of the last hop

  // The first value of a header, whatever the case of its name; empty when absent.
  std::string Header(std::string_view name) const;
};

enum class HttpFailure {
  Invalid,           // the request itself is unusable (bad URL, header with a line break, file)
  Transport,         // no answer: resolve, connect, TLS, proxy, time-out before the status line
  Body,              // a status line arrived, then the transfer broke off or timed out
  TooLarge,          // the answer passed maxResponseBytes
  Canceled,          // ctx ended
  RefusedAddress,    // a PublicOnly call met a loopback address
  RefusedPrivate,    // a PublicOnly call met a private or link-local address
  RedirectScheme,    // a redirect to something other than http(s)
  TooManyRedirects,  // more than maxRedirects hops
};

struct HttpError {
  HttpFailure kind = HttpFailure::Transport;
  // The back end's full reason ("Failed to connect to h port 1 after 0 ms: Couldn't
  // connect to server"), or ctx.Err()'s text for Canceled.
  std::string reason;
  // The back end's short name of the failure ("Couldn't connect to server").
  std::string summary;
  long status = 0;  // of the hop that failed, 0 before its status line
  int hop = 0;      // 0 for the first request, n for the n-th redirect

  sErr::SErr Err() const { return sErr::SErr(reason); }
};

using HttpResult = std::expected<HttpResponse, HttpError>;

HttpResult Send(const HttpRequest& request);

// True for the addresses PublicOnly refuses; `host` is an IP literal (v6 without brackets)
// or a name, of which only "localhost" and names under it count.
bool IsLoopbackHost(std::string_view host);
bool IsPrivateHost(std::string_view host);

}  // namespace vorelink::os
