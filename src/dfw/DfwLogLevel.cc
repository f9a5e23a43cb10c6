#include "dfw/DfwLogLevel.h"

namespace Havlo {

std::atomic<int32_t> DfwLogLevel{4};

}  // namespace Havlo
