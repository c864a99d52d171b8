#pragma once
#include <functional>

namespace vorelink::appWeb::controller::user {

// Runs `fn` on a thread owned by this file; JoinBackgroundTasks() (Controllers.h) joins it.
void StartBackground(std::function<void()> fn);

}  // namespace vorelink::appWeb::controller::user
