#include "unixctl/Unixctl.h"

#include <mutex>
#include <shared_mutex>

extern "C" {
#include "openvswitch/vlog.h"

// The library's clock (its header is not C++-clean); the first read initialises it.
long long int time_msec(void);
}

namespace Havlo::Unixctl {
namespace {

std::shared_mutex& Table() {
  static std::shared_mutex table;
  return table;
}

// The library's lazy registrations, done here under the table's lock rather than later on some
// server thread's first poll or first log line.
void Prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    time_msec();
    vlog_init();
  });
}

}  // namespace

void RegisterCommand(const char* name, const char* usage, int minArgs, int maxArgs, unixctl_cb_func* cb,
                     void* aux) {
  std::unique_lock lock(Table());
  Prepare();
  unixctl_command_register(name, usage, minArgs, maxArgs, cb, aux);
}

int CreateServer(const char* path, unixctl_server** server) {
  std::unique_lock lock(Table());
  Prepare();
  return unixctl_server_create(path, server);
}

void RunServer(unixctl_server* server) {
  std::shared_lock lock(Table());
  unixctl_server_run(server);
}

}  // namespace Havlo::Unixctl
