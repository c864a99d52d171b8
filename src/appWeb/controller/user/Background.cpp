#include "appWeb/controller/user/Background.h"

#include "global/TaskGroup.h"

namespace vorelink::appWeb::controller::user {

namespace {

// Not stopped by a shutdown: a test process serves several applications one after the
// other, and each of them may start background work again.
global::TaskGroup& Tasks() {
  static global::TaskGroup tasks{"console background task"};
  return tasks;
}

}  // namespace

void StartBackground(std::function<void()> fn) { Tasks().Spawn(std::move(fn)); }

void JoinBackgroundTasks() { Tasks().JoinAll(); }

}  // namespace vorelink::appWeb::controller::user
