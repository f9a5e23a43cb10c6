// Host commands: a command line through the host library's system call, or a program run
// directly with its output captured.
//
// Contract: every call blocks its thread until the command is over, keeps no shared state and
// takes no lock, so threads may run commands at once; the caller chooses under which of its
// locks to call. RunCommand* never go through a shell: the program gets exactly the words it
// is given. The runner waits at most the output time-out (60 s) for each piece of standard
// output and the error time-out (2 s) for each piece of standard error, reads at most
// kMaxCommandOutput bytes of each (a stream that holds more fails the run, its string keeping
// exactly the first kMaxCommandOutput bytes), and bounds the wait for the child's exit by the
// output time-out; a call may also bound its whole run (CommandTimeouts::total), so that a
// child trickling its output is cut off too. A child that overruns any of these is killed and
// reaped, and the run fails.
// What the command writes reaches log records only as outside text (escaped and bounded).
// A relative program is looked up as RootedPath("/bin/<program>").
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace Havlo {

constexpr std::size_t kMaxCommandOutput = 1 << 20;

// -1 when the command could not be run; otherwise 0 for a wait status of 0, the exit code of
// a normal exit, and the raw wait status of a child ended by a signal. Logs nothing.
int SystemCommand(const std::string& command);

// Splits the command at spaces (runs of spaces are one separator; no quoting) and runs it.
// False only when the run failed; the program's exit code does not count. Appends to the
// two strings.
bool RunCommand(std::string command, std::string* stdOut, std::string* stdErr);

// Runs the words as they are: the first is the program, the others its arguments. Use this
// whenever an argument comes from outside (it is never re-split).
bool RunCommandArgv(const std::vector<std::string>& words, std::string* stdOut, std::string* stdErr);

// RunCommandArgv that also tells how the program ended: -1 when the run failed, otherwise 0 for a
// wait status of 0, the exit code of a normal exit, and the raw wait status of a child ended by a
// signal.
int RunCommandArgvStatus(const std::vector<std::string>& words, std::string* stdOut, std::string* stdErr);

// The runner under both: -1 when the run failed, else the number of output bytes read.
// argv[0] is the program's path, used as given.
int RunCommandWithPipes(char* const argv[], std::string* stdOut, std::string* stdErr);

struct CommandTimeouts {
  std::chrono::milliseconds output{60000};
  std::chrono::milliseconds error{2000};
  std::chrono::milliseconds total{0};  // the whole run, every wait included; 0: no such bound
};
// RunCommandArgv with time-outs of its own in place of the process-wide ones.
bool RunCommandArgv(const std::vector<std::string>& words, std::string* stdOut, std::string* stdErr,
                    const CommandTimeouts& timeouts);
// Tests shorten the time-outs; the defaults are the values above. Process-wide.
void SetCommandTimeouts(const CommandTimeouts& timeouts);
CommandTimeouts GetCommandTimeouts();

}  // namespace Havlo
