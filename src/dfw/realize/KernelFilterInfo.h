// The kernel's 941-byte record of one firewall filter, as the firewall device reports it
// (layout in platform/pelqfw/FwDeviceAbi.h). Texts are NUL-terminated within their fields
// when the kernel behaves; readers bound every text by its field.
#pragma once

#include "platform/pelqfw/FwDeviceAbi.h"

namespace Havlo {

using KernelFilterInfo = ::FwFilterInfo;
using DfwKernelFilterRecord = KernelFilterInfo;

}  // namespace Havlo
