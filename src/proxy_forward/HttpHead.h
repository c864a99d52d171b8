#pragma once
// The small slice of HTTP/1.1 a forwarding proxy must understand: start lines, header
// fields and how long a message body is. Bodies themselves are streamed, never parsed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorelink::proxy_forward {

struct Head {
  std::vector<std::pair<std::string, std::string>> fields;

  // First value of the field (name compared without case).
  std::optional<std::string_view> Get(std::string_view name) const;
  // True when a comma-separated field holds `token` (compared without case).
  bool HasToken(std::string_view name, std::string_view token) const;
  void Remove(std::string_view name);
  // "name: value\r\n" for every field, in order.
  std::string FieldsText() const;
};

struct RequestHead : Head {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"
};

struct ResponseHead : Head {
  std::string version;
  int status = 0;
};

// `text` is a whole head ending in "\r\n\r\n". Leading empty lines are tolerated.
std::optional<RequestHead> ParseRequestHead(std::string_view text);
std::optional<ResponseHead> ParseResponseHead(std::string_view text);

// How the bytes after a head are delimited.
struct BodyFraming {
  enum class Kind { None, Length, Chunked, UntilClose, Invalid };
  Kind kind = Kind::None;
  std::uint64_t length = 0;
};

BodyFraming RequestFraming(const RequestHead& req);
// `requestMethod` decides HEAD answers; 1xx, 204 and 304 carry no body.
BodyFraming ResponseFraming(const ResponseHead& res, std::string_view requestMethod);

// Whether the client asked to keep the connection open after this exchange.
bool RequestWantsKeepAlive(const RequestHead& req);
bool ResponseAllowsKeepAlive(const ResponseHead& res);

// Parts of an absolute-form target "http://host[:port]/path?q".
struct AbsoluteTarget {
  std::string scheme;  // lower case
  std::string host;    // without brackets for IPv6 literals
  int port = 0;
  std::string originForm;  // "/path?q", "/" when empty
};
std::optional<AbsoluteTarget> ParseAbsoluteTarget(std::string_view target);

// "host:port" of a CONNECT request.
struct Authority {
  std::string host;
  int port = 0;
};
std::optional<Authority> ParseAuthority(std::string_view text);

// "Basic " + Base64(user ":" password).
std::string BasicAuthValue(std::string_view username, std::string_view password);

// Parses the size of a chunk-size line ("1a;ext=1\r\n"); nothing when malformed.
std::optional<std::uint64_t> ParseChunkSize(std::string_view line);

}  // namespace vorelink::proxy_forward
