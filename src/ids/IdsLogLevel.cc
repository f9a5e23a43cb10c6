#include "ids/IdsLogLevel.h"

namespace Havlo {

std::atomic<int32_t> IdsLogLevel{4};

}  // namespace Havlo
