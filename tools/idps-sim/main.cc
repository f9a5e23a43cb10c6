// xal-idps-sim: the intrusion-detection engine simulator as a program.
//
//   xal-idps-sim [--socket PATH] [--ctl PATH]
//
// Listens on PATH (default $XAL_ROOT/var/run/xal-idps/xal-idps-command.socket) until SIGTERM or
// SIGINT; SIGHUP restarts it (every connection closed, the socket listened on again). With
// --ctl, a control socket takes the simulator's command lines (EngineSim::Control), one a line,
// each answered with one line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/idps-sim/ControlSocket.h"
#include "tools/idps-sim/EngineSim.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("XAL_ROOT");
  std::string path = std::string(root ? root : "") + "/var/run/xal-idps/xal-idps-command.socket";
  std::string ctl;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
      path = argv[++i];
    } else if (std::strcmp(argv[i], "--ctl") == 0 && i + 1 < argc) {
      ctl = argv[++i];
    } else {
      std::fprintf(stderr, "usage: xal-idps-sim [--socket PATH] [--ctl PATH]\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  xal::idpssim::EngineSim sim(path);
  if (!sim.Start()) {
    std::fprintf(stderr, "xal-idps-sim: cannot listen on %s\n", path.c_str());
    return 1;
  }
  std::unique_ptr<xal::idpssim::ControlSocket> control;
  if (!ctl.empty()) {
    control = std::make_unique<xal::idpssim::ControlSocket>(ctl, [&sim](const std::string& line) {
      return sim.Control(line);
    });
    if (!control->Start()) {
      std::fprintf(stderr, "xal-idps-sim: cannot listen on %s\n", ctl.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "xal-idps-sim: listening on %s\n", path.c_str());
  for (;;) {
    int sig = 0;
    sigwait(&set, &sig);
    if (sig != SIGHUP) break;
    if (!sim.Restart()) return 1;
    std::fprintf(stderr, "xal-idps-sim: restarted\n");
  }
  if (control) control->Stop();
  sim.Stop();
  return 0;
}
