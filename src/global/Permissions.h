#pragma once
// Owner-only access for the files and folders that hold secrets (the database with the
// cloud token and proxy passwords, the browser profiles with their logins). One function
// per concern, POSIX now; the Windows form is described where it goes.
#include <string>

#include "sErr/SErr.h"

namespace vorelink::global {

// Creates an empty file readable and writable by its owner only (0600), or takes the
// group and other rights away from an existing one.
sErr::Status MakeOwnerOnlyFile(const std::string& path);
// Creates a folder (not its parents) usable by its owner only (0700), or takes the group
// and other rights away from an existing one. Its contents are out of others' reach then.
sErr::Status MakeOwnerOnlyDir(const std::string& path);
// Takes the group and other rights away from a file that exists; nothing when it does not.
sErr::Status TightenIfExists(const std::string& path);

}  // namespace vorelink::global
