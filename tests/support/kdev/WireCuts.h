// Requests of the device wire as a stand-in sends them, and their cut and lying forms, for the
// tests of a device's reader: RecordingDevice serves a model at a path and keeps each request
// that crossed; ExpectCutsRefused hands every request, cut at every length and with one byte
// more, to the device's reader, each in a heap block of exactly its size.
//
// Contract: header-only; RecordingDevice's requests may be read from any thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kdev/DeviceWire.h"
#include "tests/support/kdev/DeviceServer.h"

namespace Havlo::test {

class RecordingDevice {
 public:
  RecordingDevice(const std::string& path, std::function<xal::kdev::Reply(const xal::kdev::Request&)> serve)
      : server_(path, [this, serve = std::move(serve)](const xal::kdev::Request& r) {
          {
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(r);
          }
          return DeviceServer::Answer{xal::kdev::EncodeReply(serve(r))};
        }) {}
  bool Listening() const { return server_.Listening(); }
  std::vector<xal::kdev::Request> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::vector<xal::kdev::Request> requests_;
  DeviceServer server_;
};

// The request's payload in a block of exactly its size (a vector made from a range holds no
// spare capacity, so a read past it is one past the block).
inline xal::kdev::Request Exactly(uint32_t command, const xal::kdev::Bytes& payload) {
  return xal::kdev::Request{command, xal::kdev::Bytes(payload.begin(), payload.end())};
}

// Every request cut at every length, and with a byte left over, must be refused.
inline void ExpectCutsRefused(const std::vector<xal::kdev::Request>& requests,
                              const std::function<bool(const xal::kdev::Request&)>& refused) {
  for (const xal::kdev::Request& r : requests) {
    SCOPED_TRACE("command " + std::to_string(r.command));
    for (size_t cut = 0; cut < r.payload.size(); ++cut) {
      ASSERT_TRUE(refused(Exactly(r.command, xal::kdev::Bytes(r.payload.begin(), r.payload.begin() + long(cut)))))
          << "cut to " << cut << " of " << r.payload.size();
    }
    xal::kdev::Bytes longer = r.payload;
    longer.push_back(0);
    EXPECT_TRUE(refused(Exactly(r.command, longer))) << "a byte left over";
  }
}

}  // namespace Havlo::test
