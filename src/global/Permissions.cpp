#include "global/Permissions.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

// Windows: the same rights are an owner-only ACL. Build a security descriptor whose DACL
// holds one ACE granting GENERIC_ALL to the current user's SID (GetTokenInformation with
// TokenUser on the process token), marked protected so that nothing is inherited from the
// parent folder. New files and folders get it through the SECURITY_ATTRIBUTES of
// CreateFileW / CreateDirectoryW (the folder's ACE with OBJECT_INHERIT_ACE |
// CONTAINER_INHERIT_ACE so that profiles inside inherit it); existing ones through
// SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION |
// PROTECTED_DACL_SECURITY_INFORMATION, ...). The POSIX code below is not built there.

namespace vorelink::global {

namespace {

sErr::Status Errno(const char* what, const std::string& path) {
  return sErr::Fail(fmt::format("{} {}: {}", what, path, std::strerror(errno)));
}

// Keeps only the owner's bits of an existing path; a path that does not exist is reported
// through `missing`.
sErr::Status DropOthersRights(const std::string& path, bool* missing) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && missing != nullptr) {
      *missing = true;
      return sErr::Ok();
    }
    return Errno("stat", path);
  }
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0) return Errno("chmod", path);
  return sErr::Ok();
}

}  // namespace

sErr::Status MakeOwnerOnlyFile(const std::string& path) {
  bool missing = false;
  if (auto st = DropOthersRights(path, &missing); !st || !missing) return st;
  // O_EXCL: a file another process creates meanwhile is not taken over with its rights.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return DropOthersRights(path, nullptr);
    return Errno("create", path);
  }
  ::close(fd);
  return sErr::Ok();
}

sErr::Status MakeOwnerOnlyDir(const std::string& path) {
  bool missing = false;
  if (auto st = DropOthersRights(path, &missing); !st || !missing) return st;
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return DropOthersRights(path, nullptr);
    return Errno("mkdir", path);
  }
  return sErr::Ok();
}

sErr::Status TightenIfExists(const std::string& path) {
  bool missing = false;
  return DropOthersRights(path, &missing);
}

}  // namespace vorelink::global
