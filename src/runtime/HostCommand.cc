#include "runtime/HostCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/pyxuser/PyxuserCompat.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/Logger.h"
#include "runtime/Paths.h"

namespace Havlo {

namespace {

constexpr const char* kRunTag = "errorCode:LCP00030";

xal::Mutex timeoutsMu;
CommandTimeouts timeouts XAL_GUARDED_BY(timeoutsMu);

// The records of one phase of the runner.
struct PhaseTexts {
  const char* timeout;
  const char* pollError;
  const char* revents;
  const char* chunk;
  const char* readError;
};

const PhaseTexts kOutputTexts{"poll timeout", "poll error: %1", "Command output revents: %1", "Command output: %1",
                              "Could not read from command: %1"};
const PhaseTexts kErrorTexts{"poll command stderr timeout", "poll command stderr error: %1", "stderr revents: %1",
                             "Command stderr output: %1", "Could not read from command stderr output: %1"};

struct Stream {
  int fd;
  std::string* sink;
  const PhaseTexts* texts;
  bool open = true;
  std::size_t bytes = 0;
};

// The state of one run: what failed it, and whether the child may still be running.
struct Run {
  std::size_t total = 0;
  bool failed = false;
  bool childMayLive = false;
  int error = 0;  // errno that describes the failure
  int exit = -1;  // how the child ended, as RunCommandArgvStatus tells it

  void Fail(int err, bool stalled) {
    if (!failed) error = err;
    failed = true;
    childMayLive = childMayLive || stalled;
  }
};

// Reads one chunk of a readable stream, never more than the stream's cap allows (and one byte
// beyond it, to see an overrun). False when the run fails.
bool ReadChunk(Stream& s, Run& run) {
  char buf[4096];
  std::memset(buf, 0, sizeof buf);
  const std::size_t want = std::min(sizeof buf - 1, kMaxCommandOutput - s.bytes + 1);
  ssize_t n = ::read(s.fd, buf, want);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    int err = errno;
    HAVLO_LOG(kLogError, s.texts->readError, std::strerror(err)).AddTag(kRunTag);
    run.Fail(err, true);
    return false;
  }
  if (n == 0) {
    s.open = false;
    return true;
  }
  const std::size_t room = kMaxCommandOutput - s.bytes;
  const std::size_t keep = std::min(static_cast<std::size_t>(n), room);
  const std::string_view text(buf, ::strnlen(buf, keep));
  HAVLO_LOG(kLogDebug, s.texts->chunk, Outside(text));
  s.sink->append(text);
  s.bytes += keep;
  run.total += keep;
  if (keep < static_cast<std::size_t>(n)) {
    HAVLO_LOG(kLogError, "Command output exceeds %1 bytes", kMaxCommandOutput).AddTag(kRunTag);
    run.Fail(EFBIG, true);
    return false;
  }
  return true;
}

using Clock = std::chrono::steady_clock;

// Reads `primary` to its end, each wait bounded by `timeout` and by the run's `end`. `side`,
// while open, is read along so that a child filling one pipe never blocks the other.
void Phase(Stream& primary, Stream* side, std::chrono::milliseconds timeout, Clock::time_point end, Run& run) {
  while (primary.open) {
    pollfd fds[2] = {{primary.fd, POLLIN, 0}, {side ? side->fd : -1, POLLIN, 0}};
    nfds_t n = (side && side->open) ? 2 : 1;
    auto deadline = std::min(Clock::now() + timeout, end);
    int r;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      r = ::poll(fds, n, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      HAVLO_LOG(kLogError, primary.texts->timeout).AddTag(kRunTag);
      run.Fail(ETIMEDOUT, true);
      return;
    }
    if (r < 0) {
      int err = errno;
      HAVLO_LOG(kLogError, primary.texts->pollError, std::strerror(err)).AddTag(kRunTag);
      run.Fail(err, true);
      return;
    }
    if (n == 2 && fds[1].revents != 0 && !ReadChunk(*side, run)) return;
    if (fds[0].revents == 0) continue;
    HAVLO_LOG(kLogDebug, primary.texts->revents, static_cast<int>(fds[0].revents));
    if (fds[0].revents & POLLIN) {
      if (!ReadChunk(primary, run)) return;
    } else {
      primary.open = false;  // only a hang-up: nothing to read
    }
  }
}

// Waits up to `timeout` for the child to end (without reaping it). True when it ended.
bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pfd >= 0) {
    pollfd p{pfd, POLLIN, 0};
    int r;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    } while (r < 0 && errno == EINTR);
    ::close(pfd);
    return r != 0;  // an error counts as ended: waitpid tells the rest
  }
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    if (info.si_pid != 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Kill(pid_t pid, const char* program, bool* killed) {
  if (*killed) return;
  ::kill(pid, SIGKILL);
  *killed = true;
  HAVLO_LOG(kLogError, "Killed command %1 (pid %2)", program, static_cast<int>(pid)).AddTag(kRunTag);
}

void Reap(pid_t pid, const char* program, Run& run, bool* killed, std::chrono::milliseconds exitTimeout) {
  if (run.childMayLive) {
    Kill(pid, program, killed);
  } else if (!*killed && !WaitForExit(pid, exitTimeout)) {
    HAVLO_LOG(kLogError, "Command %1 did not exit after closing its output", program).AddTag(kRunTag);
    run.Fail(ETIMEDOUT, true);
    Kill(pid, program, killed);
  }
  for (;;) {
    errno = 0;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) {
      if (WIFEXITED(status)) {
        HAVLO_LOG(kLogDebug, "Reaped child %1, exit status = %2", program, WEXITSTATUS(status));
        run.exit = WEXITSTATUS(status);
        return;
      }
      if (WIFSIGNALED(status)) {
        run.exit = status;
        return;
      }
      continue;
    }
    if (errno == EINTR) continue;
    return;  // waitpid failed (ECHILD among others)
  }
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    if (!text.empty()) text += ' ';
    text += w;
  }
  return text;
}

int RunWithPipes(char* const argv[], std::string* stdOut, std::string* stdErr, const CommandTimeouts& t,
                 int* exit = nullptr);

bool RunWords(std::vector<std::string> words, const std::string& commandText, std::string* stdOut,
              std::string* stdErr, const CommandTimeouts& timeouts, int* exit = nullptr) {
  int result = -1;
  if (words.empty() || words[0].empty()) {
    errno = EINVAL;
  } else {
    if (words[0][0] != '/') words[0] = RootedPath("/bin/") + words[0];
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    result = RunWithPipes(argv.data(), stdOut, stdErr, timeouts, exit);
  }
  if (result == -1) {
    HAVLO_LOG(kLogError, "Run commmand %1 failed with system error (%22)", Outside(commandText),
              std::strerror(errno))
        .AddTag(kRunTag);
    return false;
  }
  return true;
}

// Runs the words as they are, logged as one command line.
bool RunArgv(const std::vector<std::string>& words, std::string* stdOut, std::string* stdErr,
             const CommandTimeouts& timeouts, int* exit = nullptr) {
  std::string text = Joined(words);
  HAVLO_LOG(kLogInfo, "Run command %1", Outside(text));
  return RunWords(words, text, stdOut, stdErr, timeouts, exit);
}

void ClosePipes(int (&pipes)[3][2]) {
  for (auto& p : pipes)
    for (int& fd : p)
      if (fd >= 0) {
        ::close(fd);
        fd = -1;
      }
}

}  // namespace

void SetCommandTimeouts(const CommandTimeouts& t) {
  xal::LockGuard g(timeoutsMu);
  timeouts = t;
}

CommandTimeouts GetCommandTimeouts() {
  xal::LockGuard g(timeoutsMu);
  return timeouts;
}

int SystemCommand(const std::string& command) {
  int status = 0;
  if (PyxuserCompat_System(command.c_str(), &status) != 0) return -1;
  if (status == 0) return 0;
  if ((status & 0x7f) == 0) return (status >> 8) & 0xff;
  return status;
}

bool RunCommand(std::string command, std::string* stdOut, std::string* stdErr) {
  HAVLO_LOG(kLogInfo, "Run command %1", Outside(command));
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < command.size()) {
    std::size_t start = command.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    std::size_t end = command.find(' ', start);
    if (end == std::string::npos) end = command.size();
    words.push_back(command.substr(start, end - start));
    pos = end;
  }
  return RunWords(std::move(words), command, stdOut, stdErr, GetCommandTimeouts());
}

bool RunCommandArgv(const std::vector<std::string>& words, std::string* stdOut, std::string* stdErr) {
  return RunCommandArgv(words, stdOut, stdErr, GetCommandTimeouts());
}

bool RunCommandArgv(const std::vector<std::string>& words, std::string* stdOut, std::string* stdErr,
                    const CommandTimeouts& timeouts) {
  return RunArgv(words, stdOut, stdErr, timeouts);
}

int RunCommandArgvStatus(const std::vector<std::string>& words, std::string* stdOut, std::string* stdErr) {
  int exit = -1;
  return RunArgv(words, stdOut, stdErr, GetCommandTimeouts(), &exit) ? exit : -1;
}

int RunCommandWithPipes(char* const argv[], std::string* stdOut, std::string* stdErr) {
  return RunWithPipes(argv, stdOut, stdErr, GetCommandTimeouts());
}

namespace {

int RunWithPipes(char* const argv[], std::string* stdOut, std::string* stdErr, const CommandTimeouts& t, int* exit) {
  const char* program = argv[0];
  HAVLO_LOG(kLogInfo, "Doing PyxuserCompat_ForkExec() of %1", program);
  for (int i = 1; argv[i]; ++i) HAVLO_LOG(kLogDebug, "   -> arg: %1", Outside(argv[i]));

  enum { kOut, kIn, kErr };
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  static const char* const kPipeTexts[3] = {"Failed to create stdout pipe: %1", "Failed to create stdin pipe: %1",
                                            "Failed to create stderr pipe: %1"};
  for (int i = 0; i < 3; ++i) {
    if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
      int err = errno;
      HAVLO_LOG(kLogError, kPipeTexts[i], err).AddTag(kRunTag);
      ClosePipes(pipes);
      errno = err;
      return -1;
    }
  }
  const int childFds[3] = {pipes[kIn][0], pipes[kOut][1], pipes[kErr][1]};
  int pid = -1;
  int rc = PyxuserCompat_ForkExec(program, argv, nullptr, -1, childFds, 3, -1, -1, 0, &pid);
  if (rc != 0) {
    HAVLO_LOG(kLogError, "PyxuserCompat_ForkExec failed with error %1", rc).AddTag(kRunTag);
    ClosePipes(pipes);
    errno = rc;
    return -1;
  }
  // The child reads end of file at once; only it holds the write ends now.
  for (int* fd : {&pipes[kIn][0], &pipes[kIn][1], &pipes[kOut][1], &pipes[kErr][1]}) {
    ::close(*fd);
    *fd = -1;
  }

  Run run;
  Stream out{pipes[kOut][0], stdOut, &kOutputTexts};
  Stream err{pipes[kErr][0], stdErr, &kErrorTexts};
  bool killed = false;
  const Clock::time_point end = t.total.count() > 0 ? Clock::now() + t.total : Clock::time_point::max();
  Phase(out, &err, t.output, end, run);
  // A child that overran the output phase is stopped now; what it wrote to stderr is still read.
  if (run.childMayLive) Kill(pid, program, &killed);
  if (err.open) Phase(err, nullptr, t.error, end, run);
  const auto left = end == Clock::time_point::max()
                        ? t.output
                        : std::max(std::chrono::milliseconds(0),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
  Reap(pid, program, run, &killed, std::min(t.output, left));
  ClosePipes(pipes);
  if (exit != nullptr) *exit = run.exit;
  if (run.failed) {
    errno = run.error;
    return -1;
  }
  return static_cast<int>(run.total);
}

}  // namespace

}  // namespace Havlo
