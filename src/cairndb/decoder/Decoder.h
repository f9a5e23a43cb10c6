// Havlo::Decoder: one static decode operation per monitored object type.
//
// Contract: decoders run on the database client's update-callback thread (some also on its
// staging workers, DecoderRoutes.h), one update at a time per thread, hold no state shared
// between threads and take no lock. Each reads the update, appends zero or more records at the end
// of the caller's list (never clearing it) and returns nothing; what it cannot use it logs and
// skips. Form A decoders also parse the object and op bodies into the caller's messages, form B
// decoders parse the op body into the caller's message and return the serialised object id,
// form C decoders take only the update and the list. Each decoder is defined in the file of its
// family and bound to its object type in DecoderRoutes.cc; the shared steps are in
// DecoderFrame.h.
#pragma once

#include <list>
#include <string>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

class Decoder {
 public:
  using Update = ostrad::xal::cairndb::MonitorUpdateMsg;
  using Records = std::list<CairnDBUpdateMsg>;

  // Form A: (update, object message, op message, records).
  static void DecodeLogSwitchConfig(const Update& update, ostrad::xal::cairndb::LogSwitchConfigMsg& object,
                                    ostrad::xal::cairndb::LogSwitchConfigOpMsg& op, Records& out);
  static void DecodeLogSwitchPortConfig(const Update& update, ostrad::xal::cairndb::LogSwitchPortConfigMsg& object,
                                        ostrad::xal::cairndb::LogSwitchPortConfigOpMsg& op, Records& out);
  static void DecodeLogSwitchPortEipBinding(const Update& update,
                                            ostrad::xal::cairndb::LogSwitchPortEipBindingMsg& object,
                                            ostrad::xal::cairndb::LogSwitchPortEipBindingOpMsg& op, Records& out);
  static void DecodeEntityGroupRelation(const Update& update, ostrad::xal::cairndb::EntityGroupRelationMsg& object,
                                        ostrad::xal::cairndb::EntityGroupRelationOpMsg& op, Records& out);
  static void DecodeVtepGroup(const Update& update, ostrad::xal::cairndb::VtepGroupMsg& object,
                              ostrad::xal::cairndb::VtepGroupOpMsg& op, Records& out);
  static void DecodeLogSwitchFib(const Update& update, ostrad::xal::cairndb::LogSwitchFibMsg& object,
                                 ostrad::xal::cairndb::LogSwitchFibOpMsg& op, Records& out);
  static void DecodeRoutingDomainFib(const Update& update, ostrad::xal::cairndb::RoutingDomainFibMsg& object,
                                     ostrad::xal::cairndb::RoutingDomainFibOpMsg& op, Records& out);
  static void DecodeLogRouterConfig(const Update& update, ostrad::xal::cairndb::LogRouterConfigMsg& object,
                                    ostrad::xal::cairndb::LogRouterConfigOpMsg& op, Records& out);
  static void DecodeLogRouterPortConfig(const Update& update, ostrad::xal::cairndb::LogRouterPortConfigMsg& object,
                                        ostrad::xal::cairndb::LogRouterPortConfigOpMsg& op, Records& out);
  static void DecodeArpTableConfig(const Update& update, ostrad::xal::cairndb::ArpTableConfigMsg& object,
                                   ostrad::xal::cairndb::ArpTableConfigOpMsg& op, Records& out);
  static void DecodePrefixList(const Update& update, ostrad::xal::cairndb::PrefixListMsg& object,
                               ostrad::xal::cairndb::PrefixListOpMsg& op, Records& out);
  static void DecodeDaVifMsg(const Update& update, ostrad::xal::cairndb::DaVifMsg& object,
                             ostrad::xal::cairndb::DaVifOpMsg& op, Records& out);
  static void DecodeMulticastConfig(const Update& update, ostrad::xal::cairndb::MulticastConfigMsg& object,
                                    ostrad::xal::cairndb::MulticastConfigOpMsg& op, Records& out);
  static void DecodeNdraProfileConfig(const Update& update, ostrad::xal::cairndb::NdraProfileConfigMsg& object,
                                      ostrad::xal::cairndb::NdraProfileConfigOpMsg& op, Records& out);
  static void DecodeDadProfileConfig(const Update& update, ostrad::xal::cairndb::DadProfileConfigMsg& object,
                                     ostrad::xal::cairndb::DadProfileConfigOpMsg& op, Records& out);
  static void DecodeLogRouterPortFibDadState(const Update& update,
                                             ostrad::xal::cairndb::LogRouterPortFibDadStateMsg& object,
                                             ostrad::xal::cairndb::LogRouterPortFibDadStateOpMsg& op, Records& out);
  static void DecodeLogRouterPortDadRequest(const Update& update,
                                            ostrad::xal::cairndb::LogRouterPortDadRequestMsg& object,
                                            ostrad::xal::cairndb::LogRouterPortDadRequestOpMsg& op, Records& out);
  static void DecodeMulticastStaticRoute(const Update& update, ostrad::xal::cairndb::MulticastStaticRouteMsg& object,
                                         ostrad::xal::cairndb::MulticastStaticRouteOpMsg& op, Records& out);
  static void DecodeNsgMemberShipStatus(const Update& update, ostrad::xal::cairndb::NsgMembershipStatusMsg& object,
                                        ostrad::xal::cairndb::NsgMembershipStatusOpMsg& op, Records& out);
  // Form A with the host switch that this node offloads (empty on other nodes).
  static void DecodeTransportNodeConfig(const Update& update, ostrad::xal::cairndb::TransportNodeConfigMsg& object,
                                        ostrad::xal::cairndb::TransportNodeConfigOpMsg& op, Records& out,
                                        const std::string& offloadedHostSwitch);
  // Form A with a second list for the SmartNIC fan-out.
  static void DecodeFib(const Update& update, ostrad::xal::cairndb::FibMsg& object, ostrad::xal::cairndb::FibOpMsg& op,
                        Records& out, Records& demuxRecords);
  // True when a next hop is usable (an IP address, a blackhole flag, or a static route type); a
  // usable next hop is normalised in place (route type and its two further attributes cleared).
  static bool ValidateFibNextHop(ostrad::xal::cairndb::FibNextHopMsg& nextHop);

  // Form B: (update, op message, object id out, records).
  static void DecodeBridgeClusterConfig(const Update& update, ostrad::xal::cairndb::BridgeClusterConfigOpMsg& op,
                                        std::string& objectId, Records& out);
  static void DecodePortMirrorSession(const Update& update, ostrad::xal::cairndb::PortMirrorSessionOpMsg& op,
                                      std::string& objectId, Records& out);
  static void DecodeIpfixConfiguration(const Update& update, ostrad::xal::cairndb::IpfixConfigurationOpMsg& op,
                                       std::string& objectId, Records& out);
  static void DecodeProfile(const Update& update, ostrad::xal::cairndb::ProfileOpMsg& op, std::string& objectId,
                            Records& out);
  static void DecodeDFWContainer(const Update& update, ostrad::xal::cairndb::ContainerOpMsg& op, std::string& objectId,
                                 Records& out);
  static void DecodeDFWContextProfile(const Update& update, ostrad::xal::cairndb::ContextProfileOpMsg& op,
                                      std::string& objectId, Records& out);
  static void DecodeIdsSignatures(const Update& update, ostrad::xal::cairndb::IdsSignaturesOpMsg& op,
                                  std::string& objectId, Records& out);
  static void DecodeIdsThresholdConfig(const Update& update, ostrad::xal::cairndb::IdsThresholdConfigOpMsg& op,
                                       std::string& objectId, Records& out);
  static void DecodeDFWRule(const Update& update, ostrad::xal::cairndb::RuleOpMsg& op, std::string& objectId,
                            Records& out);
  static void DecodeDFWRuleSection(const Update& update, ostrad::xal::cairndb::RuleSectionOpMsg& op,
                                   std::string& objectId, Records& out);
  static void DecodeDFWIpReputationConfig(const Update& update, ostrad::xal::cairndb::IpReputationConfigOpMsg& op,
                                          std::string& objectId, Records& out);
  static void DecodeDFWConfigSpan(const Update& update, ostrad::xal::cairndb::ConfigSpanOpMsg& op,
                                  std::string& objectId, Records& out);
  static void DecodeCcpSession(const Update& update, ostrad::xal::cairndb::CcpSessionOpMsg& op, std::string& objectId,
                               Records& out);
  static void DecodeSiRedirectionPolicy(const Update& update, ostrad::xal::cairndb::SiRedirectionPolicyOpMsg& op,
                                        std::string& objectId, Records& out);
  static void DecodeSiServiceChain(const Update& update, ostrad::xal::cairndb::SiServiceChainOpMsg& op,
                                   std::string& objectId, Records& out);
  static void DecodeSiServicePath(const Update& update, ostrad::xal::cairndb::SiServicePathOpMsg& op,
                                  std::string& objectId, Records& out);
  static void DecodeBarrier(const Update& update, ostrad::xal::cairndb::BarrierOpMsg& op, std::string& objectId,
                            Records& out);
  static void DecodeGlobalConfig(const Update& update, ostrad::xal::cairndb::GlobalConfigOpMsg& op,
                                 std::string& objectId, Records& out);
  static void DecodeLbService(const Update& update, ostrad::xal::cairndb::LbServiceOpMsg& op, std::string& objectId,
                              Records& out);
  static void DecodeLbVirtualServer(const Update& update, ostrad::xal::cairndb::LbVirtualServerOpMsg& op,
                                    std::string& objectId, Records& out);
  static void DecodeLbPool(const Update& update, ostrad::xal::cairndb::LbPoolOpMsg& op, std::string& objectId,
                           Records& out);
  static void DecodeLbApplicationProfile(const Update& update, ostrad::xal::cairndb::LbApplicationProfileOpMsg& op,
                                         std::string& objectId, Records& out);
  static void DecodeLbPersistenceProfile(const Update& update, ostrad::xal::cairndb::LbPersistenceProfileOpMsg& op,
                                         std::string& objectId, Records& out);
  static void DecodeQmClusterHostConfig(const Update& update, ostrad::xal::cairndb::QmClusterHostConfigOpMsg& op,
                                        std::string& objectId, Records& out);
  static void DecodeSecurityFeatureToggle(const Update& update, ostrad::xal::cairndb::SecurityFeatureToggleOpMsg& op,
                                          std::string& objectId, Records& out);
  static void DecodeBfdGlobalConfig(const Update& update, ostrad::xal::cairndb::BfdGlobalConfigOpMsg& op,
                                    std::string& objectId, Records& out);

  // Form C: (update, records).
  static void DecodeEntityGroupRelationClear(const Update& update, Records& out);
  static void DecodeLattixGlobalConfig(const Update& update, Records& out);
  static void DecodeLattixVIFConfig(const Update& update, Records& out);
  static void DecodeHostSwitchSmartnicBacking(const Update& update, Records& out);
};

}  // namespace Havlo
