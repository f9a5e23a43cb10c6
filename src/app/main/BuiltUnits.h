// The units linked into the xal-havlo program.
//
// Contract: BuiltUnitsOfThisProgram returns the factory of every app kind and of the CLI that
// this program contains; each unit adds its factory in BuiltUnits.cc when it is built.
#pragma once

#include "app/startup/Startup.h"

namespace Havlo {

BuiltUnits BuiltUnitsOfThisProgram();

}  // namespace Havlo
