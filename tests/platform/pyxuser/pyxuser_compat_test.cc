// The process-control stand-in: wait statuses, standard descriptors, what a child inherits.

#include "platform/pyxuser/PyxuserCompat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Runs argv with stdin at end of file and stdout/stderr captured; returns stdout.
std::string RunCaptured(std::vector<const char*> args, char* const envp[] = nullptr, int* exitCode = nullptr) {
  int in[2], out[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  args.push_back(nullptr);
  const int fds[3] = {in[0], out[1], out[1]};
  int pid = -1;
  EXPECT_EQ(PyxuserCompat_ForkExec(args[0], const_cast<char* const*>(args.data()), envp, -1, fds, 3, -1, -1, 0, &pid), 0);
  close(in[0]);
  close(in[1]);
  close(out[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

TEST(PyxuserSystem, ReportsTheWaitStatus) {
  struct Case {
    const char* command;
    bool exited;
    int value;  // exit code or signal
  };
  for (const Case& c : {Case{"true", true, 0}, Case{"exit 7", true, 7}, Case{"kill -TERM $$", false, SIGTERM}}) {
    SCOPED_TRACE(c.command);
    int status = -1;
    ASSERT_EQ(PyxuserCompat_System(c.command, &status), 0);
    ASSERT_EQ(WIFEXITED(status), c.exited);
    EXPECT_EQ(c.exited ? WEXITSTATUS(status) : WTERMSIG(status), c.value);
  }
  int status;
  EXPECT_EQ(PyxuserCompat_System(nullptr, &status), EINVAL);
}

TEST(PyxuserForkExec, ChildGetsTheThreeDescriptorsAndNothingElse) {
  int stray = open("/dev/null", O_RDONLY);  // not close-on-exec: must still not reach the child
  ASSERT_GE(stray, 3);
  std::string fds = RunCaptured({"/bin/sh", "-c", "ls /proc/self/fd; cat; echo eof"});
  close(stray);
  // ls's own directory descriptor shows up as 3; nothing from the parent does.
  EXPECT_EQ(fds, "0\n1\n2\n3\neof\n");
}

TEST(PyxuserForkExec, ChildStartsWithDefaultSignalsAndTheGivenEnvironment) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  sigaction(SIGPIPE, &ignore, &old);
  std::string ignored = RunCaptured({"/bin/sh", "-c", "grep SigIgn /proc/self/status"});
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
  unsigned long long mask = std::stoull(ignored.substr(8), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;

  EXPECT_EQ(RunCaptured({"/usr/bin/env"}), "");
  char var[] = "ONLY=this";
  char* envp[] = {var, nullptr};
  EXPECT_EQ(RunCaptured({"/usr/bin/env"}, envp), "ONLY=this\n");
}

TEST(PyxuserForkExec, FailuresToStartAreReturnedAndNoChildExists) {
  char prog[] = "/nonexistent/program";
  char* argv[] = {prog, nullptr};
  const int fds[3] = {0, 1, 2};
  int pid = -1;
  EXPECT_EQ(PyxuserCompat_ForkExec(prog, argv, nullptr, -1, fds, 3, -1, -1, 0, &pid), ENOENT);
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(PyxuserCompat_ForkExec(prog, argv, nullptr, -1, fds, 3, -1, 5, 0, &pid), EINVAL);
  EXPECT_EQ(PyxuserCompat_ForkExec(prog, argv, nullptr, -1, fds, 4, -1, -1, 0, &pid), EINVAL);
}

}  // namespace
