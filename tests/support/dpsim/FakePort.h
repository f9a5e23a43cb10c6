// A simulator channel port that keeps what a module sends, for module tests.
//
// Contract: header-only; single-threaded, as modules are called.
#pragma once

#include <string>
#include <vector>

#include "tools/dpsim/Module.h"

namespace Havlo::test {

class FakePort : public xal::dpsim::ChannelPort {
 public:
  explicit FakePort(std::string name = "test") : name_(std::move(name)) {}
  const std::string& Name() const override { return name_; }
  void Send(xal::dpsim::Bytes msg) override { sent.push_back(std::move(msg)); }
  void Disconnect() override {}
  std::vector<xal::dpsim::Bytes> sent;

 private:
  std::string name_;
};

}  // namespace Havlo::test
