// A module's side of a channel for tests that drive a simulator module directly: what the
// module sends, in order.
//
// Contract: header-only; one module and one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "tools/dpsim/Module.h"

namespace Havlo::test {

class RecordingPort : public xal::dpsim::ChannelPort {
 public:
  explicit RecordingPort(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const override { return name_; }
  void Send(xal::dpsim::Bytes msg) override { sent.push_back(std::move(msg)); }
  void Disconnect() override {}
  std::vector<xal::dpsim::Bytes> sent;

 private:
  std::string name_;
};

}  // namespace Havlo::test
