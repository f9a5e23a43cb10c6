// DHCP options of a switch's distributed DHCP configuration (texts from the database) turned
// into the bytes the datapath's DHCP server sends, and the binding message that carries them.
// Every value must fit its option (at most 255 bytes) and the message must be as long as its
// length field says.
//
// Input: records of a kind byte and its fields: kind 0 a generic option (a u8 code, a u8
// count, then that many u8-length texts), 1 and 2 a route of option 121 or 249 (subnet and
// next hop as u8-length texts, either absent when its length byte is 255).
#include <cstdlib>

#include "configapp/ipdisc/DhcpOptions.h"
#include "configapp/ipdisc/IpDiscMessages.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

std::optional<std::string> OptionalText(Havlo::fuzz::InputReader& in) {
  const uint8_t n = in.U8();
  if (n == 255) return std::nullopt;
  return in.Bytes(n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  static const boost::intrusive_ptr<DHCPOptions> table(new DHCPOptions());
  fuzz::InputReader in(data, size);
  DdhcpOptions options;
  while (!in.Empty()) {
    const uint8_t kind = in.U8() % 3;
    if (kind == 0) {
      DhcpGenericOption& g = options.generic.emplace_back();
      g.code = in.U8();
      for (uint8_t n = in.U8(); n > 0 && !in.Empty(); --n) g.values.push_back(in.ShortText());
    } else {
      auto& routes = kind == 1 ? options.routes121 : options.routes249;
      if (!routes) routes.emplace();
      DhcpRoute& r = routes->emplace_back();
      r.subnet = OptionalText(in);
      r.nextHop = OptionalText(in);
    }
  }
  DhcpOptionMap map;
  table->ParseOptions(options, &map);
  for (const auto& [code, value] : map) {
    if (table->Table().count(static_cast<uint32_t>(code)) == 0) std::abort();
    (void)value.Bytes();
  }
  const MsgBytes msg = BuildDdhcpBindingMsg("p1", "sw1", map, 0x0a000005, 0x005056000001);
  if (msg.size() < 4 || static_cast<size_t>(msg[2] << 8 | msg[3]) != msg.size()) std::abort();
  return 0;
}
