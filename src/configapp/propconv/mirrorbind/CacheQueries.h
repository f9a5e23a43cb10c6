// The ConfigQueries of the binding answered by the config cache (statecache's
// StateCacheConfigTable): object presence, objects by property type and transport zones.
//
// Contract: the table is not owned and outlives the queries; they read its desired half and
// run where the converter runs (the process-wide mutex held).
#pragma once

#include "configapp/propconv/mirrorbind/ConverterBinding.h"

namespace Havlo {

class StateCacheConfigTable;

ConfigQueries ConfigCacheQueries(const StateCacheConfigTable& table);

}  // namespace Havlo
