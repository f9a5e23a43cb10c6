// A database server of the benchmarks: on an ephemeral port, its journal (when asked for) in a
// temporary folder that goes with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tools/cairndb/server/Server.h"

namespace xal::cairndb::bench {

class BenchServer {
 public:
  explicit BenchServer(bool journal) {
    dir_ = (std::filesystem::temp_directory_path() / "cairndb-bench-XXXXXX").string();
    if (::mkdtemp(dir_.data()) == nullptr) {
      dir_.clear();
      error_ = "no temporary directory";
      return;
    }
    server::ServerOptions options;
    options.port = 0;
    if (journal) options.journalPath = dir_ + "/journal";
    server_ = std::make_unique<server::Server>(options);
    if (!server_->Start().ok()) error_ = "server did not start";
  }
  ~BenchServer() {
    server_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  // Null when the server runs.
  const char* Error() const { return error_; }
  server::Server& Server() { return *server_; }

 private:
  std::string dir_;
  const char* error_ = nullptr;
  std::unique_ptr<server::Server> server_;
};

}  // namespace xal::cairndb::bench
