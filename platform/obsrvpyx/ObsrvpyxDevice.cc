/*
 * Carries the statistics calls over the device's socket: DeviceCounters and DeviceDelete encode a
 * request and wait for its reply, and ServeStatistics answers such requests from a Statistics
 * object. Each side must read the fields in the order the other writes them.
 */
#include "platform/obsrvpyx/ObsrvpyxDevice.h"

#include <cerrno>

#include "platform/kdev/DeviceClient.h"

namespace xal::obsrvpyx {
namespace {

constexpr size_t kTextMin = 4;

kdev::Bytes SessionPayload(uint64_t sessionId, uint8_t side) {
  kdev::Bytes b;
  kdev::WireWriter w(b);
  w.U64(sessionId);
  w.U8(side);
  return b;
}

// Never destroyed, so calls during process exit still find it. The path is worked out anew on each
// call.
kdev::SharedDevice& Device() {
  static kdev::SharedDevice* device = new kdev::SharedDevice();
  device->SetPath(kdev::RootedDevicePath(kStatisticsDevice));
  return *device;
}

}  // namespace

kdev::Reply ServeStatistics(Statistics& statistics, const kdev::Request& request) {
  kdev::WireReader r(request.payload);
  const uint64_t sessionId = r.U64();
  const uint8_t side = r.U8();
  // The payload is checked before the command, so a malformed one gets EINVAL even when the
  // command is unknown.
  if (!r.Done()) return kdev::Reply{-1, EINVAL, {}};
  kdev::Reply reply;
  switch (request.command) {
    case kStatisticsCounters: {
      std::vector<CounterGroup> groups;
      // Without a session the result is 2 and groups stays empty, so the payload is just a count
      // of 0.
      reply.result = static_cast<int32_t>(statistics.Counters(sessionId, side, &groups));
      kdev::WireWriter w(reply.payload);
      w.U32(static_cast<uint32_t>(groups.size()));
      for (const CounterGroup& g : groups) {
        w.Text(g.name);
        w.U32(static_cast<uint32_t>(g.counters.size()));
        for (const auto& [name, value] : g.counters) {
          w.Text(name);
          w.U64(value);
        }
      }
      return reply;
    }
    case kStatisticsDelete:
      statistics.Delete(sessionId, side);
      return reply;
    default:
      return kdev::Reply{-1, ENOTTY, {}};
  }
}

uint32_t DeviceCounters(uint64_t sessionId, uint8_t side, std::vector<CounterGroup>* groups) {
  kdev::Reply reply;
  int error = 0;
  if (!Device().Call(kStatisticsCounters, SessionPayload(sessionId, side), &reply, &error)) return kNoDevice;
  // Any other non-zero result, such as the -1 of a refused request, becomes kNoDevice.
  if (reply.result != 0) return reply.result == static_cast<int32_t>(kNoSession) ? kNoSession : kNoDevice;
  kdev::WireReader r(reply.payload);
  const uint32_t n = r.Count(kTextMin + 4);
  // Decoded apart from *groups, so a reply that breaks off midway leaves the caller's vector
  // untouched.
  std::vector<CounterGroup> got(n);
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    got[i].name = r.Text(kdev::kMaxPayload);
    const uint32_t counters = r.Count(kTextMin + 8);
    got[i].counters.reserve(counters);
    for (uint32_t j = 0; j < counters && r.ok(); ++j) {
      std::string name = r.Text(kdev::kMaxPayload);
      const uint64_t value = r.U64();
      got[i].counters.emplace_back(std::move(name), value);
    }
  }
  if (!r.Done()) return kNoDevice;
  *groups = std::move(got);
  return 0;
}

void DeviceDelete(uint64_t sessionId, uint8_t side) {
  kdev::Reply reply;
  int error = 0;
  (void)Device().Call(kStatisticsDelete, SessionPayload(sessionId, side), &reply, &error);
}

}  // namespace xal::obsrvpyx
