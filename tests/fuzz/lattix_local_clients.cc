// What the container service's local clients send: one connection's bytes (4-byte host-order
// length frames) to the pod agent's socket (container protobuf requests) or the CNI plug-in's
// socket (JSON requests), read by the service's socket link and handed to its adapter, as the
// service runs them on a hypervisor node. The CIF cache knows one complete container
// ("ns.pod-1") and one still without its address ("ns.pod-2"); the CNI adapter's host commands
// are recorded, never run.
//
// Input: byte 0, bit 0: the CNI socket (else the pod agent's); the rest, the connection's
// bytes (the client then closes its sending side and reads until the service closes).
#include <boost/intrusive_ptr.hpp>
#include <cstdlib>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/Channel.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/UdsChannel.h"
#include "runtime/Paths.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/StreamPeer.h"
#include "tests/support/lattix/CifUpdates.h"

namespace {

using namespace xal::Lattix;

struct Service {
  boost::intrusive_ptr<CacheCIFConfigTable> cache{new CacheCIFConfigTable()};
  boost::intrusive_ptr<Channel> owner{new Channel()};
  boost::intrusive_ptr<UdsChannel> tarvel, cni;
};
Service* gService = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  LattixGlobalLock();
  gService = new Service;
  gService->cache->SetBridgeName("xal-br0");
  gService->owner->commandRunner = [](const std::string&, std::string& output) {
    output = "done";
    return 0;
  };
  gService->owner->flowChecker = [](bool& ready) { ready = true; };
  test::ContainerOnSwitch complete;
  std::list<CIFConfigUpdateMsg> items = complete.All();
  test::ContainerOnSwitch waiting;
  waiting.cifLsp = "22222222-0000-0000-0000-000000000009";
  waiting.app = "ns.pod-2";
  waiting.cif = "cif-2";
  items.splice(items.end(), waiting.Attachment());
  gService->cache->UpdateCache(items, false);
  gService->tarvel = new UdsChannel(gService->cache, nullptr, kClientTypeTarvel, kNodeTypeHypervisor);
  gService->cni = new UdsChannel(gService->cache, nullptr, kClientTypeCni, kNodeTypeHypervisor);
  LattixLock lock(LattixGlobalLock());
  gService->tarvel->Start(gService->cache, gService->owner.get(), 0);
  gService->cni->Start(gService->cache, gService->owner.get(), 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo::fuzz;
  if (size < 1) return 0;
  const char* path = data[0] & 1 ? UdsChannel::kCniSocketPath : UdsChannel::kTarvelSocketPath;
  if (!Converse(ConnectUnix(Havlo::RootedPath(path)), data + 1, size - 1)) std::abort();
  return 0;
}
