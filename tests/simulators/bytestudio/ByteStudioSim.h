#pragma once
// The page pieces that the XiGua and JinRiTouTiao studios share (one front end): the
// scan-login widget, the arco tag input with its drop-down, the poster editor, and JSON
// requests the page sends with fetch (so DevTools interception sees them). A simulator
// serves them with ServeByteStudioScript; its pages load "/sim/bytestudio.js" after the
// kit script and use `window.bytestudio`.
#include <cstddef>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::bytestudio {

// Serves the shared script at "/sim/bytestudio.js" on `host`.
void ServeByteStudioScript(SimServer& sim, std::size_t host = 0);

}  // namespace vorelink::simulators::bytestudio
