// What a peer sends to the agent's health endpoint: the byte stream of one connection to the
// RPC server (4-byte length, FrameMsg), read by the library's connection and dispatched to the
// daemon health service, as start-up serves it (one open call per connection).
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/rpc/DaemonHealthService.h"
#include "platform/rpc/Server.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/StreamPeer.h"

namespace {

struct Endpoint {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::unique_ptr<xal::DaemonHealthService> service;
  std::unique_ptr<xal::rpc::Server> server;
  std::thread loop;
  uint16_t port = 0;
};

Endpoint* gEndpoint = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  gEndpoint = new Endpoint;
  ostrad::xal::ProductVersionMsg version;
  version.set_major_version(2);
  version.set_minor_version(3);
  gEndpoint->service = std::make_unique<xal::DaemonHealthService>(version);
  xal::rpc::RpcFacility facility(gEndpoint->io);
  gEndpoint->server = facility.NewServerBuilder()
                          .AddListeningEndpoint("tcp://127.0.0.1:0")
                          .AddLocalEndpointId("xal-havlo")
                          .RegisterService(gEndpoint->service.get(), xal::rpc::RpcServiceOptions{1, 0})
                          .BuildStarted();
  if (!gEndpoint->server) std::abort();
  gEndpoint->port = gEndpoint->server->ListeningEndpoints().front().port();
  gEndpoint->loop = std::thread([] { gEndpoint->io.run(); });
  std::atexit([] {
    boost::asio::post(gEndpoint->io, [] { gEndpoint->server->Stop(); });
    gEndpoint->work.reset();
    gEndpoint->loop.join();
    delete gEndpoint;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Havlo::fuzz::Converse(Havlo::fuzz::ConnectLoopback(gEndpoint->port), data, size)) std::abort();
  return 0;
}
