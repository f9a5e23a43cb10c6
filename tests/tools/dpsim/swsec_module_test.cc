// The simulator's switch-security module: what each port was given (guest-tools bindings, the
// DHCP server's configuration, the client's binding with its options, a delete), its state text,
// its solicitations, and its reading of malformed messages within their bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/dpsim/RecordingPort.h"
#include "tools/dpsim/IpDiscoveryModule.h"

namespace Havlo::test {
namespace {

using xal::dpsim::Bytes;
using xal::dpsim::IpDiscoveryModule;

// A message of the type for port p1 on switch sw1 with the TLV that follows the two texts, of
// `total` bytes when given (zeros behind: the room a binding message leaves its options).
Bytes Message(unsigned type, const std::string& tlv, size_t total = 0) {
  Bytes m = H("00 00 00 00  00 01 00 07 70 31 00  00 02 00 08 73 77 31 00 " + tlv);
  m.resize(std::max(m.size(), total), 0);
  m[1] = static_cast<uint8_t>(type);
  m[2] = static_cast<uint8_t>(m.size() >> 8);
  m[3] = static_cast<uint8_t>(m.size());
  return m;
}

const char* const kConfig = "00 03 00 13 01 0a 02 00 01 ff ff ff 00 02 00 00 00 0d 01";
// Client 10.2.0.5 at 02:00:00:00:00:03 with options 3 (routers), 12 (host name), 51 (lease)
// and 121 (a classless route), as the agent packs them.
const char* const kBinding =
    "00 04 00 0f 0a 02 00 05 02 00 00 00 00 03 04"
    " 03 04 08 00 00 00 0a 02 00 01"
    " 0c 09 06 00 00 00 76 6d 2d 64 65 6d 6f 2d 33"
    " 33 04 00 00 00 00 00 01 51 80"
    " 79 08 08 00 00 00 18 0a 01 00 0a 02 00 fe";
const char* const kGuest = "00 03 00 1b 01 0a 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 01";

TEST(SwsecModule, KeepsWhatEachPortWasGivenUntilItsDelete) {
  IpDiscoveryModule module;
  RecordingPort port("swsec_pyxlink");
  module.OnConnect(port);
  module.OnMessage(port, Message(3, kConfig));
  module.OnMessage(port, Message(3, kBinding, 2 + 3 + 29 + 4 * 261));  // the agent's length
  module.OnMessage(port, Message(1, kGuest));
  EXPECT_EQ(module.StateText(),
            "messages 3 malformed 0\n"
            "port p1 switch sw1\n"
            "  guest-bindings 10.0.0.5@02:00:00:00:00:01\n"
            "  ddhcp-config enabled 1 server 10.2.0.1 mask 255.255.255.0 mac 02:00:00:00:0d:01\n"
            "  ddhcp-binding client 10.2.0.5 mac 02:00:00:00:00:03 options 4\n"
            "    option 3 ips 10.2.0.1\n"
            "    option 12 text \"vm-demo-3\"\n"
            "    option 51 u32 86400\n"
            "    option 121 routes 10.1.0.0/24 via 10.2.0.254\n");
  EXPECT_EQ(module.CurrentState(), module.StateText());

  // The delete takes the DHCP state; the guest-tools bindings stay until they are sent empty.
  module.OnMessage(port, Message(3, "00 05 00 04"));
  EXPECT_EQ(module.StateText(), "messages 4 malformed 0\nport p1 switch sw1\n  guest-bindings 10.0.0.5@02:00:00:00:00:01\n");
  module.OnMessage(port, Message(1, "00 03 00 04"));
  module.OnMessage(port, Message(3, "00 05 00 04"));
  EXPECT_EQ(module.StateText(), "messages 6 malformed 0\nport p1 switch sw1\n  guest-bindings none\n");
}

TEST(SwsecModule, MalformedMessagesAreCountedAndChangeNothing) {
  struct Case {
    const char* name;
    Bytes msg;
  } cases[] = {
      {"shorter than a header", H("00 03 00")},
      {"no port texts", H("00 03 00 08 00 05 00 04")},
      {"a text that runs past the end", H("00 03 00 0c 00 01 00 09 70 31 00 00")},
      {"a TLV that says more than there is", Message(3, "00 03 00 13 01 0a 02 00 01")},
      {"a config of the wrong length", Message(3, "00 03 00 08 01 0a 02 00")},
      {"an option that runs past the message", Message(3, "00 04 00 0f 0a 02 00 05 02 00 00 00 00 03 01 03 08 08 00")},
      {"more options than the message holds",
       Message(3, "00 04 00 0f 0a 02 00 05 02 00 00 00 00 03 02 03 04 08 00 00 00 0a 02 00 01")},
      {"guest records that are not whole", Message(1, "00 03 00 06 01 0a")},
      {"an unknown type", Message(7, "00 03 00 04")},
  };
  IpDiscoveryModule module;
  RecordingPort port("swsec_pyxlink");
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes exact(c.msg);  // a heap block of exactly the message's size
    module.OnMessage(port, exact);
    ++n;
    EXPECT_EQ(module.StateText(), "messages " + std::to_string(n) + " malformed " + std::to_string(n) + "\n");
    EXPECT_FALSE(module.Describe(exact).empty());
  }
}

TEST(SwsecModule, SolicitsItsVifsOnEveryConnect) {
  std::string error;
  auto m = IpDiscoveryModule::Create("solicit vif-1,solicit vif-2", &error);
  ASSERT_TRUE(m) << error;
  RecordingPort port("swsec_pyxlink");
  m->OnConnect(port);
  ASSERT_EQ(port.sent.size(), 2u);
  EXPECT_EQ(port.sent[0], IpDiscoveryModule::Solicitation("vif-1"));
  EXPECT_EQ(port.sent[1], H("00 02 00 0a 76 69 66 2d 32 00"));
  EXPECT_FALSE(m->Configure("state", &error));
  EXPECT_EQ(error, "swsec: unknown setting: state");
}

}  // namespace
}  // namespace Havlo::test
