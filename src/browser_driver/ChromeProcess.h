#pragma once
// Starting and stopping the Chrome process, and the pipe transport to it.
//
// Platform specific: the POSIX form spawns Chrome in a process group of its own with a
// socket on descriptors 3 (commands in) and 4 (replies out) for --remote-debugging-pipe.
// A waiter thread owned by ChromeProcess reaps the main process as soon as it ends, kills
// what is left of its group, and reports the exit, so no zombie survives a crash.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser_driver/Connection.h"
#include "sErr/SErr.h"

namespace vorelink::browser_driver {

class ChromeProcess {
 public:
  // Starts `program` with `args`; the returned transport talks to its debugging pipe.
  static sErr::Result<std::unique_ptr<ChromeProcess>> Launch(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             std::unique_ptr<Transport>* transport);
  ~ChromeProcess();  // kills the group if still running and joins the waiter
  ChromeProcess(const ChromeProcess&) = delete;
  ChromeProcess& operator=(const ChromeProcess&) = delete;

  int Pid() const { return pid_; }
  bool Exited() const;
  // True when the process ended within `timeout`.
  bool WaitExit(std::chrono::milliseconds timeout);
  // Kills the whole group at once; does not wait. Safe from any thread, any number of times.
  void Kill();
  // Runs once, on the waiter thread, after the main process ended and was reaped.
  void SetOnExit(std::function<void()> fn);

 private:
  ChromeProcess() = default;
  void WaitLoop();

  int pid_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool exited_ = false;
  std::function<void()> onExit_;
  std::thread waiter_;
};

// NUL-framed messages over one connected socket.
class PipeTransport : public Transport {
 public:
  explicit PipeTransport(int fd);
  ~PipeTransport() override;
  void Start(DataFn onData, CloseFn onClose) override;
  sErr::Status Send(std::string message) override;
  void Close() override;

 private:
  void ReadLoop();
  int fd_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex writeMu_;
  std::mutex closeMu_;
  DataFn onData_;
  CloseFn onClose_;
  std::thread reader_;
  std::atomic<bool> closing_{false};
};

// True when running as the super-user on Linux (Chrome then needs --no-sandbox).
bool RunningAsRoot();

}  // namespace vorelink::browser_driver
