// Ending the process at once, from any thread: every output stream is flushed (the log's console
// copy included; syslog(3) lines are written as they are made) and the process ends with _exit,
// so that no static destructor runs while worker threads still use what it would destroy.
//
// Contract: any thread, any time; never returns.
#pragma once

namespace Havlo {

[[noreturn]] void ExitProcessNow(int status);

}  // namespace Havlo
