/*
 * Registers a route on the chosen host that reads the shared script from disk on each request, so
 * an edited script is served without a restart.
 */
#include "simulators/bytestudio/ByteStudioSim.h"

#include <fstream>
#include <sstream>
#include <string>

#include <httplib.h>

namespace vorelink::simulators::bytestudio {

void ServeByteStudioScript(SimServer& sim, std::size_t host) {
  sim.Get("/sim/bytestudio.js", [](const httplib::Request&, httplib::Response& res) {
    std::ifstream in(BYTESTUDIO_SIM_SCRIPT, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    res.set_content(text.str(), "application/javascript; charset=utf-8");
  }, host);
}

}  // namespace vorelink::simulators::bytestudio
