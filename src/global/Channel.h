#pragma once
// A bounded queue for handing values between threads: "a channel with room for N".
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "global/Context.h"

namespace vorelink::global {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 1) : capacity_(capacity) {}

  // Puts `value` in unless the channel is full or closed; never blocks.
  bool TrySend(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Waits for a value until `timeout`, the context's end or Close(); nullopt then.
  std::optional<T> Receive(const Context& ctx, Clock::duration timeout) {
    auto deadline = Clock::now() + timeout;
    auto handle = ctx.OnCancel([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::optional<T> out;
    {
      std::unique_lock lock(mu_);
      cv_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_ || ctx.Done(); });
      if (!items_.empty()) {
        out = std::move(items_.front());
        items_.pop_front();
      }
    }
    ctx.RemoveOnCancel(handle);
    return out;
  }

  std::optional<T> Receive(const Context& ctx) { return Receive(ctx, std::chrono::hours(24 * 365)); }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vorelink::global
