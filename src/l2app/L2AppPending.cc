// Entries of the app whose work is not built yet: the kernel's queries and the TEP alarms.
// Each does nothing.
#include "l2app/L2AppImpl.h"

namespace Havlo {

void L2AppImpl::HandleQueryMsg(const unsigned char*, size_t) {}
void L2AppImpl::HandleTepAlarm(const unsigned char*, size_t) {}
void L2AppImpl::HandleBackingRecords(Records&) {}

}  // namespace Havlo
