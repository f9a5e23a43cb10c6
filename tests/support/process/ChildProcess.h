// A program under test, started as a child process with its standard output and error in
// files, for end-to-end tests of the real binaries.
//
// Contract: one test thread drives one ChildProcess. Every wait has a deadline, so a hung
// child fails the test instead of hanging it; a child still running at destruction is killed
// (SIGKILL) and reaped. Output is read from the files while the child runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Havlo::test {

// The directory of the built programs (XAL_BIN_DIR, set by ctest), or "build/bin".
std::string BinDir();

class ChildProcess {
 public:
  // Starts program with args (argv[0] is program) and the environment of the test plus env.
  // outputDir receives "<name>.stdout" and "<name>.stderr".
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& outputDir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The exit status (0..255), or -signal when a signal ended it; nullopt at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  bool Signal(int signo);

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output (or error) contains text; false at the deadline or when the
  // child ended without writing it.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(20));
  bool WaitForError(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // What a test prints when the child does not end: every thread's stack (gdb, when the
  // machine has it) and the last lines of standard output.
  std::string HangReport() const;

 private:
  bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds deadline);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string stdoutPath_;
  std::string stderrPath_;
};

// The lines of text that contain any of the needles, in order, each shown by the first
// needle it contains: for checking the order of log records.
std::vector<std::string> NeedlesInOrder(const std::string& text, const std::vector<std::string>& needles);

}  // namespace Havlo::test
