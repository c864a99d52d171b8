#pragma once
// What the browser suites check of the processes they leave behind.
#include <filesystem>
#include <string>
#include <vector>

namespace vorelink::testing {

// Chromium browser processes (not their helper processes) whose profile lies below `dir`.
// A process that ends while it is being looked at is not counted and is no error.
int ChromiumProcessesBelow(const std::filesystem::path& dir);
// The program (first word of the command line) of each of those processes.
std::vector<std::string> ChromiumProgramsBelow(const std::filesystem::path& dir);

}  // namespace vorelink::testing
