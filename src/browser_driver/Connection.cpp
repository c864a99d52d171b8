/*
 * Carries DevTools commands and events over one transport. A call registers a numbered pending
 * entry, sends its JSON and sleeps; the transport's reader cuts the byte stream into messages and
 * either completes the entry with the matching id or hands an event to the subscribers of its
 * session. Event handlers run directly on the reader or, through a queue, on a separate event
 * thread. Pending calls are guarded by mu_, subscriptions by subMu_ and the queue by evMu_. Start
 * must run before answers can arrive, and closing fails whatever is still waiting.
 */
#include "browser_driver/Connection.h"

#include <vector>

#include "global/BoundedJson.h"
#include "logs/Logs.h"

namespace vorelink::browser_driver {

using nlohmann::json;

namespace {
// A peer that never sends a NUL must not make us buffer without bound.
constexpr std::size_t kMaxMessageBytes = 256u * 1024 * 1024;
// Nor make us build a value so deep that copying it overflows the stack. Our commands get
// shallow answers; this leaves room for the deepest page value the browser will serialise.
constexpr std::size_t kMaxMessageDepth = 1024;
}  // namespace

Connection::Connection(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

Connection::~Connection() {
  // The transport is closed first so that the reader stops feeding the queue; events still queued
  // are then discarded undelivered. The event thread is joined here, so this must not run from a
  // handler on that thread.
  Close();
  {
    std::lock_guard lock(evMu_);
    stopEvents_ = true;
    events_.clear();
  }
  evCv_.notify_all();
  if (eventThread_.joinable()) eventThread_.join();
}

void Connection::Start() {
  if (started_.exchange(true)) return;
  eventThread_ = std::thread([this] { EventLoop(); });
  transport_->Start(
      [this](std::string_view chunk) {
        // After a failed read OnClose marks the connection closed while the transport may still
        // deliver bytes; they are ignored here.
        if (closed_.load()) return;
        // A fault while reading one browser's messages ends that browser's connection
        // (every waiter fails), never the process.
        try {
          OnData(chunk);
        } catch (const std::exception& e) {
          logs::Error(fmt::format("DevTools reader failed, closing the connection: {}", e.what()));
          OnClose();
        } catch (...) {
          logs::Error("DevTools reader failed, closing the connection");
          OnClose();
        }
      },
      [this] { OnClose(); });
}

void Connection::Close() {
  if (transport_ && started_.load()) transport_->Close();
  // Also covers a connection that was never started; after an earlier close it does nothing.
  OnClose();
}

// Set this before the connection can close: a function stored afterwards is not run.
void Connection::SetOnClosed(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  onClosed_ = std::move(fn);
}

sErr::Result<json> Connection::Call(const global::Context& ctx, std::string_view method, json params,
                                    const std::string& sessionId) {
  auto fail = [&](std::string_view why) {
    return sErr::Fail(fmt::format("Protocol error ({}): {}", method, why));
  };
  if (ctx.Done()) return sErr::Fail(ctx.Err());
  auto pending = std::make_shared<Pending>();
  pending->method = std::string(method);
  std::int64_t id;
  {
    std::lock_guard lock(mu_);
    // Checked under the lock that OnClose holds while failing the pending calls, so a call is
    // either refused here or already in the map when OnClose walks it. Registering before sending
    // also lets a very fast answer find its entry.
    if (closed_.load()) return fail("connection closed");
    id = nextId_++;
    pending_[id] = pending;
  }
  json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  // Sent without holding mu_, because the reader needs that lock to complete answers and a send
  // can block while the browser waits for us to read.
  if (auto st = transport_->Send(message.dump()); !st) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    return fail(st.error().Error());
  }
  // Taking mu_ before notifying keeps the wake-up from falling between the waiter's check of the
  // condition and its sleep.
  auto wake = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending->done || ctx.Done(); });
  // From here a late answer finds no entry and is merely counted in dropped_.
  pending_.erase(id);
  // The cancel callback locks mu_ too, so holding it during removal could deadlock if removal
  // waits for a running callback.
  lock.unlock();
  ctx.RemoveOnCancel(wake);
  // An answer that arrived together with the cancellation still wins.
  if (!pending->done) return sErr::Fail(ctx.Err());
  return std::move(pending->result);
}

// Sends all the commands before waiting for any answer, which saves a round trip per command.
// Results follow the order of the calls: if ids 5, 6 and 7 are answered as 7, 5, 6, the vector
// still holds 5, 6, 7. When a send fails, commands sent earlier are not recalled and the browser
// may still carry them out.
sErr::Result<std::vector<json>> Connection::CallAll(const global::Context& ctx,
                                                   std::vector<std::pair<std::string, json>> calls,
                                                   const std::string& sessionId) {
  if (ctx.Done()) return sErr::Fail(ctx.Err());
  std::vector<std::pair<std::int64_t, std::shared_ptr<Pending>>> sent;
  auto forget = [&] {
    std::lock_guard lock(mu_);
    for (auto& [id, p] : sent) pending_.erase(id);
  };
  for (auto& [method, params] : calls) {
    auto pending = std::make_shared<Pending>();
    pending->method = method;
    std::int64_t id;
    {
      std::lock_guard lock(mu_);
      if (closed_.load()) {
        // Erased inline because forget() would lock mu_ a second time.
        for (auto& [sentId, p] : sent) pending_.erase(sentId);
        return sErr::Fail(fmt::format("Protocol error ({}): connection closed", method));
      }
      id = nextId_++;
      pending_[id] = pending;
    }
    sent.emplace_back(id, pending);
    json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    if (auto st = transport_->Send(message.dump()); !st) {
      forget();
      return sErr::Fail(fmt::format("Protocol error ({}): {}", method, st.error().Error()));
    }
  }
  auto wake = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] {
    if (ctx.Done()) return true;
    for (auto& [id, p] : sent) {
      if (!p->done) return false;
    }
    return true;
  });
  for (auto& [id, p] : sent) pending_.erase(id);
  lock.unlock();
  ctx.RemoveOnCancel(wake);
  std::vector<json> results;
  for (auto& [id, p] : sent) {
    if (!p->done) return sErr::Fail(ctx.Err());
    // All answers have been awaited by now, so the failure reported is the first in call order,
    // not the first to arrive.
    if (!p->result) return sErr::Fail(p->result.error());
    results.push_back(std::move(*p->result));
  }
  return results;
}

std::uint64_t Connection::Subscribe(std::string sessionId, Handler handler, Delivery delivery) {
  std::lock_guard lock(subMu_);
  auto id = nextSub_++;
  // Shared ownership lets Deliver run the handler without subMu_ even if the subscription is
  // erased meanwhile.
  subs_[id] = Sub{std::move(sessionId), std::make_shared<const Handler>(std::move(handler)), delivery};
  return id;
}

// On return no other thread is still inside the handler, so what it captured may be destroyed. The
// calling thread's own run is not waited for, which lets a handler unsubscribe itself. Do not hold
// a lock the handler needs.
void Connection::Unsubscribe(std::uint64_t id) {
  std::unique_lock lock(subMu_);
  subs_.erase(id);
  const auto self = std::this_thread::get_id();
  subCv_.wait(lock, [&] {
    for (auto& r : running_) {
      if (r.sub == id && r.thread != self) return false;
    }
    return true;
  });
}

void Connection::Deliver(std::uint64_t subId, const Event& event) {
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard lock(subMu_);
    auto it = subs_.find(subId);
    if (it == subs_.end()) return;
    handler = it->second.handler;
    // Recorded under the same lock as the lookup, so Unsubscribe either prevents this run or sees
    // it and waits.
    running_.push_back({subId, std::this_thread::get_id()});
  }
  // A destructor does the clearing so that a throwing handler is removed from running_ too;
  // otherwise Unsubscribe would wait forever.
  struct Done {
    Connection& c;
    std::uint64_t id;
    ~Done() {
      {
        std::lock_guard lock(c.subMu_);
        const auto self = std::this_thread::get_id();
        for (auto it = c.running_.begin(); it != c.running_.end(); ++it) {
          if (it->sub == id && it->thread == self) {
            c.running_.erase(it);
            break;
          }
        }
      }
      c.subCv_.notify_all();
    }
  } done{*this, subId};
  (*handler)(event);
}

// Splits the stream at NUL bytes, wherever the chunks happen to break. With "ab", NUL, "cd" and
// then "e", NUL, it dispatches "ab", keeps "cd" and later dispatches "cde".
void Connection::OnData(std::string_view chunk) {
  received_.fetch_add(chunk.size(), std::memory_order_relaxed);
  while (!chunk.empty()) {
    auto nul = chunk.find('\0');
    if (nul == std::string_view::npos) {
      if (buffer_.size() + chunk.size() > kMaxMessageBytes) {
        dropped_++;
        buffer_.clear();
        return;
      }
      buffer_.append(chunk);
      return;
    }
    if (buffer_.empty()) {
      Dispatch(chunk.substr(0, nul));
    } else {
      buffer_.append(chunk.substr(0, nul));
      std::string message;
      // Swapping empties buffer_ before the dispatch and frees a large message's memory
      // afterwards.
      message.swap(buffer_);
      Dispatch(message);
    }
    chunk.remove_prefix(nul + 1);
  }
}

void Connection::Dispatch(std::string_view text) {
  json message = global::ParseBoundedJson(text, kMaxMessageDepth);
  if (message.is_discarded() || !message.is_object()) {
    dropped_++;
    return;
  }
  auto idIt = message.find("id");
  if (idIt != message.end()) {
    if (!idIt->is_number_integer()) {
      dropped_++;
      return;
    }
    std::lock_guard lock(mu_);
    auto it = pending_.find(idIt->get<std::int64_t>());
    // Usual for a call that was cancelled before its answer came.
    if (it == pending_.end()) {
      dropped_++;
      return;
    }
    auto& p = *it->second;
    if (auto err = message.find("error"); err != message.end() && err->is_object()) {
      auto msg = err->value("message", std::string("unknown error"));
      if (auto data = err->find("data"); data != err->end() && data->is_string()) msg += " " + data->get<std::string>();
      p.result = sErr::Fail(fmt::format("Protocol error ({}): {}", p.method, msg));
    } else {
      auto result = message.find("result");
      p.result = (result == message.end()) ? json::object() : std::move(*result);
    }
    p.done = true;
    // All callers share one condition variable, so waking a single thread could pick one whose
    // answer is not here yet.
    cv_.notify_all();
    return;
  }
  auto methodIt = message.find("method");
  if (methodIt == message.end() || !methodIt->is_string()) {
    dropped_++;
    return;
  }
  Event event;
  event.Method = methodIt->get<std::string>();
  if (auto params = message.find("params"); params != message.end()) event.Params = std::move(*params);
  if (auto sid = message.find("sessionId"); sid != message.end() && sid->is_string()) event.SessionID = sid->get<std::string>();

  // Ids are collected under the lock and handlers run after it is released, so they may subscribe
  // or unsubscribe. Deliver looks each id up again and skips one removed meanwhile.
  std::vector<std::uint64_t> now;
  std::vector<std::uint64_t> later;
  {
    std::lock_guard lock(subMu_);
    for (auto& [id, sub] : subs_) {
      if (sub.sessionId != event.SessionID) continue;
      (sub.delivery == Delivery::Reader ? now : later).push_back(id);
    }
  }
  // These handlers occupy the reading thread: one that waited in Call would block the very thread
  // that must read its answer.
  for (auto id : now) Deliver(id, event);
  if (!later.empty()) {
    {
      std::lock_guard lock(evMu_);
      if (stopEvents_) return;
      for (auto id : later) events_.emplace_back(id, event);
    }
    evCv_.notify_one();
  }
}

void Connection::OnClose() {
  std::function<void()> onClosed;
  {
    std::lock_guard lock(mu_);
    // The first closer does the work; the reader and Close may both get here.
    if (closed_.exchange(true)) return;
    for (auto& [id, p] : pending_) {
      if (p->done) continue;
      p->result = sErr::Fail(fmt::format("Protocol error ({}): connection closed", p->method));
      p->done = true;
    }
    onClosed = std::move(onClosed_);
    cv_.notify_all();
  }
  // Run outside mu_, so the function may use this connection without deadlocking.
  if (onClosed) onClosed();
}

// Delivers queued events one at a time in arrival order. Handlers here may wait in Call, since
// answers come in on the reader, but a slow one delays the events behind it.
void Connection::EventLoop() {
  for (;;) {
    std::pair<std::uint64_t, Event> item;
    {
      std::unique_lock lock(evMu_);
      evCv_.wait(lock, [&] { return stopEvents_ || !events_.empty(); });
      if (stopEvents_) return;
      item = std::move(events_.front());
      events_.pop_front();
    }
    try {
      Deliver(item.first, item.second);
    } catch (const std::exception& e) {
      logs::Error(fmt::format("event listener {} failed: {}", item.second.Method, e.what()));
    }
  }
}

}  // namespace vorelink::browser_driver
