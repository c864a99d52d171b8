#include "browser_driver/Browser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include "browser_driver/Page.h"
#include "browser_driver/ProfileRemover.h"
#include "global/Permissions.h"
#include "logs/Logs.h"

namespace vorelink::browser_driver {

namespace fs = std::filesystem;

namespace {
// A killed Chrome leaves its singleton files; the next Chrome on the profile would take
// them for a live browser. Only files naming our own process are removed.
void RemoveStaleLocks(const std::string& dir, int pid) {
  if (dir.empty()) return;
  std::error_code ec;
  auto lock = fs::path(dir) / "SingletonLock";
  auto target = fs::read_symlink(lock, ec);
  if (ec) return;
  auto text = target.string();
  auto suffix = fmt::format("-{}", pid);
  if (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) return;
  for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) fs::remove(fs::path(dir) / name, ec);
}

constexpr std::string_view kTempPrefix = "vorelink-chrome-";
// Temporary session profiles live under chrome-data as "keep_<uuid>" beside the account
// profiles of the same shape; a mark file with the owner's pid tells them apart.
constexpr std::string_view kSessionPrefix = "keep_";
constexpr std::string_view kTemporaryMark = ".vorelink-temporary";

// Long enough for the helpers of a Chrome that ended to let go of its output pipe.
constexpr auto kOutputSettle = std::chrono::milliseconds(500);
// A Chrome whose pipe closed is ending; this long is given to its exit to be seen.
constexpr auto kExitAfterClose = std::chrono::seconds(2);

// Crash leftovers are swept once per process, at the first launch.
std::once_flag swept;

}  // namespace

std::string TemporaryProfilesDir() { return (fs::path(DefaultUserDataDir()) / "temporary").string(); }

void MarkTemporaryProfile(const std::string& dir) {
  std::ofstream(fs::path(dir) / kTemporaryMark) << ::getpid();
}

void RemoveAbandonedTemporaryProfiles() {
  std::error_code ec;
  // Session profiles a crashed process left behind. Only marked ones: an account's
  // profile carries no mark and is never touched here.
  for (fs::directory_iterator it(DefaultUserDataDir(), ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!name.starts_with(kSessionPrefix)) continue;
    std::ifstream mark(it->path() / kTemporaryMark);
    int pid = 0;
    if (!mark || !(mark >> pid) || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      std::error_code rmEc;
      fs::remove_all(it->path(), rmEc);
    }
  }
  ec.clear();
  for (fs::directory_iterator it(TemporaryProfilesDir(), ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!name.starts_with(kTempPrefix)) continue;
    auto mark = name.rfind(kRemovedProfileMark);
    if (mark == std::string::npos) continue;
    int pid = std::atoi(name.c_str() + mark + kRemovedProfileMark.size());
    if (pid == ::getpid()) continue;  // our own remover is on it
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
      std::error_code rmEc;
      fs::remove_all(it->path(), rmEc);
    }
  }
}

namespace {

sErr::Result<std::string> MakeTempProfile() {
  // chrome-data first: made here it would otherwise get the default rights.
  for (const auto& dir : {DefaultUserDataDir(), TemporaryProfilesDir()}) {
    if (auto st = global::MakeOwnerOnlyDir(dir); !st) {
      return sErr::Fail(sErr::Join(sErr::SErr("create temporary profile"), st.error()));
    }
  }
  std::string tmpl = (fs::path(TemporaryProfilesDir()) / (std::string(kTempPrefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return sErr::Fail(sErr::NewFmt("create temporary profile: {}", std::strerror(errno)));
  return tmpl;
}
}  // namespace

sErr::Result<std::unique_ptr<Browser>> Browser::Launch(const ChromeOptions& options, const global::Context& ctx) {
  auto program = FindChromeExecutable(options.ExecPath);
  if (!program) return sErr::Fail(program.error());

  std::unique_ptr<Browser> b(new Browser());
  auto args = ChromeArgs(ExecAllocatorOption(options));
  b->profileDir_ = options.UserDataDir;
  std::call_once(swept, [] { RemoveAbandonedTemporaryProfiles(); });
  if (options.UserDataDir.empty()) {
    auto tmp = MakeTempProfile();
    if (!tmp) return sErr::Fail(b->FailedStart(tmp.error()));
    b->tempProfile_ = *tmp;
    b->profileDir_ = *tmp;
    args.push_back("--user-data-dir=" + *tmp);
  } else {
    std::error_code ec;
    fs::create_directories(options.UserDataDir, ec);
    if (!options.KeepUserDataDir) MarkTemporaryProfile(options.UserDataDir);
  }
  args.push_back("--remote-debugging-pipe");
  if (RunningAsRoot()) args.push_back("--no-sandbox");
  args.push_back("about:blank");

  std::unique_ptr<Transport> transport;
  auto proc = ChromeProcess::Launch(*program, args, &transport);
  if (!proc) return sErr::Fail(b->FailedStart(proc.error()));
  b->process_ = std::move(*proc);
  b->conn_ = std::make_unique<Connection>(std::move(transport));
  b->conn_->Start();
  b->process_->SetOnExit([raw = b.get()] {
    raw->conn_->Close();
    std::function<void()> fn;
    {
      std::lock_guard lock(raw->exitMu_);
      raw->exitSeen_ = true;
      fn = std::move(raw->onExit_);
    }
    if (fn) fn();
  });

  // The first reply proves the pipe works; a Chrome that refuses the profile exits here.
  auto version = b->conn_->Call(ctx, "Browser.getVersion");
  if (!version) return sErr::Fail(b->FailedStart(version.error()));
  return b;
}

sErr::Result<std::unique_ptr<Page>> Browser::OpenPage(const global::Context& ctx,
                                                      std::vector<std::pair<std::string, nlohmann::json>> setup) {
  std::string targetId;
  // The start page may take a moment to be listed.
  for (int attempt = 0; attempt < 20 && targetId.empty(); ++attempt) {
    auto targets = conn_->Call(ctx, "Target.getTargets");
    if (!targets) return sErr::Fail(targets.error());
    for (auto& t : (*targets)["targetInfos"]) {
      if (t.value("type", "") == "page") {
        targetId = t.value("targetId", "");
        break;
      }
    }
    if (targetId.empty() && !ctx.Sleep(std::chrono::milliseconds(50))) return sErr::Fail(ctx.Err());
  }
  if (targetId.empty()) {
    auto created = conn_->Call(ctx, "Target.createTarget", {{"url", "about:blank"}});
    if (!created) return sErr::Fail(created.error());
    targetId = created->value("targetId", "");
  }
  auto attached = conn_->Call(ctx, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
  if (!attached) return sErr::Fail(attached.error());
  auto page = std::make_unique<Page>(*conn_, targetId, attached->value("sessionId", ""));
  if (auto st = page->Init(ctx, std::move(setup)); !st) return sErr::Fail(st.error());
  return page;
}

void Browser::SetOnExit(std::function<void()> fn) {
  {
    std::lock_guard lock(exitMu_);
    if (!exitSeen_) {
      onExit_ = std::move(fn);
      return;
    }
  }
  if (fn) fn();
}

sErr::Status Browser::CloseGracefully(std::chrono::milliseconds grace) {
  if (process_->Exited()) return sErr::Ok();
  auto ctx = global::Context::Background().WithTimeout(grace);
  auto res = conn_->Call(ctx, "Browser.close");
  ctx.Cancel();
  // Chrome may drop the pipe before answering; what counts is that it ends.
  if (process_->WaitExit(grace)) return sErr::Ok();
  if (!res) return sErr::Fail(res.error());
  return sErr::Fail("browser did not exit in time");
}

void Browser::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (process_) {
    process_->Kill();
    process_->WaitExit(std::chrono::seconds(30));
  }
  if (conn_) conn_->Close();
  if (process_) {
    RemoveStaleLocks(profileDir_, process_->Pid());
  }
  if (!tempProfile_.empty()) TemporaryProfileRemover().Remove(tempProfile_);
}

sErr::SErr Browser::FailedStart(const sErr::SErr& err) {
  // Ended by itself (a profile held by another Chrome, a missing library, a crash) or
  // still starting when the wait ran out: only the first is told by its exit.
  std::string ended;
  if (process_ && (process_->Exited() || (conn_ && conn_->Closed() && process_->WaitExit(kExitAfterClose)))) {
    ended = process_->ExitDescription();
  }
  Shutdown();
  const auto lines = process_ ? process_->LastOutput(kOutputSettle) : std::vector<std::string>{};
  logs::Error(fmt::format("{} (pid {}{}{}): {}{}", kErrBrowserStart, Pid(), ended.empty() ? "" : ", ", ended,
                          err.Error(),
                          lines.empty() ? "" : fmt::format("; Chrome's last {} lines of output:", lines.size())));
  // The logger escapes each line: the output is Chrome's (and what pages made it print).
  for (const auto& line : lines) logs::Error("chrome> " + line);
  if (!ended.empty()) {
    return sErr::SErr(fmt::format("{}：浏览器进程已退出（{}），详情见日志", kErrBrowserStart, ended));
  }
  return sErr::Join(sErr::SErr(std::string(kErrBrowserStart)), err);
}

void WaitTemporaryProfilesRemoved() { TemporaryProfileRemover().Wait(); }

Browser::~Browser() {
  Shutdown();
  // The exit report runs on the process's waiter thread and uses the connection: the
  // waiter is joined before the connection goes.
  process_.reset();
  conn_.reset();
}

}  // namespace vorelink::browser_driver
