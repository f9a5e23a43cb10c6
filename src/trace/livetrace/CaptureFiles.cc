/*
 * Manages capture files from the making of their directory to their removal. Prepare has to
 * succeed before CreateFile, which makes no directories itself. CreateFile records each base name
 * in made_, and that set decides what RemoveFile and RemoveAll may unlink. Sessions pass close and
 * remove requests to the file handler of the chosen direction, and a direction without a handler
 * is skipped.
 */
#include "trace/livetrace/CaptureFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/Paths.h"

namespace Havlo {

namespace {

// The directory `name` below parentFd (path is its full path, for the reasons), opened without
// following a symbolic link: made 0700 when missing, else it must be a real directory of the
// agent's user; either way it is left 0700. Its descriptor, or -1 with the reason.
int OwnDirectory(int parentFd, const std::string& name, const std::string& path, bool* made, std::string* reason) {
  // Creation is tried without a prior existence check, so there is no gap between check and use;
  // EEXIST simply leads on to the checks below.
  if (::mkdirat(parentFd, name.c_str(), 0700) == 0) {
    *made = true;
  } else if (errno != EEXIST) {
    *reason = path + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved because the fstatat below may overwrite errno. That call only picks the wording of the
    // reason; the result is -1 either way.
    const int err = errno;
    struct stat st {};
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      *reason = path + " is a symbolic link";
    } else if (err == ENOTDIR) {
      *reason = path + " is not a directory";
    } else {
      *reason = path + ": " + std::strerror(err);
    }
    return -1;
  }
  struct stat st {};
  // Owner and mode are checked on the open descriptor, so they belong to the directory that was
  // opened even if its name is swapped meanwhile.
  if (::fstat(fd, &st) != 0) {
    *reason = path + ": " + std::strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    *reason = path + " belongs to another user";
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    *reason = path + ": " + std::strerror(errno);
  } else {
    // The one path that leaves the descriptor open; the caller must close it.
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

std::string CaptureDirectory::Path() { return RootedPath(kPath); }

bool CaptureDirectory::Prepare(std::string* reason) {
  const std::string dir = Path();                          // .../tmp/livetrace/pktcap/
  // Without the trailing '/', rfind('/') finds the start of the last component rather than the end
  // of the path.
  const std::string self = dir.substr(0, dir.size() - 1);  // .../tmp/livetrace/pktcap
  const std::string parent = self.substr(0, self.rfind('/'));
  const std::string tmp = parent.substr(0, parent.rfind('/'));
  if (!tmp.empty() && ::mkdir(tmp.c_str(), 01777) != 0 && errno != EEXIST) {
    *reason = tmp + ": " + std::strerror(errno);
    return false;
  }
  // Component by component from the world-writable directory down, each opened below the one
  // before: nothing planted on the way is followed.
  const int tmpFd = ::open(tmp.empty() ? "/" : tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tmpFd < 0) {
    *reason = tmp + ": " + std::strerror(errno);
    return false;
  }
  bool made = false;
  const int parentFd = OwnDirectory(tmpFd, parent.substr(parent.rfind('/') + 1), parent, &made, reason);
  ::close(tmpFd);
  if (parentFd < 0) return false;
  // The flag accumulates, so a later Prepare that finds the directory in place does not forget
  // that an earlier one made it.
  madeParent_ = madeParent_ || made;
  // OwnDirectory only ever sets made to true, so it must be reset before the next use.
  made = false;
  const int selfFd = OwnDirectory(parentFd, self.substr(self.rfind('/') + 1), self, &made, reason);
  ::close(parentFd);
  if (selfFd < 0) return false;
  madeDir_ = madeDir_ || made;
  ::close(selfFd);
  return true;
}

int CaptureDirectory::CreateFile(std::string* baseName) {
  std::string path = Path() + kTemplate;
  // mkostemp overwrites the X characters in place and so needs a writable, NUL-terminated buffer.
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return fd;
  const std::string full(buf.data());
  *baseName = full.substr(full.rfind('/') + 1);
  made_.insert(*baseName);
  return fd;
}

void CaptureDirectory::RemoveFile(const std::string& baseName) {
  auto it = made_.find(baseName);
  if (it == made_.end()) return;
  ::unlink((Path() + baseName).c_str());  // failures are ignored
  made_.erase(it);
}

// Files go first and the inner directory before its parent, because rmdir fails on a directory
// that is not empty. A flag is cleared only when its rmdir succeeds, so a later call tries again.
void CaptureDirectory::RemoveAll() {
  for (const auto& name : made_) ::unlink((Path() + name).c_str());
  made_.clear();
  const std::string dir = Path();
  const std::string self = dir.substr(0, dir.size() - 1);
  // rmdir neither follows a symlink nor removes a directory that still holds anything.
  if (madeDir_ && ::rmdir(self.c_str()) == 0) madeDir_ = false;
  if (madeParent_ && ::rmdir(self.substr(0, self.rfind('/')).c_str()) == 0) madeParent_ = false;
}

bool PktcapFileHandler::Write(const std::string& bytes, std::string* error) {
  if (!IsOpen()) {
    *error = "file not open";
    return false;
  }
  const int fd = file->handle();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // fsync gives EINVAL for a descriptor that does not support syncing, such as a pipe; the bytes
  // are written by then, so it does not count as a failure.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

void PktcapFileHandler::Close() {
  // Makes a second Close, or one before the file is opened, do nothing.
  if (!IsOpen()) return;
  ::fsync(file->handle());
  file->close();
}

void PktcapActionSession::CloseFile(bool isForward) {
  auto& h = Side(isForward);
  if (h) h->Close();
}

// Does not close the file. The handler keeps its name, but a second call does nothing because the
// directory has already dropped that name from made_.
void PktcapActionSession::RemoveFile(bool isForward, CaptureDirectory& directory) {
  auto& h = Side(isForward);
  if (h && !h->name.empty()) directory.RemoveFile(h->name);
}

}  // namespace Havlo
