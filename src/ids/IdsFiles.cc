#include "ids/IdsFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Havlo::idsfiles {

namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;

// The directory name below dirfd; created when missing and create is set.
int OpenDirAt(int dirfd, const std::string& name, bool create) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(dirfd, name.c_str(), kDirFlags);
    if (fd >= 0) return fd;
    if (errno == ENOTDIR) {
      struct stat st{};
      if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
      else errno = ENOTDIR;
      return -1;
    }
    if (errno != ENOENT || !create) return -1;
    if (::mkdirat(dirfd, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

std::vector<std::string> Components(std::string_view rel) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= rel.size()) {
    const size_t slash = rel.find('/', at);
    const size_t end = slash == std::string_view::npos ? rel.size() : slash;
    const std::string_view c = rel.substr(at, end - at);
    if (!c.empty() && c != ".") out.emplace_back(c);
    at = end + 1;
  }
  return out;
}

int OpenDirsAt(int dirfd, const std::vector<std::string>& comps, size_t n, bool create, size_t* failed) {
  int fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; i < n && fd >= 0; ++i) {
    const int next = OpenDirAt(fd, comps[i], create);
    const int err = errno;
    ::close(fd);
    fd = next;
    if (fd < 0) {
      *failed = i;
      errno = err;
    }
  }
  return fd;
}

// Runs op on the descriptor of path's directory and its last component: below base, the
// directory is reached without following a link; elsewhere op gets AT_FDCWD and path.
template <class Op>
int AtParent(const std::string& base, const std::string& path, Op op) {
  const bool below = !base.empty() && path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
                     path[base.size()] == '/';
  if (!below) return op(AT_FDCWD, path.c_str());
  const std::vector<std::string> comps = Components(std::string_view(path).substr(base.size() + 1));
  if (comps.empty()) {
    errno = EISDIR;
    return -1;
  }
  const int basefd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (basefd < 0) return -1;
  size_t failed = 0;
  const int dir = OpenDirsAt(basefd, comps, comps.size() - 1, false, &failed);
  int err = errno;
  ::close(basefd);
  if (dir < 0) {
    errno = err;
    return -1;
  }
  const int result = op(dir, comps.back().c_str());
  err = errno;
  ::close(dir);
  errno = err;
  return result;
}

int CreateFileNoFollow(const std::string& base, const std::string& path) {
  return AtParent(base, path, [](int dir, const char* name) { return ::openat(dir, name, kCreateFlags, 0666); });
}

bool RemoveFileNoFollow(const std::string& base, const std::string& path) {
  return AtParent(base, path, [](int dir, const char* name) { return ::unlinkat(dir, name, 0); }) == 0;
}

namespace {

// The whole of bytes into the descriptor, which it closes.
bool WriteAllAndClose(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  errno = err;
  return done == bytes.size() && closed;
}

}  // namespace

bool WriteFileNoFollow(const std::string& base, const std::string& path, const std::string& bytes) {
  const int fd = CreateFileNoFollow(base, path);
  if (fd < 0) return false;
  return WriteAllAndClose(fd, bytes);
}

bool WriteFileInDirNoFollow(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const int parentfd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parentfd < 0) return false;
  size_t failed = 0;
  const std::vector<std::string> comps = Components(last);
  const int dirfd = OpenDirsAt(parentfd, comps, comps.size(), false, &failed);
  int err = errno;
  ::close(parentfd);
  if (dirfd < 0) {
    errno = err;
    return false;
  }
  const int fd = ::openat(dirfd, name.c_str(), kCreateFlags, 0666);
  err = errno;
  ::close(dirfd);
  if (fd < 0) {
    errno = err;
    return false;
  }
  return WriteAllAndClose(fd, bytes);
}

bool ReadFileNoFollow(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace Havlo::idsfiles
