#pragma once
// Connects layers that must not depend on each other directly: the records ask for
// platform labels and proxy state, the task service asks the account service whether an
// account is still logged in.

namespace vorelink::services {

// Call once at start-up, after the global context exists.
void InstallServiceHooks();

}  // namespace vorelink::services
