// Process-control calls of the hypervisor kernel's user library: run a command line, start a
// program with given standard descriptors. This stand-in implements them with posix_spawn(3).
//
// Contract: both calls are thread-safe and keep no state. Children start with default signal
// dispositions and an empty signal mask (the agent ignores SIGPIPE; its children must not),
// and inherit no descriptor of the caller beyond the ones named. Results are 0 on success or
// an errno value; nothing is logged.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Runs `command` with "/bin/sh -c" in the caller's environment and waits for it; on 0 the
// child's wait status (POSIX encoding) is in *status.
int PyxuserCompat_System(const char* command, int* status);

// Starts the program at `path` with the null-terminated `argv` and `envp` (null: an empty
// environment). The child's descriptors 0..numFds-1 are fds[0..numFds-1] (numFds at most 3).
// cwdFd: -1 keeps the caller's working directory, else the child starts in that directory.
// processGroup: -1 keeps the caller's group, 0 makes the child lead a new one, > 0 joins it.
// reserved must be -1 and flags 0. On 0 the child runs and *pid is its process id; otherwise no
// child exists (a program that cannot be executed is reported here, not by the child).
int PyxuserCompat_ForkExec(const char* path, char* const argv[], char* const envp[], int cwdFd, const int* fds,
                           int numFds, int processGroup, int reserved, int flags, int* pid);

#ifdef __cplusplus
}
#endif
