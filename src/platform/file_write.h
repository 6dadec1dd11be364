// Writing the files that hold passwords and keys: creating them so that only
// their owner can use them, forcing their data to the disk, and putting a
// new file in place of an old one in one step, so that a crash leaves either
// the old file or the new one.
//
// Access: `mode` is a POSIX mode (0600, 0644). POSIX gives a new file that
// mode. Windows gives it an owner-only access list (the current user, SYSTEM
// and the Administrators group, nothing inherited from the folder) when the
// mode grants nothing to group and others, and the folder's inherited access
// otherwise.
// Any thread; two writers of the same path must not run at once.
#pragma once

#include <cstdio>
#include <string>

namespace voxhall::platform {

// Opens `path` for writing in binary mode, at its end with `append`, emptied
// otherwise; a missing file is created with `mode` (see above). An existing
// file keeps its access. Null when it cannot be opened (errno tells why).
std::FILE* OpenCreating(const std::string& path, bool append, unsigned mode);

// Forces the data written to `file` so far to the disk (after fflush).
bool SyncFile(std::FILE* file);

// Puts the finished file `replacement` in the place of `path`: the new file
// gets the access of the file it replaces, or `mode` when there is none,
// and the change is made durable. While another program holds `path` open
// (Windows refuses to replace it then), it tries again for about half a
// second. False after a failure, with `path` unchanged, `replacement` left
// for the caller to remove, and the system's reason in `reason`.
bool ReplaceWithFile(const std::string& replacement, const std::string& path, unsigned mode,
                     std::string& reason);

}  // namespace voxhall::platform
