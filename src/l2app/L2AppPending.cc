// Entries of the app whose work is not built yet: the logical-switch settings, the desired L2
// state, the kernel's reports and queries, and the TEP alarms. Each does nothing.
#include "l2app/L2AppImpl.h"

namespace Havlo {

void L2AppImpl::ProcessConfigDesiredStateUpdate(Records&, bool) {}
int L2AppImpl::ProcessL2DesiredStateUpdate(Records&, bool) { return 0; }
void L2AppImpl::HandleUpdateMsg(const unsigned char*, size_t) {}
void L2AppImpl::HandleQueryMsg(const unsigned char*, size_t) {}
void L2AppImpl::HandleTepAlarm(const unsigned char*, size_t) {}
void L2AppImpl::HandleBackingRecords(Records&) {}
void L2AppImpl::SendLogSwitchFibOnJoin(uint32_t, uint32_t, const std::string&) {}
void L2AppImpl::SendVniMacLimit(uint32_t, uint32_t, const ostrad::xal::cairndb::UuidMsg&) {}
void L2AppImpl::SendVniSubnetAccessMode(uint32_t, uint32_t, const ostrad::xal::cairndb::UuidMsg&) {}
void L2AppImpl::UpdateRDVtepToL2Cache(uint32_t) {}
void L2AppImpl::SyncRoutingStateToDP() {}
void L2AppImpl::SyncGlobalRoutingStateToDP() {}
void L2AppImpl::SendRoutingDomainLists() {}

}  // namespace Havlo
