#pragma once
// The page steps every adapter shares, so that no adapter writes a polling loop, a
// response listener or a topic picker of its own: page pacing, polling until a page state
// holds, waiting for the platform's answer to an action (ResponseSignal), the topic
// rounds, erasing by Backspace, "the address contains X within N s", picking a node by
// its text, and a JSON reader that never throws. Step errors join the step's own words
// with the cause (TRY_STEP in sErr/Try.h). Small address, text and file helpers close it. Everything here runs on the adapter's driving
// task except ResponseSignal handlers, which run on tasks of the signal.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_driver/Actions.h"
#include "browser_driver/ChromeDriver.h"
#include "global/Channel.h"
#include "global/Strings.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/JsonReader.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "sErr/Try.h"

namespace vorelink::media_release {

// ---------------------------------------------------------------- pacing

// The pause between two readings of a page state: the page's second, scaled for the
// simulator, never a busy loop.
std::chrono::milliseconds PollInterval();
// Long page-side limits (uploads, final redirects) shrink with the page pace in tests,
// never below a few seconds.
std::chrono::milliseconds PageWaitLimit(std::chrono::milliseconds d);
// The window in which a page may show something optional (a mask, a tip, a confirmation):
// a page pause like the others, so it shrinks with the page pace in tests and benchmarks,
// but never below the moment a page takes to draw what an answer brought (a form and its
// guide after the upload's answer), which the page pace does not shorten.
std::chrono::milliseconds ProbeWindow(std::chrono::milliseconds d);
// A PageSleep as a step of an action list.
browser_driver::Action PageSleepAction(std::chrono::milliseconds d);
// A console information line as a step of an action list.
browser_driver::Action LogAction(std::string text);

// Checks `check` every PollInterval until it answers true, the limit passes or the
// driver's context ends. A check error ends the wait only when `stopOnError`; otherwise
// it counts as "not yet". The time-out error names `what`.
sErr::Status PollUntil(browser_driver::ChromeDriver& driver, std::chrono::milliseconds limit, std::string_view what,
                       const std::function<sErr::Result<bool>()>& check, bool stopOnError = false);

// Polls the page address until it contains `part`; fails with `message` joined with the
// last address error or the time-out.
sErr::Status WaitLocationContains(browser_driver::ChromeDriver& driver, const std::string& part,
                                  std::chrono::milliseconds within, std::string_view message);

// ---------------------------------------------------------------- JSON

// JsonReader (media_release/JsonReader.h) reads the platforms' answers.

// ---------------------------------------------------------------- response signals

// One response the page received, as a ResponseSignal handler sees it.
struct ResponseInfo {
  std::string url;
  int status = 0;
  std::string requestId;
  nlohmann::json params;  // the Network.responseReceived parameters
  // The response body (waiting briefly while it finishes loading).
  std::function<sErr::Result<std::string>()> body;
  // The body as JSON; an unreadable body reads as an invalid JsonReader.
  JsonReader Json() const;
};

// The verdict of a handler: nullopt: not the awaited answer, keep listening; an empty
// SErr: success; any other SErr: the failure to report.
using ResponseVerdict = std::optional<sErr::SErr>;
inline ResponseVerdict SignalSuccess() { return sErr::SErr(); }
inline ResponseVerdict SignalIgnore() { return std::nullopt; }

// Waits for the platform's answer to an action. Create it BEFORE the action that makes
// the page send the request, so no response can slip past; it stops listening when it
// ends. Responses whose URL contains one of `urlParts` are handed to `handler` on a task
// of the signal (it may read the body); verdicts queue up and Wait takes the first.
class ResponseSignal {
 public:
  using Handler = std::function<ResponseVerdict(const ResponseInfo&)>;

  ResponseSignal(browser_driver::ChromeDriver& driver, std::vector<std::string> urlParts, Handler handler);
  ~ResponseSignal();
  ResponseSignal(const ResponseSignal&) = delete;
  ResponseSignal& operator=(const ResponseSignal&) = delete;

  // The first verdict within `limit`: an empty SErr for success, the failure, or nullopt
  // when none came in time (or the browser ended).
  std::optional<sErr::SErr> Wait(std::chrono::milliseconds limit);

 private:
  browser_driver::ChromeDriver& driver_;
  std::shared_ptr<global::Channel<sErr::SErr>> verdicts_;
  TaskGroup tasks_;
  browser_driver::ScopedListener listener_;  // last: removed first, before the tasks are joined
};

// ---------------------------------------------------------------- topics

// The topic rounds of an editor with "#tag" suggestions. Per tag (trimmed, empty ones
// skipped) up to n = GetTagsTopics() rounds: type `before` and then `prefix` + tag into
// `input`, pause `settle`, wait (per-operation time-out `waitTimeout`) for every
// selector of `waitFor` and for `items`, take the suggestions (time-out `listTimeout`),
// and click the first one at position `chosen` or later. A round that cannot type or
// finds no list is logged and skipped; no suggestions, or none left, end the tag.
// TagsTopicsReal grows by the topics chosen. With totalCap > 0 at most that many topics
// are linked per item: a tag is skipped once the cap is reached, n is capped, and when n
// would reach the cap together with the topics already linked, n becomes 1.
struct TopicRounds {
  std::string input;  // typed into with SendKeys; empty: the focused element (KeyEvent)
  std::string before;  // typed first in its own call (" "), empty: nothing
  std::string prefix = "#";
  std::chrono::milliseconds settle{std::chrono::seconds(3)};
  std::chrono::milliseconds waitTimeout{std::chrono::seconds(2)};
  std::vector<std::pair<std::string, browser_driver::WaitCond>> waitFor;
  std::string items;
  std::chrono::milliseconds listTimeout{0};  // 0: waitTimeout
  unsigned totalCap = 0;
};
void PickTopics(browser_driver::ChromeDriver& driver, media_release_comm::ReleaseFile& file, const TopicRounds& rounds);

// ---------------------------------------------------------------- editing and picking

// Focuses `selector`, moves to the end and presses Backspace once per character of its
// current value (or `count` times when given).
sErr::Status EraseByBackspace(browser_driver::ChromeDriver& driver, const std::string& selector,
                              std::optional<std::size_t> count = std::nullopt);

using TextMatch = browser_driver::TextMode;
// Mouse-clicks the first node of `selector` whose text matches; ErrNotFoundData (for
// Is()) when none does. The search runs inside the page, so no node goes stale between
// finding and reading.
sErr::Status PickByText(browser_driver::ChromeDriver& driver, const std::string& selector, const std::string& text,
                        TextMatch match = TextMatch::Exact);
// Whether a node of `selector` whose text matches shows within `within`, read at once and
// then every PollInterval: the probe for something optional that the page may still be
// drawing, where one reading would find it only if it had come already. Texts are read as
// PickByText reads them, so what this finds PickByText can click. A page that cannot be
// read counts as not showing it.
bool ShowsText(browser_driver::ChromeDriver& driver, const std::string& selector, const std::string& text,
               std::chrono::milliseconds within, TextMatch match = TextMatch::Exact);

// ---------------------------------------------------------------- addresses, texts and files

inline bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

using global::TrimRightSlash;

// "host:port" of an origin such as "https://host:port/", for matching request addresses
// that may come with another scheme.
std::string HostOf(const std::string& origin);

// Run before anything is sent: a file the page is to receive must exist, or the browser
// would send nothing and the step would only time out. Fails with the step's own words
// joined with "<missing>：<path>" (each platform words both its own way).
sErr::Status RequireFile(const std::string& path, std::string_view missing, std::string_view step);

// Characters (code points) of UTF-8 text.
std::size_t CharCount(std::string_view text);
// `text` as a JavaScript string literal, for a selector or a value put into page script.
std::string JsString(std::string_view text);
// Whether a response listener ended on its own time-out rather than on an answer.
bool IsListenerTimeout(const sErr::SErr& err);
// Closes a response listener when the step that opened it returns, however it returns.
struct ListenerScope {
  std::function<void()> cancel;
  ~ListenerScope() {
    if (cancel) cancel();
  }
};
// Leading and trailing white space removed.
std::string TrimSpace(std::string_view text);

}  // namespace vorelink::media_release
