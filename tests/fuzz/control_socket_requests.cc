// What a control socket's client sends: one connection's bytes (JSON-RPC requests, as ovs-appctl
// writes them, or anything else) into a control socket's request reader, its argument checks
// and the handlers of a small table, with a request bound small enough to be reached. The
// client then closes its sending side and reads until the socket closes the connection.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/StreamPeer.h"
#include "unixctl/Unixctl.h"

namespace {

using namespace Havlo;

// Answers with its name and arguments.
void Echo(Unixctl::Connection* conn, int argc, const char* argv[], void*) {
  std::string text;
  for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + " ";
  Unixctl::Reply(conn, text.c_str());
}
void Refuse(Unixctl::Connection* conn, int, const char* argv[], void*) { Unixctl::ReplyError(conn, argv[0]); }

std::string* gPath = nullptr;
Unixctl::ServerThread* gThread = nullptr;  // runs for the process's life

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FuzzInit({.tempRoot = true});
  gPath = new std::string(fuzz::FuzzRoot() + "/fuzz-cli");
  std::unique_ptr<Unixctl::Server> server;
  if (Unixctl::Server::Create(*gPath,
                              {{"fuzz/echo", "[A] [B]", 0, 2, Echo, nullptr}, {"fuzz/refuse", "", 0, 0, Refuse, nullptr}},
                              &server, Unixctl::Limits{4096, 8}, [](const std::string&) {}) != 0)
    std::abort();
  // Binding the socket let the library take SIGALRM and the stop signals; libFuzzer sets its
  // own handlers after this function, only over default ones, and its per-input time-out is a
  // SIGALRM that the library's handler would end the process on.
  for (const int sig : {SIGALRM, SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
  gThread = new Unixctl::ServerThread();
  gThread->Start(std::move(server));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::Converse(fuzz::ConnectUnix(*gPath), data, size)) std::abort();
  return 0;
}
