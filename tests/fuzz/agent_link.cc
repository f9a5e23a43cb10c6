// What the operations agent sends on the agent link: the byte stream of one connection to
// the link's Unix socket (6-byte frame headers, LcpDpMsg payloads), framed by the link's
// connection and parsed by the link, with a handler for each sub-message type.
#include <cstdlib>

#include "link/CfgUdsLink.h"
#include "link/MessageLogText.h"
#include "ostrad/xal/lcp.pb.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/StreamPeer.h"

namespace {

boost::shared_ptr<Havlo::CfgUdsLink>& Link() {
  static boost::shared_ptr<Havlo::CfgUdsLink> link;
  return link;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace Havlo;
  fuzz::FuzzInit({.tempRoot = true});
  Link() = CfgUdsLink::Create();
  // The path-tracing and live-trace apps take their sub-messages apart; here they print them.
  const auto print = [](const google::protobuf::Message& m) { (void)MessageLogText(m); };
  Link()->RegisterHandler<ostrad::xal::pathsonde::PathsondeMsg>(print);
  Link()->RegisterHandler<ostrad::xal::livetrace::LivetraceMsg>(print);
  Link()->Start();
  std::atexit([] {
    Link()->Join();
    Link().reset();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  if (!fuzz::Converse(fuzz::ConnectUnix(CfgUdsLink::SocketPath()), data, size)) std::abort();
  return 0;
}
