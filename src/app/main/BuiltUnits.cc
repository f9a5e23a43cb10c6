#include "app/main/BuiltUnits.h"

namespace Havlo {

// None of the apps and not the CLI are built yet: their names in the app list are skipped
// with a warning. Each one's factory goes here, e.g.
//   units.apps.config = [](const AppShared& s) { return ConfigApp::Create(...); };
BuiltUnits BuiltUnitsOfThisProgram() {
  BuiltUnits units;
  return units;
}

}  // namespace Havlo
