// The simulator's firewall module (pelq): the messages its settings send, their layout (header
// big-endian, fields at their offsets, texts ended inside their fields), holding them until a
// connection, refused settings, and the record dump's text.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/dpsim/PelqKernelMessages.h"
#include "tools/dpsim/PelqModule.h"

namespace Havlo::test {
namespace {

using xal::dpsim::Bytes;
using xal::dpsim::PelqModule;

class FakePort : public xal::dpsim::ChannelPort {
 public:
  const std::string& Name() const override { return name_; }
  void Send(Bytes msg) override { sent.push_back(std::move(msg)); }
  void Disconnect() override {}
  std::vector<Bytes> sent;

 private:
  std::string name_ = "xal_pelq_pyxlink";
};

std::string At(const Bytes& m, size_t offset) { return reinterpret_cast<const char*>(m.data() + offset); }
uint32_t U32At(const Bytes& m, size_t offset) {
  uint32_t v;
  std::memcpy(&v, m.data() + offset, 4);
  return v;
}

TEST(PelqModule, SettingsSendTheFirewallModulesMessages) {
  std::string error;
  auto module = PelqModule::Create("", &error);
  ASSERT_TRUE(module) << error;
  FakePort port;
  // Before a connection the messages wait.
  ASSERT_TRUE(module->Configure("notify 2 ostrad-sfw nic-1 vif-1", &error)) << error;
  EXPECT_TRUE(port.sent.empty());
  module->OnConnect(port);
  ASSERT_TRUE(module->Configure("notify 0 ostrad-si nic-2", &error)) << error;
  ASSERT_TRUE(module->Configure("travant nic-1 lsp-1", &error)) << error;
  ASSERT_TRUE(module->Configure("flood clear nic-1 vif-1 UDP CRITICAL", &error)) << error;
  ASSERT_EQ(port.sent.size(), 4u);

  const Bytes& notify = port.sent[0];
  ASSERT_EQ(notify.size(), 346u);
  EXPECT_EQ(Bytes(notify.begin(), notify.begin() + 4), (Bytes{0x00, 0x01, 0x01, 0x5a}));
  EXPECT_EQ(U32At(notify, 8), 2u);
  EXPECT_EQ(At(notify, 12), "ostrad-sfw");
  EXPECT_EQ(At(notify, 240), "nic-1");
  EXPECT_EQ(At(notify, 340), "vif-1");
  EXPECT_EQ(port.sent[1].size(), 341u);  // no vif: its NUL alone
  const Bytes& travant = port.sent[2];
  EXPECT_EQ(Bytes(travant.begin(), travant.begin() + 4), (Bytes{0x00, 0x05, 0x01, 0x22}));
  EXPECT_EQ(At(travant, 136), "nic-1");
  EXPECT_EQ(At(travant, 284), "lsp-1");
  const Bytes& flood = port.sent[3];
  ASSERT_EQ(flood.size(), 304u);
  EXPECT_EQ(At(flood, 236), "vif-1");
  EXPECT_EQ(At(flood, 284), "UDP");
  EXPECT_EQ(At(flood, 290), "CRITICAL");
  EXPECT_EQ(U32At(flood, 300), 1u);
  EXPECT_EQ(module->Describe(flood),
            "flood limit clear filter nic-1 vif vif-1 protocol UDP severity CRITICAL, length 304");
  EXPECT_EQ(module->Describe(notify),
            "filter notification flags 2 agent ostrad-sfw filter nic-1 vif vif-1, length 346");
}

TEST(PelqModule, TextsAreCutInsideTheirFields) {
  const Bytes m = xal::dpsim::pelq::FloodLimit(std::string(200, 'f'), std::string(60, 'v'), "ICMPV6", "WARNINGXXXX", 0);
  EXPECT_EQ(At(m, 136), std::string(99, 'f'));
  EXPECT_EQ(At(m, 236), std::string(47, 'v'));
  EXPECT_EQ(At(m, 284), "ICMPV");
  EXPECT_EQ(At(m, 290), "WARNINGXX");
}

TEST(PelqModule, RefusesWhatItDoesNotKnow) {
  std::string error;
  auto module = PelqModule::Create("", &error);
  ASSERT_TRUE(module);
  for (const char* line : {"notify", "notify x ostrad-sfw nic-1", "travant nic-1", "flood raise nic-1 vif-1 UDP",
                           "flood lift nic-1 vif-1 UDP CRITICAL", "emit 01"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(module->Configure(line, &error));
    EXPECT_NE(error.find("pelq: "), std::string::npos);
  }
  EXPECT_FALSE(PelqModule::Create("travant", &error));
}

}  // namespace
}  // namespace Havlo::test
