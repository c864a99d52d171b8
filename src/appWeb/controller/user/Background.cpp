#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "appWeb/controller/user/Background.h"

namespace vorelink::appWeb::controller::user {

namespace {

struct Task {
  std::shared_ptr<std::atomic<bool>> done;
  std::thread thread;
};

std::mutex tasksMu;
std::list<Task> tasks;

}  // namespace

void StartBackground(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(tasksMu);
  // Finished tasks are joined here so that the list stays short.
  for (auto it = tasks.begin(); it != tasks.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks.erase(it);
    } else {
      ++it;
    }
  }
  tasks.push_back(Task{done, std::thread([fn = std::move(fn), done] {
                         fn();
                         done->store(true);
                       })});
}

void JoinBackgroundTasks() {
  std::list<Task> running;
  {
    std::lock_guard lock(tasksMu);
    running.swap(tasks);
  }
  for (auto& t : running) t.thread.join();
}

}  // namespace vorelink::appWeb::controller::user
