/*
 * Turns the raw text of an HTTP/1.x head into structs and answers the questions a relay asks about
 * them. SplitHead does the shared work for both parsers, cutting the text into a start line and
 * name/value fields; ParseRequestHead and ParseResponseHead then check their own start line.
 * Framing and keep-alive decisions work on a parsed head and look up its fields without regard to
 * case. No function keeps state between calls, and parsed results own copies of their text, so the
 * input buffer may be reused afterwards. Malformed input comes back as an empty optional or as
 * BodyFraming::Kind::Invalid, not as an exception.
 */
#include "proxy_forward/HttpHead.h"
#include "global/Strings.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vorelink::proxy_forward {
namespace {

// The size test must come first, because this form of std::equal reads as many characters from b
// as a has. The casts matter too: std::tolower is undefined for negative values, which a plain
// char above 127 can be.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// HTTP's optional white space around field values and list items: blanks and tabs only.
std::string_view Trim(std::string_view s) { return global::TrimView(s, " \t"); }

// CR, LF and NUL end a line for some peer or other: one inside a target, a field value or
// an authority would let the client write lines of its own towards the upstream.
bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Splits the head into its start line and field lines; false on malformed fields.
bool SplitHead(std::string_view text, std::string_view& startLine, Head& head) {
  while (text.starts_with("\r\n")) text.remove_prefix(2);
  auto eol = text.find("\r\n");
  if (eol == std::string_view::npos || eol == 0) return false;
  startLine = text.substr(0, eol);
  // Lines are cut at CR LF pairs only, so a lone CR or LF is still inside the line here and has to
  // be refused.
  if (HasLineBreakOrNul(startLine)) return false;
  text.remove_prefix(eol + 2);
  while (!text.empty()) {
    eol = text.find("\r\n");
    if (eol == std::string_view::npos) return false;
    auto line = text.substr(0, eol);
    text.remove_prefix(eol + 2);
    // The empty line is the only successful way out; text after it is ignored. On failure head may
    // already hold some fields, so callers drop it.
    if (line.empty()) return true;
    if (HasLineBreakOrNul(line)) return false;
    auto colon = line.find(':');
    // A field name is a token; whitespace before the colon or obsolete line folding
    // is how request smuggling starts, so both are refused.
    if (colon == std::string_view::npos || colon == 0) return false;
    auto name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
    head.fields.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  return false;  // no empty line closing the head
}

// Accepts 1 to 65535 and leaves port untouched on failure. At most five characters are read, so
// the value cannot overflow an int: "00080" gives 80, "65536" and "0" fail the range test, and
// "80x" fails because parsing stops before the end.
bool ParsePort(std::string_view s, int& port) {
  if (s.empty() || s.size() > 5) return false;
  int value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || p != s.data() + s.size() || value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// An empty result means "no such field" unless invalid was set. The flag is only ever raised here,
// so the caller must start it at false.
std::optional<std::uint64_t> ParseContentLength(const Head& head, bool& invalid) {
  std::optional<std::uint64_t> result;
  for (const auto& [name, value] : head.fields) {
    if (!IEquals(name, "Content-Length")) continue;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Repeated fields are fine while they agree: "5" and "5" give 5, "5" and "6" are invalid. A
    // list such as "5, 5" in one field, a sign, or a number too big for 64 bits is invalid as
    // well.
    if (value.empty() || ec != std::errc() || p != value.data() + value.size() || (result && *result != n)) {
      invalid = true;
      return std::nullopt;
    }
    result = n;
  }
  return result;
}

}  // namespace

// The returned view points into fields, so it must not be used after that field is changed or
// removed.
std::optional<std::string_view> Head::Get(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (IEquals(n, name)) return std::string_view(v);
  return std::nullopt;
}

// Looks through every field of that name, not just the first, since a list may be spread over
// several lines. Whole items are compared: "close" is found in "foo, Close" but not in "closed".
bool Head::HasToken(std::string_view name, std::string_view token) const {
  for (const auto& [n, v] : fields) {
    if (!IEquals(n, name)) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto item = Trim(rest.substr(0, comma));
      if (IEquals(item, token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Drops every field with this name, so no duplicate is left behind to be forwarded.
void Head::Remove(std::string_view name) {
  std::erase_if(fields, [&](const auto& f) { return IEquals(f.first, name); });
}

// The empty line that ends a head is not added; the caller has to write it.
std::string Head::FieldsText() const {
  std::string out;
  for (const auto& [n, v] : fields) {
    out += n;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  return out;
}

std::optional<RequestHead> ParseRequestHead(std::string_view text) {
  RequestHead req;
  std::string_view line;
  if (!SplitHead(text, line, req)) return std::nullopt;
  // Splitting at the first and last space leaves surplus spaces in the target, where the check
  // below refuses them: "GET a b HTTP/1.1" yields the target "a b". With a single space both
  // searches meet and the line is rejected.
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == sp2 || sp1 == 0) return std::nullopt;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  if (!std::all_of(req.method.begin(), req.method.end(), IsTokenChar)) return std::nullopt;
  if (req.target.empty() || req.target.find(' ') != std::string::npos) return std::nullopt;
  if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return std::nullopt;
  return req;
}

std::optional<ResponseHead> ParseResponseHead(std::string_view text) {
  ResponseHead res;
  std::string_view line;
  if (!SplitHead(text, line, res)) return std::nullopt;
  // Fixed offsets are used from here on: in "HTTP/1.1 200 OK" the version fills 0 to 7, the space
  // is at 8 and the code at 9 to 11. Twelve characters are enough, so a missing reason phrase is
  // accepted.
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') return std::nullopt;
  res.version = line.substr(0, 8);
  int status = 0;
  auto code = line.substr(9, 3);
  auto [p, ec] = std::from_chars(code.data(), code.data() + 3, status);
  if (ec != std::errc() || p != code.data() + 3 || status < 100) return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  res.status = status;
  return res;
}

BodyFraming RequestFraming(const RequestHead& req) {
  bool invalid = false;
  if (auto te = req.Get("Transfer-Encoding")) {
    // Only a final "chunked" delimits a request body; anything else cannot be framed.
    if (!req.HasToken("Transfer-Encoding", "chunked") || req.Get("Content-Length"))
      return {BodyFraming::Kind::Invalid, 0};
    return {BodyFraming::Kind::Chunked, 0};
  }
  auto length = ParseContentLength(req, invalid);
  if (invalid) return {BodyFraming::Kind::Invalid, 0};
  // A request without a length has no body, unlike a response, which then runs until the
  // connection closes.
  if (!length || *length == 0) return {BodyFraming::Kind::None, 0};
  return {BodyFraming::Kind::Length, *length};
}

BodyFraming ResponseFraming(const ResponseHead& res, std::string_view requestMethod) {
  // This comes before any field is read, because an answer to HEAD or a 304 may carry a
  // Content-Length for a body that is not sent; waiting for those bytes would stall the
  // connection.
  if (requestMethod == "HEAD" || res.status < 200 || res.status == 204 || res.status == 304)
    return {BodyFraming::Kind::None, 0};
  // Transfer-Encoding takes precedence, so Content-Length is not looked at when both are present.
  if (res.Get("Transfer-Encoding")) {
    if (res.HasToken("Transfer-Encoding", "chunked")) return {BodyFraming::Kind::Chunked, 0};
    return {BodyFraming::Kind::UntilClose, 0};
  }
  bool invalid = false;
  auto length = ParseContentLength(res, invalid);
  if (invalid) return {BodyFraming::Kind::Invalid, 0};
  if (!length) return {BodyFraming::Kind::UntilClose, 0};
  if (*length == 0) return {BodyFraming::Kind::None, 0};
  return {BodyFraming::Kind::Length, *length};
}

bool RequestWantsKeepAlive(const RequestHead& req) {
  // "close" wins over "keep-alive" if both are sent. After that HTTP/1.1 stays open by default,
  // while HTTP/1.0 must ask for it.
  if (req.HasToken("Connection", "close") || req.HasToken("Proxy-Connection", "close")) return false;
  if (req.version == "HTTP/1.0")
    return req.HasToken("Connection", "keep-alive") || req.HasToken("Proxy-Connection", "keep-alive");
  return true;
}

bool ResponseAllowsKeepAlive(const ResponseHead& res) {
  if (res.HasToken("Connection", "close") || res.HasToken("Proxy-Connection", "close")) return false;
  if (res.version == "HTTP/1.0") return res.HasToken("Connection", "keep-alive");
  return true;
}

std::optional<AbsoluteTarget> ParseAbsoluteTarget(std::string_view target) {
  auto sep = target.find("://");
  if (sep == std::string_view::npos || sep == 0 || HasLineBreakOrNul(target)) return std::nullopt;
  AbsoluteTarget out;
  out.scheme = target.substr(0, sep);
  std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  auto rest = target.substr(sep + 3);
  auto pathStart = rest.find_first_of("/?#");
  auto authority = rest.substr(0, pathStart);
  auto path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  if (!path.starts_with("/")) out.originForm.push_back('/');
  out.originForm.append(path);
  // User info is dropped. Searching for the last '@' removes all of it even when the password
  // contains an '@' itself.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  auto defaultPort = out.scheme == "https" ? 443 : 80;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (after.empty()) out.port = defaultPort;
    else if (!after.starts_with(":") || !ParsePort(after.substr(1), out.port)) return std::nullopt;
  } else {
    auto colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    if (colon == std::string_view::npos) out.port = defaultPort;
    else if (!ParsePort(authority.substr(colon + 1), out.port)) return std::nullopt;
  }
  if (out.host.empty() || HasLineBreakOrNul(out.host)) return std::nullopt;
  return out;
}

// The port is required here, as no scheme supplies a default: "[::1]:443" gives host "::1" and
// port 443, while "example.com" alone is refused.
std::optional<Authority> ParseAuthority(std::string_view text) {
  if (HasLineBreakOrNul(text)) return std::nullopt;
  Authority out;
  if (text.starts_with("[")) {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    out.host = text.substr(1, close - 1);
    if (!ParsePort(text.substr(close + 2), out.port)) return std::nullopt;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    out.host = text.substr(0, colon);
    if (!ParsePort(text.substr(colon + 1), out.port)) return std::nullopt;
  }
  if (out.host.empty() || out.host.find_first_of("/@ ") != std::string::npos) return std::nullopt;
  return out;
}

std::string BasicAuthValue(std::string_view username, std::string_view password) {
  std::string plain;
  plain.reserve(username.size() + password.size() + 1);
  plain += username;
  plain += ':';
  plain += password;
  return "Basic " + global::Base64Encode(plain);
}

std::optional<std::uint64_t> ParseChunkSize(std::string_view line) {
  if (line.ends_with("\r\n")) line.remove_suffix(2);
  auto semi = line.find(';');
  auto digits = Trim(line.substr(0, semi));
  // Fifteen hex digits stay below 2^60, so the number cannot overflow. "1a;ext=1" gives 26; a size
  // of 0 is a valid result, distinct from the empty one for malformed lines.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace vorelink::proxy_forward
