// The xal-idps-sim program's help: its options and every control command, each of which the
// simulator's control takes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/app/TempRoot.h"
#include "tests/support/process/ChildProcess.h"
#include "tools/idps-sim/EngineSim.h"

namespace {

// The program's standard output (and error) and exit status with these arguments.
struct Ran {
  explicit Ran(const std::vector<std::string>& args) {
    Havlo::test::ChildProcess program(Havlo::test::BinDir() + "/xal-idps-sim", args, {}, logs.path());
    status = program.Wait().value_or(-1);
    out = program.Stdout();
    err = program.Stderr();
  }
  Havlo::test::TempRoot logs;
  int status = -1;
  std::string out, err;
};

TEST(IdpsSimProgram, HelpListsTheOptionsAndEveryControlCommand) {
  for (const char* flag : {"--help", "-h"}) {
    const Ran run({flag});
    const std::string& text = run.out;
    EXPECT_EQ(run.status, 0) << flag;
    EXPECT_EQ(text.rfind("Usage: xal-idps-sim [--socket PATH] [--ctl PATH]\n", 0), 0u) << text;
    for (const char* option : {"  --socket ", "  --ctl "}) EXPECT_NE(text.find(option), std::string::npos) << option;
    // Each command of the help, first word of its line, is one the control takes.
    xal::idpssim::EngineSim sim(run.logs.Under("/engine.socket"));
    std::istringstream lines(xal::idpssim::EngineSim::kControlCommands);
    size_t commands = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
      const std::string command = line.substr(2, line.find(' ', 2) - 2);
      ++commands;
      EXPECT_NE(text.find("\n  " + command), std::string::npos) << command;
      EXPECT_EQ(sim.Control(command).find("error: unknown command"), std::string::npos) << command;
    }
    EXPECT_EQ(commands, 7u);
  }
  const Ran bogus({"--bogus"});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_EQ(bogus.err.rfind("Usage: xal-idps-sim", 0), 0u) << bogus.err;
}

}  // namespace
