#include "global/AppEnd.h"

#include <atomic>
#include <thread>

#include "global/ProcessObjects.h"
#include "logs/Logs.h"

namespace vorelink::global {

namespace {
std::atomic<ProcessObjects*> endObjects{nullptr};
}  // namespace

void SetAppEndObjects(ProcessObjects* objects) { endObjects.store(objects); }

void ClearAppEndObjects(const ProcessObjects* objects) {
  auto* expected = const_cast<ProcessObjects*>(objects);
  endObjects.compare_exchange_strong(expected, nullptr);
}

void HandleAppEndFunc(ShutdownTarget* app) {
  CancelGlobalCtx();
  // The deadline is taken before the wait on purpose: requests still running after the
  // 5 seconds are not waited for again.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  logs::PrintlnInfo("等待5s退出进程。。。");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  if (app) app->Shutdown(deadline);
  // After the server, so that no new request starts work on a stopped object; before the
  // log closes, so that what the objects report on their way out is still written.
  if (auto* objects = endObjects.load()) objects->Stop();
  logs::StopTruncation();
  logs::CloseFile();
}

namespace {
sErr::Status RemoveOnce(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return sErr::Fail(sErr::NewFmt("remove {}: {}", path, ec.message()));
  return sErr::Ok();
}
}  // namespace

sErr::Status RemovePath(const std::string& path, int retries) {
  if (path.empty()) return sErr::Ok();
  if (retries <= 0) return RemoveOnce(path);
  sErr::Status last;
  for (int i = 0; i < retries; ++i) {
    last = RemoveOnce(path);
    if (last) {
      logs::PrintlnSuccess("remove chrome dir  ", path);
      return last;
    }
    logs::PrintErr(last.error());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return last;
}

}  // namespace vorelink::global
