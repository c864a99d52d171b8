/*
 * Splits an in-memory XML document into tokens without building a tree, and converts text between
 * its XML spelling and plain UTF-8. Next returns one token per call and passes whatever starts
 * with "<" to ScanMarkup, which hands tags on to ScanOpen or ScanClose. These share a byte
 * position, a stack of open-element offsets and views of the current name, attributes and text;
 * the views point into the document, so its buffer must outlive the scanner. Values stay as
 * written until Attr or AppendText decodes them. Once a scan has failed, further calls to Next
 * keep returning Error.
 */
#include "global/XmlScanner.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace vorelink::global {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Names are scanned a byte at a time for every tag: one table look-up per byte.
constexpr auto kEndsName = [] {
  // "=" is in the set so that an attribute name stops before its value, and "/" so that "<a/>"
  // yields the name "a".
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \t\r\n/><=")) table[c] = true;
  return table;
}();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed; such
// UTF-8 bytes count as part of a name.
bool EndsName(char c) { return kEndsName[static_cast<unsigned char>(c)]; }

std::string_view LocalPart(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Gives doc.size() when no delimiter follows, and `from` itself for an empty name, which callers
// test for. Because a name's end can be found again this way, the open-element stack stores only
// where each name starts.
std::size_t NameEnd(std::string_view doc, std::size_t from) {
  while (from < doc.size() && !EndsName(doc[from])) ++from;
  return from;
}

// Expects a code point that DecodeEntity has already checked. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The entity at raw[0] == '&': appends its character and returns its length, or 0 when
// it is none we know (the "&" is then kept as written).
std::size_t DecodeEntity(std::string_view raw, std::string& out) {
  // The 12-byte window keeps a lone "&" in long text from causing a search to the end of the
  // document. A semicolon at index 1 is "&;", which has no name, so name[0] below always exists.
  auto semi = raw.substr(0, 12).find(';');
  if (semi == std::string_view::npos || semi < 2) return 0;
  auto name = raw.substr(1, semi - 1);
  if (name[0] == '#') {
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    auto digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    std::uint32_t cp = 0;
    for (char c : digits) {
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        // Setting bit 0x20 lowers the letter, so "F" and "f" both give 15.
        d = static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        return 0;
      }
      cp = cp * (hex ? 16 : 10) + d;
      // Checking after each digit keeps cp small enough that the next multiplication cannot wrap,
      // however many digits follow.
      if (cp > 0x10FFFF) return 0;
    }
    // Zero and the surrogate range are not characters that UTF-8 output may carry, so such a
    // reference stays as written.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    AppendUtf8(cp, out);
    return semi + 1;
  }
  char c;
  if (name == "amp") {
    c = '&';
  } else if (name == "lt") {
    c = '<';
  } else if (name == "gt") {
    c = '>';
  } else if (name == "quot") {
    c = '"';
  } else if (name == "apos") {
    c = '\'';
  } else {
    return 0;
  }
  out += c;
  // The length covers both "&" and ";": for "&amp;" semi is 4 and the result 5.
  return semi + 1;
}

// For CDATA, where "&" has no special meaning and only line ends change: "a\r\nb\rc" becomes
// "a\nb\nc".
void AppendLineEnds(std::string_view raw, std::string& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') continue;
    out.append(raw.substr(start, i - start));
    out += '\n';
    if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out.append(raw.substr(start));
}

}  // namespace

// Copies unchanged runs in one piece; `start` is the first byte not yet copied. Decoded output is
// not scanned again, so "&amp;lt;" gives "&lt;" and not "<".
void AppendXmlDecoded(std::string_view raw, std::string& out, bool attribute) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == '&') {
      out.append(raw.substr(start, i - start));
      std::size_t used = DecodeEntity(raw.substr(i), out);
      if (used == 0) {
        out += '&';
        // Only the "&" is consumed, so the bytes after it go through the loop as ordinary text.
        used = 1;
      }
      i += used;
      start = i;
    } else if (c == '\r' || (attribute && (c == '\n' || c == '\t'))) {
      out.append(raw.substr(start, i - start));
      out += attribute ? ' ' : '\n';
      // "\r\n" is one line end and so gives one space or newline. A reference such as "&#10;" is
      // handled by the branch above and stays a newline even in an attribute.
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  out.append(raw.substr(start));
}

void AppendXmlEscaped(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': case '\n': case '\r': out += c; break;
      default:
        // The unsigned comparison lets UTF-8 bytes from 0x80 up pass through unchanged. Byte 0x01
        // is written as "_x0001_".
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("_x{:04X}_", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
}

// The position goes into the message before it is moved to the end. The scan methods advance pos_
// only on success, so the number reported for bad markup is where that markup starts.
XmlScanner::Token XmlScanner::Fail(std::string message) {
  error_ = fmt::format("{} (at byte {})", message, pos_);
  pos_ = doc_.size();
  open_.clear();
  return Token::Error;
}

XmlScanner::Token XmlScanner::Next() {
  if (!error_.empty()) return Token::Error;
  // The second half of a self-closing element. name_ still holds its name, and the pop was put off
  // until now so that Depth() counts the element during its Open: "<a/>" gives Open at depth 1,
  // then Close at depth 0.
  if (pendingClose_) {
    pendingClose_ = false;
    selfClosing_ = false;
    open_.pop_back();
    return Token::Close;
  }
  // Name offsets are kept in 32 bits, so a larger document could not be tracked.
  if (doc_.size() > UINT32_MAX) return Fail("document too large");
  for (;;) {
    if (pos_ >= doc_.size()) {
      if (!open_.empty()) {
        auto start = open_.back();
        auto name = doc_.substr(start, NameEnd(doc_, start) - start);
        return Fail(fmt::format("element <{}> is not closed", name));
      }
      if (!sawRoot_) return Fail("no document element");
      return Token::End;
    }
    if (doc_[pos_] != '<') {
      auto lt = doc_.find('<', pos_);
      if (lt == std::string_view::npos) lt = doc_.size();
      // Text comes in pieces wherever markup interrupts it: "a<!--x-->b" gives two Text tokens,
      // which the caller has to join. White space outside the document element is handed out too,
      // at depth 0.
      text_ = doc_.substr(pos_, lt - pos_);
      textIsCdata_ = false;
      pos_ = lt;
      return Token::Text;
    }
    auto token = ScanMarkup();
    // Comments, declarations and instructions give nothing to hand out.
    if (token != Token::End) return token;
  }
}

// At "<": a token, or End when the markup is one that is skipped.
XmlScanner::Token XmlScanner::ScanMarkup() {
  auto rest = doc_.substr(pos_);
  // The comment and CDATA tests must come before the plain "<!" test, which would match both of
  // them.
  if (rest.starts_with("<!--")) {
    // The search starts behind the opener, so the dashes of "<!-->" cannot serve as its end as
    // well.
    auto end = doc_.find("-->", pos_ + 4);
    if (end == std::string_view::npos) return Fail("comment is not closed");
    pos_ = end + 3;
    return Token::End;
  }
  if (rest.starts_with("<![CDATA[")) {
    auto end = doc_.find("]]>", pos_ + 9);
    if (end == std::string_view::npos) return Fail("CDATA section is not closed");
    text_ = doc_.substr(pos_ + 9, end - pos_ - 9);
    textIsCdata_ = true;
    pos_ = end + 3;
    return Token::Text;
  }
  if (rest.starts_with("<!")) {
    // A DOCTYPE, possibly with an internal subset in brackets and quoted literals.
    int brackets = 0;
    for (std::size_t i = pos_ + 2; i < doc_.size(); ++i) {
      char c = doc_[i];
      if (c == '"' || c == '\'') {
        // Jumping over a quoted literal keeps a ">" or bracket inside it from ending the
        // declaration or upsetting the count.
        auto close = doc_.find(c, i + 1);
        if (close == std::string_view::npos) break;
        i = close;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        pos_ = i + 1;
        return Token::End;
      }
    }
    return Fail("declaration is not closed");
  }
  if (rest.starts_with("<?")) {
    auto end = doc_.find("?>", pos_ + 2);
    if (end == std::string_view::npos) return Fail("processing instruction is not closed");
    pos_ = end + 2;
    return Token::End;
  }
  if (rest.starts_with("</")) return ScanClose();
  return ScanOpen();
}

// Works on a local index and moves pos_ only once the whole tag is accepted. A "<" followed by a
// space, "=" or ">" ends up here and fails for want of a name.
XmlScanner::Token XmlScanner::ScanOpen() {
  std::size_t nameStart = pos_ + 1;
  std::size_t nameEnd = NameEnd(doc_, nameStart);
  if (nameEnd == nameStart) return Fail("bad start tag");
  std::size_t i = nameEnd;
  bool selfClosing = false;
  // Attributes stay readable after the Open until the next start tag is scanned.
  attrs_.clear();
  for (;;) {
    while (i < doc_.size() && IsSpace(doc_[i])) ++i;
    if (i >= doc_.size()) return Fail("start tag is not closed");
    if (doc_[i] == '>') break;
    if (doc_[i] == '/') {
      if (i + 1 >= doc_.size() || doc_[i + 1] != '>') return Fail("bad start tag");
      selfClosing = true;
      break;
    }
    std::size_t attrName = i;
    i = NameEnd(doc_, i);
    if (i == attrName) return Fail("bad attribute");
    auto qualified = doc_.substr(attrName, i - attrName);
    while (i < doc_.size() && IsSpace(doc_[i])) ++i;
    if (i >= doc_.size() || doc_[i] != '=') return Fail("bad attribute");
    ++i;
    while (i < doc_.size() && IsSpace(doc_[i])) ++i;
    if (i >= doc_.size() || (doc_[i] != '"' && doc_[i] != '\'')) return Fail("bad attribute");
    // Only the same quote character closes the value, so the other kind may appear inside it.
    auto close = doc_.find(doc_[i], i + 1);
    if (close == std::string_view::npos) return Fail("attribute value is not closed");
    auto value = doc_.substr(i + 1, close - i - 1);
    if (value.find('<') != std::string_view::npos) return Fail("\"<\" in an attribute value");
    attrs_.emplace_back(qualified, value);
    i = close + 1;
  }
  name_ = LocalPart(doc_.substr(nameStart, nameEnd - nameStart));
  selfClosing_ = selfClosing;
  pendingClose_ = selfClosing;
  // i is at ">" or at the "/" of "/>", hence one or two bytes to step over.
  pos_ = i + (selfClosing ? 2 : 1);
  open_.push_back(static_cast<std::uint32_t>(nameStart));
  sawRoot_ = true;
  return Token::Open;
}

// Compares names with their prefixes, so "</y:row>" does not close "<x:row>" although both are
// handed out as "row". The pop comes before the return, so Depth() at a Close is that of the
// parent.
XmlScanner::Token XmlScanner::ScanClose() {
  std::size_t nameStart = pos_ + 2;
  std::size_t nameEnd = NameEnd(doc_, nameStart);
  auto name = doc_.substr(nameStart, nameEnd - nameStart);
  std::size_t i = nameEnd;
  while (i < doc_.size() && IsSpace(doc_[i])) ++i;
  if (name.empty() || i >= doc_.size() || doc_[i] != '>') return Fail("bad end tag");
  if (open_.empty()) return Fail(fmt::format("end tag </{}> without a start tag", name));
  auto start = open_.back();
  auto openName = doc_.substr(start, NameEnd(doc_, start) - start);
  if (openName != name) return Fail(fmt::format("<{}> is closed by </{}>", openName, name));
  open_.pop_back();
  name_ = LocalPart(name);
  selfClosing_ = false;
  pos_ = i + 1;
  return Token::Close;
}

bool XmlScanner::NextAttr(std::size_t& cursor, std::string_view& local, std::string_view& raw) const {
  while (cursor < attrs_.size()) {
    // The cursor moves before the namespace test, so a skipped declaration is not met again.
    const auto& [name, value] = attrs_[cursor++];
    if (name == "xmlns" || name.starts_with("xmlns:")) continue;
    local = LocalPart(name);
    raw = value;
    return true;
  }
  return false;
}

// A missing attribute gives nullopt, while one written as x="" gives an empty string.
std::optional<std::string> XmlScanner::Attr(std::string_view local) const {
  std::size_t cursor = 0;
  std::string_view name, raw;
  while (NextAttr(cursor, name, raw)) {
    if (name == local) {
      std::string value;
      AppendXmlDecoded(raw, value, true);
      return value;
    }
  }
  return std::nullopt;
}

// Appends without clearing `out`, so one string can collect several Text tokens. "&lt;" becomes
// "<" in ordinary text but stays four characters in CDATA.
void XmlScanner::AppendText(std::string& out) const {
  if (textIsCdata_) {
    AppendLineEnds(text_, out);
  } else {
    AppendXmlDecoded(text_, out);
  }
}

}  // namespace vorelink::global
