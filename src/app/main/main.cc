// xal-havlo: the node-local configuration agent.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "app/main/BuiltUnits.h"
#include "app/startup/Startup.h"

namespace {

// SIGTERM and SIGINT are held from before the libraries' initialisers run (the program's
// pre-initialisers run first), so one that comes while the process still loads waits for the
// provider's loop as one during start-up does. The raw system call: nothing of any library may
// run this early, a sanitizer's interceptors included.
void HoldTerminationSignals(int, char**, char**) {
  const uint64_t held = (uint64_t{1} << (SIGTERM - 1)) | (uint64_t{1} << (SIGINT - 1));
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &held, nullptr, sizeof held);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kHoldTerminationSignals)(int, char**, char**) =
    HoldTerminationSignals;

}  // namespace

int main(int argc, char** argv) { return Havlo::HavloMain(argc, argv, Havlo::BuiltUnitsOfThisProgram()); }
