/*
 * Runs a program through fork and execve with its output streams in two files, and lets a test
 * poll those files and the exit status. The constructor leaves a pid and two paths behind, and the
 * other methods work from these. Wait is the one place that stores a status; once it is stored,
 * the pid is no longer signalled or waited for, since the system may give that number to another
 * process. The text waits also go through Wait to learn whether the child has ended.
 */
#include "tests/support/process/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace Havlo::test {

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string BinDir() {
  const char* dir = std::getenv("XAL_BIN_DIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("build/bin");
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& outputDir) {
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept; "build/bin/agent" gives
  // "agent".
  const std::string name = program.substr(program.find_last_of('/') + 1);
  stdoutPath_ = outputDir + "/" + name + ".stdout";
  stderrPath_ = outputDir + "/" + name + ".stderr";
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> argStore;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argStore's strings, so argStore must not grow after this loop; envp
  // depends on envStore in the same way.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // Splits at the first '=' only: "A=b=c" becomes A with the value "b=c".
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Runs after the inherited entries are in, so env wins for a name present in both.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envStore;
  for (const auto& [k, v] : merged) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child keeps only the dup2 copies, which do not inherit O_CLOEXEC; these descriptors close
  // at execve.
  const int out = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Returning here leaves pid_ at -1, so Started() is false and Wait returns nullopt at once.
  if (out < 0 || err < 0) {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return;
  }
  pid_ = ::fork();
  // A failed execve shows up as exit status 127, with Started() still true. _exit skips the exit
  // handlers and stdio buffers copied from the parent.
  if (pid_ == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (status_ || pid_ <= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Exit code 3 gives 3 and death by SIGKILL gives -9, so the sign tells the two apart.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    // Tested after waitpid, so a zero deadline still probes once.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool ChildProcess::Signal(int signo) { return pid_ > 0 && !status_ && ::kill(pid_, signo) == 0; }

std::string ChildProcess::Stdout() const { return ReadAll(stdoutPath_); }
std::string ChildProcess::Stderr() const { return ReadAll(stderrPath_); }

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
  return WaitForText(stdoutPath_, text, deadline);
}

bool ChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds deadline) {
  return WaitForText(stderrPath_, text, deadline);
}

bool ChildProcess::WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (ReadAll(path).find(text) != std::string::npos) return true;
    // Reads the file again because the child may have written the text and ended after the read
    // above.
    if (Wait(std::chrono::milliseconds(0))) return ReadAll(path).find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ChildProcess::HangReport() const {
  std::string report;
  if (pid_ > 0 && !status_ && ::access("/usr/bin/gdb", X_OK) == 0) {
    const std::string command = "/usr/bin/gdb -p " + std::to_string(pid_) +
                                " -batch -nx -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)'";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) report.append(buf, n);
      ::pclose(pipe);
    }
  }
  const std::string out = Stdout();
  constexpr std::size_t kTail = 6000;
  report += "--- the end of standard output\n";
  report += out.size() > kTail ? out.substr(out.size() - kTail) : out;
  return report;
}

std::vector<std::string> NeedlesInOrder(const std::string& text, const std::vector<std::string>& needles) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    for (const auto& n : needles) {
      if (line.find(n) != std::string::npos) {
        found.push_back(n);
        break;
      }
    }
  }
  return found;
}

}  // namespace Havlo::test
