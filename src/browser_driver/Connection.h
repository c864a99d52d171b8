#pragma once
// The DevTools connection: message ids, replies, and events routed by session.
//
// A Transport moves NUL-framed JSON text; the Connection owns no thread for reading
// (the transport's reader calls OnData/OnClose) and one thread for delivering events to
// listeners, so that a listener may itself send commands without stalling replies.
// When the transport closes, every pending call fails at once and later calls fail
// without being sent.
//
// Unsubscribe is final: when it returns, the handler is not running on another thread and
// will not be called again, so its owner may free what the handler uses. Events still
// queued when the connection is destroyed are dropped, not delivered.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_driver/Types.h"
#include "global/Context.h"
#include "sErr/SErr.h"

namespace vorelink::browser_driver {

class Transport {
 public:
  using DataFn = std::function<void(std::string_view chunk)>;
  using CloseFn = std::function<void()>;
  virtual ~Transport() = default;
  // Starts reading: chunks go to onData in order; onClose runs once when reading ends.
  virtual void Start(DataFn onData, CloseFn onClose) = 0;
  // Sends one message (the NUL terminator is added by the transport).
  virtual sErr::Status Send(std::string message) = 0;
  // Stops reading and writing; onClose has run when this returns.
  virtual void Close() = 0;
};

class Connection {
 public:
  using Handler = std::function<void(const Event&)>;
  enum class Delivery {
    Reader,      // on the reader thread: must not block nor send commands
    EventThread  // on the event thread, in order
  };

  explicit Connection(std::unique_ptr<Transport> transport);
  ~Connection();  // closes the transport and joins the event thread
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  // Sends `method` and waits for its reply until `ctx` ends. Errors read
  // "Protocol error (Method): message"; a closed connection fails at once.
  sErr::Result<nlohmann::json> Call(const global::Context& ctx, std::string_view method,
                                    nlohmann::json params = nlohmann::json::object(),
                                    const std::string& sessionId = "");

  // Sends every call at once and waits for all replies: the browser answers commands of
  // one session in order, so independent start-up steps need not wait on each other's
  // round trips. Fails with the first failing call (in the given order).
  sErr::Result<std::vector<nlohmann::json>> CallAll(const global::Context& ctx,
                                                    std::vector<std::pair<std::string, nlohmann::json>> calls,
                                                    const std::string& sessionId = "");

  // Events of `sessionId` ("" is the browser's own session).
  std::uint64_t Subscribe(std::string sessionId, Handler handler, Delivery delivery = Delivery::EventThread);
  // Waits for a call of the handler running on another thread; a handler may unsubscribe
  // itself (or others) without waiting on itself.
  void Unsubscribe(std::uint64_t id);

  // Runs once after the connection closed (from the thread that saw the close).
  void SetOnClosed(std::function<void()> fn);
  bool Closed() const { return closed_.load(); }
  void Close();

  // Framing and dispatch; called by the transport's reader (and by tests and the fuzzer).
  void OnData(std::string_view chunk);
  void OnClose();

  // Messages that could not be used (malformed JSON, unknown reply ids).
  std::uint64_t DroppedMessages() const { return dropped_.load(); }
  // Bytes received from the browser so far: what a command's reply cost to carry.
  std::uint64_t ReceivedBytes() const { return received_.load(); }

 private:
  struct Pending {
    std::string method;
    bool done = false;
    sErr::Result<nlohmann::json> result;
  };
  struct Sub {
    std::string sessionId;
    std::shared_ptr<const Handler> handler;
    Delivery delivery;
  };
  struct Running {
    std::uint64_t sub;
    std::thread::id thread;
  };

  void Dispatch(std::string_view message);
  void EventLoop();
  // Calls the handler of `subId` unless it was unsubscribed, marking it as running.
  void Deliver(std::uint64_t subId, const Event& event);

  std::unique_ptr<Transport> transport_;
  std::mutex mu_;
  std::condition_variable cv_;  // replies and close
  std::unordered_map<std::int64_t, std::shared_ptr<Pending>> pending_;
  std::int64_t nextId_ = 1;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> received_{0};
  std::function<void()> onClosed_;

  std::mutex subMu_;
  std::condition_variable subCv_;  // a handler call ended
  std::map<std::uint64_t, Sub> subs_;
  std::vector<Running> running_;
  std::uint64_t nextSub_ = 1;

  std::string buffer_;  // only touched by the reader

  std::mutex evMu_;
  std::condition_variable evCv_;
  std::deque<std::pair<std::uint64_t, Event>> events_;
  bool stopEvents_ = false;
  std::thread eventThread_;
  std::atomic<bool> started_{false};
};

}  // namespace vorelink::browser_driver
