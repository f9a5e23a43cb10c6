// The IDS configuration's files and directories opened without following a symbolic link: the
// tar reader walks every component of an entry's path from its target directory's descriptor,
// and the signature store writes its files so that a link planted in their place, or in a
// directory on their way below the configuration directory, is refused.
//
// Contract: stateless; any thread. Failures leave errno set: ELOOP when a symbolic link was met,
// ENOTDIR when another kind of file stands where a directory must be.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Havlo::idsfiles {

// The components of a relative path, without empty and "." ones.
std::vector<std::string> Components(std::string_view rel);

// Opens the directories comps[0, n) one below the other from dirfd (which stays open), none of
// them a symbolic link, creating the missing ones with mode 0755 when create is set. The last
// one's descriptor (a path descriptor, for the *at calls; dirfd duplicated when n is 0), or -1
// with errno and *failed the index of the component that failed.
int OpenDirsAt(int dirfd, const std::vector<std::string>& comps, size_t n, bool create, size_t* failed);

// Creates or truncates path for writing. Below base (base + "/" + ...), every component after
// base is opened as OpenDirsAt does (missing directories are not created) and the file itself
// without following a link; elsewhere only the file's own name is not followed. The descriptor,
// or -1 with errno.
int CreateFileNoFollow(const std::string& base, const std::string& path);
// Removes the file (a link itself, not what it names), reached as CreateFileNoFollow reaches it.
bool RemoveFileNoFollow(const std::string& base, const std::string& path);
// CreateFileNoFollow, then the whole of bytes; false when not all was written.
bool WriteFileNoFollow(const std::string& base, const std::string& path, const std::string& bytes);
// Creates or truncates name in dir and writes the whole of bytes: dir's own last component
// and the file are opened without following a link (dir's parents as the system resolves
// them); false (errno set) otherwise.
bool WriteFileInDirNoFollow(const std::string& dir, const std::string& name, const std::string& bytes);
// The bytes of path, which must not be a symbolic link; false otherwise or on a read error.
bool ReadFileNoFollow(const std::string& path, std::string* out);

}  // namespace Havlo::idsfiles
