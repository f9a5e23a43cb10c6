// The control-socket library's one command table for the process. The library guards it with
// nothing and fills part of it lazily (the clock's first read and the first log line register
// the library's own commands on whichever thread gets there first), so every server of this
// process goes through here: the lazy parts run once before the first registration, a
// registration or a server's creation excludes every server pass, server passes run side by side.
#pragma once

extern "C" {
#include "unixctl.h"
}

namespace Havlo::Unixctl {

void RegisterCommand(const char* name, const char* usage, int minArgs, int maxArgs, unixctl_cb_func* cb,
                     void* aux);

// unixctl_server_create (which registers the library's "list-commands" and "version").
int CreateServer(const char* path, unixctl_server** server);

// unixctl_server_run: reads the table when a request names a command.
void RunServer(unixctl_server* server);

}  // namespace Havlo::Unixctl
