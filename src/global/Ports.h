#pragma once
// TCP port helpers.

namespace vorelink::global {

// True when a listener can be opened on `port` on all interfaces (it is closed again at
// once); otherwise prints the error and returns false.
bool IsPortOpen(int port);
// Uniform in [1024, 65535]; whether it is free is not checked.
int GetRandomPort();

}  // namespace vorelink::global
