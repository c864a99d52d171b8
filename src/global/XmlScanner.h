#pragma once
// A pull scanner over one XML document held in memory, enough for the parts of a
// spreadsheet: elements, attributes, text, CDATA, the five named entities and character
// references. Comments, processing instructions and a DOCTYPE are skipped; entities a
// DOCTYPE declares are never expanded, so a hostile document cannot multiply itself.
// It keeps no tree and does not recurse: nesting costs four bytes a level, and an
// element closed under another name, or left open at the end, is an error.
// Names are handed out without their namespace prefix ("x:row" is "row").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorelink::global {

class XmlScanner {
 public:
  enum class Token { Open, Close, Text, End, Error };

  explicit XmlScanner(std::string_view document) : doc_(document) {}

  // A self-closing element gives Open (with SelfClosing()) and then Close.
  Token Next();

  // Of the current Open or Close.
  std::string_view Name() const { return name_; }
  bool SelfClosing() const { return selfClosing_; }
  // Elements open around the current token; the document element's Open is at depth 1.
  std::size_t Depth() const { return open_.size(); }

  // Of the current Open: the value of the first attribute with this local name, decoded.
  std::optional<std::string> Attr(std::string_view local) const;
  // Of the current Open: its attributes in turn (namespace declarations left out), each
  // by local name with its value as written; false after the last. `cursor` starts at 0.
  bool NextAttr(std::size_t& cursor, std::string_view& local, std::string_view& raw) const;

  // Of the current Text: its characters, entities and line ends decoded.
  void AppendText(std::string& out) const;

  // After Error: what was wrong and where.
  const std::string& Error() const { return error_; }

 private:
  Token Fail(std::string message);
  Token ScanMarkup();
  Token ScanOpen();
  Token ScanClose();

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::vector<std::uint32_t> open_;  // where each open element's name starts
  std::string_view name_;
  // The current Open's attributes as (qualified name, value as written).
  std::vector<std::pair<std::string_view, std::string_view>> attrs_;
  std::string_view text_;
  bool textIsCdata_ = false;
  bool selfClosing_ = false;
  bool pendingClose_ = false;
  bool sawRoot_ = false;
  std::string error_;
};

// Decodes the five named entities and &#N; / &#xN; into `out`. Anything else after "&"
// stays as it is. Line ends become "\n"; in attribute values every white space is a space.
void AppendXmlDecoded(std::string_view raw, std::string& out, bool attribute = false);

// Writes text so that it reads back the same: &, <, > and quotes escaped, control
// characters XML cannot carry as the spreadsheet's "_xHHHH_".
void AppendXmlEscaped(std::string_view text, std::string& out);

}  // namespace vorelink::global
