// cairndb-server: the node's configuration database (see tools/cairndb/README.md).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/xallog/Logger.h"
#include "tools/cairndb/server/Server.h"

namespace {

// Installed as the log forwarder, so the server's log records reach stderr, each ending in a
// newline.
void PrintRecord(const xal::Logger& record) { std::fprintf(stderr, "%s\n", record.Text().c_str()); }

void Usage(FILE* out, const char* prog) {
  std::fprintf(out,
               "Usage: %s [--address A] [--port N] [--journal FILE] [--fsync] [--max-frame BYTES] [--quiet]\n"
               "  Serves the configuration database on A:N (default 127.0.0.1:2480);\n"
               "  with --journal every committed transaction is kept in FILE and replayed at start\n"
               "  (--fsync: synced to disk after every transaction). --max-frame bounds a request\n"
               "  (at least 1024, default 64 MiB); --quiet logs warnings and errors only.\n",
               prog);
}

// Accepts a whole decimal string up to max. errno is cleared first because strtoull reports
// overflow through it and does not reset it. "2480x" fails on the trailing character and "" on end
// == text; "-1" wraps to the largest value and so exceeds max. out is written on success alone.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  xal::cairndb::server::ServerOptions options;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    unsigned long long n = 0;
    // A value that does not parse makes this condition false, and the chain then falls through to
    // the usage text and exit code 2: "--port 70000" ends there, just like an unknown option.
    if (a == "--port" && hasValue && ParseNumber(argv[i + 1], 65535, &n)) {
      options.port = static_cast<uint16_t>(n);
      ++i;
    } else if (a == "--address" && hasValue) {
      options.address = argv[++i];
    } else if (a == "--journal" && hasValue) {
      options.journalPath = argv[++i];
    } else if (a == "--max-frame" && hasValue && ParseNumber(argv[i + 1], 1ull << 30, &n) && n >= 1024) {
      options.maxFrameBytes = static_cast<std::size_t>(n);
      ++i;
    } else if (a == "--fsync") {
      options.fsync = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout, argv[0]);
      return 0;
    } else {
      Usage(stderr, argv[0]);
      return 2;
    }
  }
  xal::Logger::SetForwarder(PrintRecord);
  if (quiet) xal::Logger::SetLogLevel(3);

  // Both signals are blocked before Start creates the server's thread. sigwait below needs that: a
  // SIGTERM that arrives while the journal is replayed stays pending and is picked up there,
  // instead of ending the process halfway.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's thread inherits the mask
  // A write to a peer that has gone then returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  xal::cairndb::server::Server server(options);
  const xal::rpc::Status s = server.Start();
  if (!s.ok()) {
    std::fprintf(stderr, "cairndb-server: %s\n", s.text.c_str());
    return 1;
  }
  std::fprintf(stderr, "cairndb-server: listening on %s\n", server.Endpoint().c_str());
  int sig = 0;
  sigwait(&signals, &sig);
  std::fprintf(stderr, "cairndb-server: signal %d, stopping\n", sig);
  server.Stop();
  return 0;
}
