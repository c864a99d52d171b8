/*
 * Builds the running release's record anew on each call, with a configured address.
 */
#include "global/Version.h"

#include "config/Config.h"

namespace vorelink::global {

Version CurrentVersion() {
  return Version{132, "2.6.2", config::Endpoint("download"), "1、修复小红书，小红书商家发布问题"};
}

}  // namespace vorelink::global
