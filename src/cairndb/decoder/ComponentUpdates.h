// The records of one transaction by receiving component, as the decoder routes file them.
//
// Contract: a plain value; the map is ordered by ascending component type, which is the order
// of delivery, and each list keeps the order in which its records were filed.
#pragma once

#include <list>
#include <map>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "cairndb/decoder/ComponentType.h"

namespace Havlo {

using ComponentUpdateMap = std::map<ComponentType, std::list<CairnDBUpdateMsg>>;

}  // namespace Havlo
