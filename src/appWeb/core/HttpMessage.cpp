/*
 * Reads and builds the pieces of an HTTP message: headers, redirects, percent-encoded paths and
 * multipart bodies. ParseMultipartForm takes the boundary from the content type, walks the body
 * from one delimiter to the next and has ReadPartHeaders fill in each part's names and type. The
 * small text helpers return views into the caller's text, and what goes into a part is copied to
 * strings.
 */
#include "appWeb/core/HttpMessage.h"

#include <algorithm>
#include <cctype>

namespace vorelink::appWeb {

namespace {

// std::tolower is undefined for negative values other than EOF, so a byte above 127 has to pass
// through unsigned char first.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns 0 to 15, or -1 for a character that is not a hex digit, so callers must test the sign
// before calculating.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of parameter `key` in "type; a=b; key="value"", unquoted; empty when absent.
std::string Parameter(std::string_view header, std::string_view key) {
  // Starting at the first semicolon skips the leading type. In `form-data; name="a";
  // filename="b.txt"` a search for "filename" passes over the item "name" and returns b.txt.
  size_t start = header.find(';');
  while (start != std::string_view::npos) {
    size_t end = header.find(';', start + 1);
    auto item = Trim(header.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && EqualsNoCase(Trim(item.substr(0, eq)), key)) {
      auto value = Trim(item.substr(eq + 1));
      // The length test matters for a lone quote, which is both first and last character; without
      // it the size would wrap below zero.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    start = end;
  }
  return "";
}

// Reads the header block of one part ("Name: value" lines) into `part`.
void ReadPartHeaders(std::string_view block, FormPart& part) {
  while (!block.empty()) {
    size_t end = block.find("\r\n");
    auto line = block.substr(0, end);
    // Without a further line break the rest is the last line, and the emptied block ends the loop.
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto name = Trim(line.substr(0, colon));
    auto value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Disposition")) {
      part.name = Parameter(value, "name");
      // An absent file name gives empty text, which is how Ctx::ParseForm recognises a plain
      // field.
      part.filename = Parameter(value, "filename");
    } else if (EqualsNoCase(name, "Content-Type")) {
      part.contentType = std::string(value);
    }
  }
}

}  // namespace

// Two names that differ just in case are equivalent under this order, so a container sorted by it
// finds "content-type" under "Content-Type".
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

std::string Request::Header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

bool Request::IsMultipartForm() const {
  auto type = Header("Content-Type");
  // 19 is the length of "multipart/form-data"; what follows, such as the boundary, is ignored.
  return type.size() >= 19 && EqualsNoCase(std::string_view(type).substr(0, 19), "multipart/form-data");
}

void Response::SetHeader(const std::string& name, std::string value) {
  // emplace does not overwrite an existing entry, so the old value has to go first.
  headers.erase(name);
  headers.emplace(name, std::move(value));
}

std::string Response::Header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

void Response::SetContent(std::string content, std::string contentType) {
  body = std::move(content);
  SetHeader("Content-Type", std::move(contentType));
}

void Response::SetRedirect(const std::string& location, int redirectStatus) {
  // 301 is kept, while 200 would not redirect and becomes 302.
  status = redirectStatus >= 300 && redirectStatus < 400 ? redirectStatus : 302;
  SetHeader("Location", location);
}

std::string DecodePath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign. "%41b" gives "Ab", while "%4" and "%zz" are
    // copied unchanged. Decoding happens once, so "%2541" gives "%41", and a plus sign stays a
    // plus sign.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Returns true once the closing delimiter is reached. On false, parts read before the fault remain
// in `out`, so the result has to be checked before using them. With boundary "b", content "hi"
// followed by a line break and "--b--" gives one part holding "hi".
bool ParseMultipartForm(std::string_view contentType, std::string_view body,
                        std::multimap<std::string, FormPart>& out) {
  std::string boundary = Parameter(contentType, "boundary");
  if (boundary.empty() || boundary.size() > 200) return false;
  std::string delimiter = "--" + boundary;
  // The line break before a delimiter belongs to the delimiter, so it is not part of the content.
  // The first delimiter is searched without it, as it may open the body.
  std::string between = "\r\n" + delimiter;
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return false;
  pos += delimiter.size();
  while (true) {
    // `pos` stands right after a delimiter, at most at the end of the body, so substr cannot throw
    // here; text cut short matches neither case and returns false.
    if (body.substr(pos, 2) == "--") return true;  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    FormPart part;
    size_t contentStart = 0;
    if (body.substr(pos, 2) == "\r\n") {
      contentStart = pos + 2;  // a part without headers
    } else {
      size_t headersEnd = body.find("\r\n\r\n", pos);
      if (headersEnd == std::string_view::npos) return false;
      ReadPartHeaders(body.substr(pos, headersEnd - pos), part);
      contentStart = headersEnd + 4;
    }
    // The search starts at the first content byte, so a delimiter found there gives an empty part.
    size_t next = body.find(between, contentStart);
    if (next == std::string_view::npos) return false;
    part.content = std::string(body.substr(contentStart, next - contentStart));
    // The key is copied first because the part, its name included, is moved into the map.
    std::string name = part.name;
    out.emplace(std::move(name), std::move(part));
    pos = next + between.size();
  }
}

}  // namespace vorelink::appWeb
