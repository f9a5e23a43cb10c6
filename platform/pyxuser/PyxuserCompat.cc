#include "platform/pyxuser/PyxuserCompat.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

constexpr int kMaxFds = 3;

// Spawn attributes: default dispositions for every signal, empty mask, optional group.
class SpawnAttr {
 public:
  explicit SpawnAttr(int processGroup) {
    error_ = posix_spawnattr_init(&attr_);
    if (error_) return;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (processGroup >= 0) flags |= POSIX_SPAWN_SETPGROUP;
    if (!error_) error_ = posix_spawnattr_setsigdefault(&attr_, &all);
    if (!error_) error_ = posix_spawnattr_setsigmask(&attr_, &none);
    if (!error_ && processGroup >= 0) error_ = posix_spawnattr_setpgroup(&attr_, processGroup);
    if (!error_) error_ = posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  int Error() const { return error_; }
  posix_spawnattr_t* Get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int error_;
};

class FileActions {
 public:
  FileActions() { error_ = posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  void Dup2(int fd, int target) {
    if (!error_) error_ = posix_spawn_file_actions_adddup2(&actions_, fd, target);
  }
  void CloseFrom(int from) {
    if (!error_) error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, from);
  }
  void Chdir(int fd) {
    if (!error_) error_ = posix_spawn_file_actions_addfchdir_np(&actions_, fd);
  }
  int Error() const { return error_; }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

}  // namespace

extern "C" int PyxuserCompat_System(const char* command, int* status) {
  if (!command || !status) return EINVAL;
  SpawnAttr attr(-1);
  if (attr.Error()) return attr.Error();
  char sh[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {sh, dashC, const_cast<char*>(command), nullptr};
  pid_t pid;
  int error = posix_spawn(&pid, sh, nullptr, attr.Get(), argv, environ);
  if (error) return error;
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return 0;
    if (errno != EINTR) return errno;
  }
}

extern "C" int PyxuserCompat_ForkExec(const char* path, char* const argv[], char* const envp[], int cwdFd,
                                      const int* fds, int numFds, int processGroup, int reserved, int flags,
                                      int* pid) {
  if (!path || !argv || !pid || numFds < 0 || numFds > kMaxFds || (numFds > 0 && !fds) || reserved != -1 ||
      flags != 0)
    return EINVAL;
  // A source descriptor that is itself one of the targets would be overwritten by an earlier
  // dup2 in the child: move such sources above the targets first.
  int moved[kMaxFds] = {-1, -1, -1};
  int sources[kMaxFds];
  int error = 0;
  for (int i = 0; i < numFds && !error; ++i) {
    sources[i] = fds[i];
    if (fds[i] >= 0 && fds[i] < numFds && fds[i] != i) {
      moved[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, numFds);
      if (moved[i] < 0) error = errno;
      sources[i] = moved[i];
    }
  }
  if (!error) {
    SpawnAttr attr(processGroup);
    FileActions actions;
    for (int i = 0; i < numFds; ++i) actions.Dup2(sources[i], i);
    actions.CloseFrom(numFds);
    if (cwdFd >= 0) actions.Chdir(cwdFd);
    error = attr.Error() ? attr.Error() : actions.Error();
    if (!error) {
      char* empty[] = {nullptr};
      pid_t child;
      error = posix_spawn(&child, path, actions.Get(), attr.Get(), argv, envp ? envp : empty);
      if (!error) *pid = child;
    }
  }
  for (int fd : moved)
    if (fd >= 0) close(fd);
  return error;
}
