// The kernel's 941-byte record of one firewall filter, as the firewall device reports it
// (layout in platform/pelqfw/FwDeviceAbi.h). Texts are NUL-terminated within their fields
// when the kernel behaves; readers bound every text by its field.
#pragma once

#include <cstring>
#include <string>

#include "platform/pelqfw/FwDeviceAbi.h"

namespace Havlo {

using KernelFilterInfo = ::FwFilterInfo;
using DfwKernelFilterRecord = KernelFilterInfo;

// A text field of the record, up to its NUL and never past the field.
template <std::size_t N>
std::string KernelFilterText(const char (&field)[N]) {
  const void* end = std::memchr(field, '\0', N);
  return std::string(field, end != nullptr ? static_cast<const char*>(end) - field : N);
}

}  // namespace Havlo
