// The database server's journal as it finds it at start: replayed into the store and
// rewritten as one snapshot. A journal that replays must give a snapshot that replays again
// to the very same snapshot.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/support/FuzzSupport.h"
#include "tools/cairndb/server/Server.h"

namespace {

std::string gPath;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Replays(const std::string& path) {
  xal::cairndb::server::ServerOptions options;
  options.port = 0;
  options.journalPath = path;
  xal::cairndb::server::Server server(options);
  const bool ok = server.Start().ok();
  server.Stop();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  gPath = Havlo::fuzz::FuzzRoot() + "/journal";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(gPath, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!Replays(gPath)) return 0;
  const std::string snapshot = Read(gPath);
  if (!Replays(gPath) || Read(gPath) != snapshot) std::abort();
  return 0;
}
