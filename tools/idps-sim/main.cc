// xal-idps-sim: the intrusion-detection engine simulator as a program (Usage below).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/idps-sim/ControlSocket.h"
#include "tools/idps-sim/EngineSim.h"

namespace {

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: xal-idps-sim [--socket PATH] [--ctl PATH]\n"
               "Plays the node's intrusion-detection engine behind its command socket until SIGTERM or\n"
               "SIGINT; SIGHUP restarts it (every connection closed, the socket listened on again).\n"
               "  --socket  the engine's command socket (default\n"
               "            $XAL_ROOT/var/run/xal-idps/xal-idps-command.socket)\n"
               "  --ctl     a control socket: one command a line, each answered with one line (ok,\n"
               "            error: ..., or the state)\n"
               "Control commands:\n%s",
               xal::idpssim::EngineSim::kControlCommands);
}

}  // namespace

int main(int argc, char** argv) {
  const char* root = std::getenv("XAL_ROOT");
  std::string path = std::string(root ? root : "") + "/var/run/xal-idps/xal-idps-command.socket";
  std::string ctl;
  for (int i = 1; i < argc; ++i) {
    // An option given as the last argument, with no value after it, fails this test and ends in
    // the usage text and status 2.
    if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
      path = argv[++i];
    } else if (std::strcmp(argv[i], "--ctl") == 0 && i + 1 < argc) {
      ctl = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // Blocked before Start so that the threads made from here on inherit the mask. A signal then
  // stays pending until sigwait takes it; in a thread that had it unblocked, its default action
  // would end the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  xal::idpssim::EngineSim sim(path);
  if (!sim.Start()) {
    std::fprintf(stderr, "xal-idps-sim: cannot listen on %s\n", path.c_str());
    return 1;
  }
  std::unique_ptr<xal::idpssim::ControlSocket> control;
  if (!ctl.empty()) {
    // The handler holds sim by reference. As control is declared after sim, it is also destroyed
    // first, on the early returns too.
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
    // The set holds three signals, so what ends the loop is SIGTERM or SIGINT.
    if (sig != SIGHUP) break;
    // A failed restart leaves no engine to play, so the program ends with status 1 and the
    // destructors do the cleaning up.
    if (!sim.Restart()) return 1;
    std::fprintf(stderr, "xal-idps-sim: restarted\n");
  }
  // Stopped ahead of the engine because its handler calls into sim.
  if (control) control->Stop();
  sim.Stop();
  return 0;
}
