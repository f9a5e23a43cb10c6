// Handlers of the dispatch and the full syncs whose tables this app does not program yet: they
// accept their input and send nothing.
#include "l3app/L3AppImpl.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

void L3AppImpl::HandleMulticastFibUpdates(std::list<db::MulticastStaticRouteMsg>&, bool, QrtMsgBatch&) {}
void L3AppImpl::HandleMulticastConfigUpdates(std::list<db::MulticastConfigMsg>&, bool, QrtMsgBatch&) {}
void L3AppImpl::ProcessLrNdraProfileUpdates(std::list<db::LogRouterConfigMsg>&, QrtMsgBatch&) {}
void L3AppImpl::ProcessNdraProfileUpdates(std::list<db::NdraProfileConfigMsg>&, QrtMsgBatch&) {}
void L3AppImpl::SendFibDadStates(std::list<db::LogRouterPortFibDadStateMsg>&, QrtMsgBatch&, bool) {}
void L3AppImpl::SendDadRequests(std::list<db::LogRouterPortDadRequestMsg>&, QrtMsgBatch&) {}
void L3AppImpl::DeleteFibDadStates(std::list<db::LogRouterPortFibDadStateMsg>&) {}
void L3AppImpl::QRTGlobalUpdatePB2TLV(const db::GlobalConfigMsg&, bool, QrtMsgBatch&) {}
bool L3AppImpl::HasGlobalRoutingSettings(const db::GlobalConfigMsg&) { return false; }
void L3AppImpl::UpdateArpLimit(const db::LogRouterConfigMsg&, int32_t, QrtMsgBatch&) {}
void L3AppImpl::UpdateMulticastConfigOfLR(const db::LogRouterConfigMsg&, bool, QrtMsgBatch&) {}
void L3AppImpl::FullSyncMulticastFibForRouter(const UuidMsg&, uint32_t) {}
void L3AppImpl::FullSyncMulticastConfigGC(std::list<db::LogRouterConfigMsg>&, QrtMsgBatch&) {}
void L3AppImpl::FullSyncDadForRouter(uint32_t, const std::list<db::LogRouterPortConfigMsg>&, QrtMsgBatch&) {}
void L3AppImpl::FullSyncBridgeEndpoints() {}

void L3AppImpl::HandleBridgeEndpointUpdate(const std::string&, const db::LogSwitchPortConfigMsg&, uint32_t,
                                           QrtMsgBatch&) {}

}  // namespace Havlo
