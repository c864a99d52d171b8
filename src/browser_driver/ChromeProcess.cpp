#include "browser_driver/ChromeProcess.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "logs/Logs.h"

namespace vorelink::browser_driver {

// Windows: CreateProcess with two inherited anonymous pipe handles passed through
// --remote-debugging-io-pipes, a job object in place of the process group, and
// WaitForSingleObject in the waiter. Only the POSIX form is built for now.

bool RunningAsRoot() {
#if defined(__linux__)
  return ::geteuid() == 0;
#else
  return false;
#endif
}

namespace {
sErr::SErr SysErr(std::string_view what) { return sErr::NewFmt("{}: {}", what, std::strerror(errno)); }

// A descriptor number above 4, so that dup2 onto 3 and 4 in the child never collides.
int HighFd(int fd) {
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}
}  // namespace

sErr::Result<std::unique_ptr<ChromeProcess>> ChromeProcess::Launch(const std::string& program,
                                                                   const std::vector<std::string>& args,
                                                                   std::unique_ptr<Transport>* transport) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return sErr::Fail(SysErr("socketpair"));
  int ours = HighFd(sv[0]);
  int theirs = HighFd(sv[1]);
  if (ours < 0 || theirs < 0) {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
    return sErr::Fail(SysErr("dup"));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, theirs, 3);
  posix_spawn_file_actions_adddup2(&fa, theirs, 4);
  // Chrome's own chatter is no part of our logs unless asked for.
  if (::getenv("VORELINK_CHROME_STDERR") == nullptr) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group (so the whole tree can be killed), default signal handling and an
  // empty mask: the parent blocks the end signals for its watcher thread.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(theirs);
  if (rc != 0) {
    ::close(ours);
    errno = rc;
    return sErr::Fail(SysErr(fmt::format("start {}", program)));
  }
  std::unique_ptr<ChromeProcess> proc(new ChromeProcess());
  proc->pid_ = pid;
  proc->waiter_ = std::thread([p = proc.get()] { p->WaitLoop(); });
  *transport = std::make_unique<PipeTransport>(ours);
  return proc;
}

void ChromeProcess::WaitLoop() {
  // Wait without reaping first: while the zombie exists its pid (and group id) cannot be
  // reused, so Kill() racing with the exit can never hit a stranger.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::function<void()> onExit;
  {
    std::lock_guard lock(mu_);
    ::killpg(pid_, SIGKILL);  // helpers left behind by the main process
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    onExit = std::move(onExit_);
  }
  cv_.notify_all();
  if (onExit) onExit();
}

ChromeProcess::~ChromeProcess() {
  Kill();
  if (!waiter_.joinable()) return;
  // The exit report may drop the last owner of this process on the waiter thread itself;
  // the waiter touches nothing of ours after the report, so it is let go instead.
  if (waiter_.get_id() == std::this_thread::get_id()) waiter_.detach();
  else waiter_.join();
}

bool ChromeProcess::Exited() const {
  std::lock_guard lock(mu_);
  return exited_;
}

bool ChromeProcess::WaitExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return exited_; });
}

void ChromeProcess::Kill() {
  std::lock_guard lock(mu_);
  if (!exited_ && pid_ > 0) ::killpg(pid_, SIGKILL);
}

void ChromeProcess::SetOnExit(std::function<void()> fn) {
  bool runNow = false;
  {
    std::lock_guard lock(mu_);
    if (exited_) runNow = true;
    else onExit_ = fn;
  }
  if (runNow && fn) fn();
}

PipeTransport::PipeTransport(int fd) : fd_(fd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) == 0) {
    wakeRead_ = p[0];
    wakeWrite_ = p[1];
  }
}

PipeTransport::~PipeTransport() {
  Close();
  if (fd_ >= 0) ::close(fd_);
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void PipeTransport::Start(DataFn onData, CloseFn onClose) {
  onData_ = std::move(onData);
  onClose_ = std::move(onClose);
  reader_ = std::thread([this] { ReadLoop(); });
}

sErr::Status PipeTransport::Send(std::string message) {
  message.push_back('\0');
  std::lock_guard lock(writeMu_);
  if (closing_.load()) return sErr::Fail("connection closed");
  std::size_t off = 0;
  while (off < message.size()) {
    ssize_t n = ::send(fd_, message.data() + off, message.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sErr::Fail(SysErr("write to browser"));
    }
    off += static_cast<std::size_t>(n);
  }
  return sErr::Ok();
}

void PipeTransport::ReadLoop() {
  std::vector<char> buf(1 << 16);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    onData_(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  if (onClose_) onClose_();
}

void PipeTransport::Close() {
  std::lock_guard lock(closeMu_);
  {
    std::lock_guard wl(writeMu_);
    closing_ = true;
  }
  if (wakeWrite_ >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &c, 1);
  }
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

}  // namespace vorelink::browser_driver
