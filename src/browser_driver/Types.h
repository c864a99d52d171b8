#pragma once
// Values that the driver's operations take and give: nodes, selector options, events.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorelink::browser_driver {

// A DOM node as the DevTools DOM agent names it. NodeID stays valid until the page's
// document changes.
struct Node {
  std::int64_t NodeID = 0;
  std::int64_t BackendNodeID = 0;
  std::string NodeName;   // upper case for elements ("DIV")
  std::string LocalName;  // "div"
  std::map<std::string, std::string> Attributes;
};

// How a selector matches.
enum class By {
  Query,     // first element of document.querySelector
  QueryAll,  // every element of document.querySelectorAll
  NodeID,    // the nodes named by QueryOptions::nodeIDs (the selector is ignored)
};

// What a selector waits for before it counts as matched.
enum class WaitCond { Ready, Visible, NotVisible, Enabled };

// Options of a selector-based operation; unset fields take the operation's defaults
// (Query and Ready unless the operation says otherwise).
struct QueryOptions {
  std::optional<By> by;
  std::optional<WaitCond> wait;
  std::vector<std::int64_t> nodeIDs;  // for By::NodeID
  std::int64_t fromNodeID = 0;        // when set, query below this node instead of the document
};

inline QueryOptions ByQueryAll() {
  QueryOptions o;
  o.by = By::QueryAll;
  return o;
}
inline QueryOptions ByNodeIDs(std::vector<std::int64_t> ids) {
  QueryOptions o;
  o.by = By::NodeID;
  o.nodeIDs = std::move(ids);
  return o;
}
inline QueryOptions FromNode(std::int64_t nodeID) {
  QueryOptions o;
  o.fromNodeID = nodeID;
  return o;
}
inline QueryOptions Visible(QueryOptions o = {}) {
  o.wait = WaitCond::Visible;
  return o;
}

// How SearchNodeByText compares a node's text with the wanted text.
enum class TextMode {
  Exact,     // equal
  Contains,  // contains it
  Trimmed,   // equal once leading and trailing white space is removed
};

// A DevTools event of the driver's tab.
struct Event {
  std::string Method;      // "Network.responseReceived"
  nlohmann::json Params;   // the event's parameters object
  std::string SessionID;
};

// A DevTools Network.Cookie object exactly as Network.getCookies returns it.
using Cookie = nlohmann::json;

struct EvalOptions {
  bool awaitPromise = false;
  bool includeCommandLineAPI = false;
};

// Modifier bits of Input.dispatchKeyEvent / dispatchMouseEvent.
enum Modifier : int { ModNone = 0, ModAlt = 1, ModCtrl = 2, ModMeta = 4, ModShift = 8 };

struct MouseOptions {
  int modifiers = ModNone;
  int clickCount = 1;
};

struct KeyOptions {
  int modifiers = ModNone;
};

// Keys for KeyEvent / SendKeys that are no printable character.
namespace keys {
inline constexpr const char* Enter = "\r";
inline constexpr const char* Tab = "\t";
inline constexpr const char* Backspace = "\b";
inline constexpr const char* Escape = "\x1b";
inline constexpr const char* Delete = "\x7f";
inline constexpr const char* ArrowLeft = "\xee\x80\x92";   // U+E012
inline constexpr const char* ArrowUp = "\xee\x80\x93";     // U+E013
inline constexpr const char* ArrowRight = "\xee\x80\x94";  // U+E014
inline constexpr const char* ArrowDown = "\xee\x80\x95";   // U+E015
inline constexpr const char* Home = "\xee\x80\x91";        // U+E011
inline constexpr const char* End = "\xee\x80\x90";         // U+E010
}  // namespace keys

}  // namespace vorelink::browser_driver
