// xal-havlo: the node-local configuration agent.
#include "app/main/BuiltUnits.h"
#include "app/startup/Startup.h"

int main(int argc, char** argv) { return Havlo::HavloMain(argc, argv, Havlo::BuiltUnitsOfThisProgram()); }
