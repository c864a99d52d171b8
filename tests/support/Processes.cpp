#include "support/Processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace vorelink::testing {
namespace {

// The command line of a process, read with plain reads: a stream read throws when the
// process is gone between listing /proc and reading the file.
std::string CommandLine(const std::filesystem::path& procEntry) {
  std::string out;
  const int fd = ::open((procEntry / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace

std::vector<std::string> ChromiumProgramsBelow(const std::filesystem::path& dir) {
  std::vector<std::string> programs;
  const std::string marker = "--user-data-dir=" + dir.string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto cmd = CommandLine(it->path());
    if (cmd.find("chrom") != std::string::npos && cmd.find(marker) != std::string::npos &&
        cmd.find("--type=") == std::string::npos) {
      programs.push_back(cmd.substr(0, cmd.find('\0')));
    }
  }
  return programs;
}

int ChromiumProcessesBelow(const std::filesystem::path& dir) {
  return static_cast<int>(ChromiumProgramsBelow(dir).size());
}

}  // namespace vorelink::testing
