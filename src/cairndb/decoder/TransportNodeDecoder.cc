// The node's transport-node settings (type 5): one record per property; a SmartNIC card passes
// on only the transport switch of the host switch it offloads.
#include "cairndb/decoder/ConfigDecoding.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "runtime/Logger.h"
#include "tables/NameTables.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The TN_TRANSPORT_SWITCHES value of a card: the switches of its own host switch only.
std::string OffloadedSwitchesValue(const db::TransportNodeConfigMsg& node, const std::string& offloadedHostSwitch) {
  db::TransportNodeConfigMsg value;
  for (const db::TransportSwitchMsg& transportSwitch : node.transport_switches()) {
    if (transportSwitch.host_switch_id() == offloadedHostSwitch) {
      *value.add_transport_switches() = transportSwitch;
    } else {
      HAVLO_LOG(kLogInfo, "Decoder: The offloaded host switch is %1, so host switch %2 is skipped",
                Outside(offloadedHostSwitch), Outside(transportSwitch.host_switch_id()));
    }
  }
  return value.SerializeAsString();
}

}  // namespace

void Decoder::DecodeTransportNodeConfig(const Update& update, db::TransportNodeConfigMsg& object,
                                        db::TransportNodeConfigOpMsg& op, Records& out,
                                        const std::string& offloadedHostSwitch) {
  using M = db::TransportNodeConfigMsg;
  DecoderSpan span("DecodeTransportNodeConfig", DecoderTrace::kSpanContext);
  std::string id;
  const uint32_t dbOperation =
      OpenConfigObject("TRANSPORT_NODE_CONFIG", span, LogFieldKey::kTnId, update, object, op, id);
  const RecordContexts contexts{span.SpanContextOf(update), {}};

  const auto first = out.empty() ? out.end() : std::prev(out.end());
  EmitPropertySplit(ObjType::TRANSPORT_NODE_CONFIG, id, object, dbOperation,
                    {
                        {Prop::TN_CERTIFICATE, M::kCertificateFieldNumber},
                        {Prop::TN_TRANSPORT_SWITCHES, M::kTransportSwitchesFieldNumber},
                        {Prop::TN_BFD, M::kBfdFieldNumber},
                        {Prop::TN_TYPE, M::kTypeFieldNumber},
                        {Prop::TN_LABEL, M::kLabelFieldNumber},
                    },
                    contexts, out);
  // An empty offloaded host switch (every node but a card that serves one) keeps every switch.
  if (dbOperation != PB_OP_SET || offloadedHostSwitch.empty()) return;
  for (auto it = first == out.end() ? out.begin() : std::next(first); it != out.end(); ++it) {
    if (it->propertyType == Prop::TN_TRANSPORT_SWITCHES && it->operation == OPERATION_UPDATE)
      it->propertyValue = OffloadedSwitchesValue(object, offloadedHostSwitch);
  }
}

}  // namespace Havlo
