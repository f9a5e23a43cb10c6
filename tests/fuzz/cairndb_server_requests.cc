// What a client sends to the database server: the byte stream of one connection (4-byte
// length, wire Frame: hello, vdbs, monitors, modifies, queries, echoes, anything else), read
// by the server's session and handled on its loop, by a fresh server for every input.
#include <cstdlib>

#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/StreamPeer.h"
#include "tools/cairndb/server/Server.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xal::cairndb::server;
  ServerOptions options;
  options.port = 0;
  options.maxFrameBytes = 1 << 20;
  Server server(options);
  if (!server.Start().ok()) std::abort();
  if (!Havlo::fuzz::Converse(Havlo::fuzz::ConnectLoopback(server.Port()), data, size)) std::abort();
  server.Stop();
  return 0;
}
