#pragma once
// Connects layers that must not depend on each other directly: the records ask for
// platform labels and proxy state, the task service asks the account service whether an
// account is still logged in. Also starts the services' long-lived objects for the
// process owner.
#include "global/ProcessObjects.h"
#include "sErr/SErr.h"

namespace vorelink::services {

// Call once at start-up, after the global context exists.
void InstallServiceHooks();

// Starts, in this order and on the process context, the forwarder registry, the
// login-wait cleanup, the media-account tasks and the version reports, each installed
// behind its accessor; `objects` stops them in the reverse order. Before the start-up
// tasks, which start forwarders.
sErr::Status StartServiceObjects(global::ProcessObjects& objects);

}  // namespace vorelink::services
