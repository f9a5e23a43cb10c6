/*
 * Validates a port's QoS settings and encodes them, and the PROFINET, latency and PRP settings, as
 * KCP properties. QoS input is first parsed into a tag and a three-slot shaper table, which start
 * at their defaults and are then encoded, so a DELETE simply encodes the untouched defaults. For
 * the realtime features, the returned operation has to travel with the properties: 1 sets, 2
 * deletes.
 */
#include "configapp/propconv/hostswitch/QosRealtime.h"

#include "configapp/propconv/hostswitch/PropBytes.h"
#include "runtime/Logger.h"

namespace Havlo {

using propbytes::AppendHost;

namespace {

constexpr const char* kInvalid = "errorCode:LCP00001";

// The entry is written before it is checked, so a rejected one stays in the table and the caller
// must discard the table on false. A missing peak becomes the average and therefore passes. The
// legacy flag only changes the log text.
bool Fill(ShaperEntry& e, uint32_t average, std::optional<uint32_t> peak, uint32_t burst, bool legacy) {
  e = {average, peak.value_or(average), burst};
  if (e.peak >= e.average) return true;
  if (legacy) {
    HAVLO_LOG(kLogError, "Peak bandwidth (%1) must be larger thanaverage bandwidth (%2)", e.peak, e.average)
        .AddTag(kInvalid);
  } else {
    HAVLO_LOG(kLogError, "Peak bandwidth (%1) must be larger than average bandwidth (%2)", e.peak, e.average)
        .AddTag(kInvalid);
  }
  return false;
}

// An average of 0 means no shaper and gives an empty value. The 64-bit factor keeps the products
// from overflowing 32 bits; burst is not scaled. Average 100, peak 200, burst 5 and factor 125000
// give 12500000, 25000000 and 5.
KCPProperty Rate(uint16_t type, const ShaperEntry& e, uint64_t factor) {
  if (e.average == 0) return {type, {}};
  std::string v;
  AppendHost<uint64_t>(v, e.average * factor);
  AppendHost<uint64_t>(v, e.peak * factor);
  AppendHost<uint64_t>(v, e.burst);
  return {type, v};
}

}  // namespace

bool ParseQosConfig(const QosConfig& c, QosTag& tag, ShaperTable& shapers) {
  if (c.cos) {
    tag.cos = static_cast<uint8_t>(*c.cos);
    // 0xFF is let through because it is the marker for no COS tag.
    if (tag.cos > 7 && tag.cos != 0xFF) {
      HAVLO_LOG(kLogError, "Invalid COS Tag: %1", tag.cos).AddTag(kInvalid);
      return false;
    }
  }
  if (c.hasDscp) {
    if (c.dscpMode) tag.trusted = *c.dscpMode == 1 ? 1 : 0;
    if (c.dscpPriority) {
      tag.priority = static_cast<uint8_t>(*c.dscpPriority);
      // The upper limit of 63 is enforced only in mode 2; with another mode or none, the priority
      // is stored as given.
      if (tag.priority > 63 && c.dscpMode && *c.dscpMode == 2) {
        HAVLO_LOG(kLogError, "Invalid DSCP Tag: %1", tag.priority).AddTag(kInvalid);
        return false;
      }
    }
  }
  bool haveType1 = false;
  bool seen[3] = {false, false, false};
  for (const QosShaper& s : c.shapers) {
    if (!s.type) {
      HAVLO_LOG(kLogError, "Shaper Config without shaper type").AddTag(kInvalid);
      return false;
    }
    if (*s.type < 1 || *s.type > 3) {
      HAVLO_LOG(kLogError, "Invalid shaper type: %1", *s.type).AddTag(kInvalid);
      return false;
    }
    if (seen[*s.type - 1]) {
      HAVLO_LOG(kLogError, "Same shaper type (%1) configuration already specified %1", *s.type).AddTag(kInvalid);
      return false;
    }
    seen[*s.type - 1] = true;
    haveType1 = haveType1 || *s.type == 1;
    if (!Fill(shapers[*s.type - 1], s.average, s.peak, s.burst, false)) return false;
  }
  // Handled after the shaper list because an explicit type 1 shaper takes precedence over the
  // legacy fields, which fill the same slot 0. Legacy peak and burst have no effect without a
  // legacy average.
  if (c.legacyAverage) {
    if (haveType1) {
      HAVLO_LOG(kLogInfo, "Ingress shaper already specified, ignored");
    } else if (!Fill(shapers[0], *c.legacyAverage, c.legacyPeak, c.legacyBurst.value_or(0), true)) {
      return false;
    }
  }
  return true;
}

std::optional<std::list<KCPProperty>> BuildQosProperties(bool isDelete, const QosConfig& cfg, bool servicePlane) {
  QosTag tag;
  ShaperTable shapers{};
  if (!isDelete && !ParseQosConfig(cfg, tag, shapers)) return std::nullopt;
  std::list<KCPProperty> out;
  out.push_back(Rate(62, shapers[0], 125000));
  out.push_back(Rate(63, shapers[1], 125000));
  const bool rates = shapers[0].average != 0 || shapers[1].average != 0;
  out.push_back(Rate(61, shapers[2], 125));
  const bool tagShaper = shapers[2].average != 0;
  // The value is empty only for a trusted port without a COS tag, which is also the default state;
  // a priority set in that case is not sent.
  if (tag.cos == 0xFF && tag.trusted) {
    out.push_back({3, {}});
  } else {
    out.push_back({3, std::string{static_cast<char>(tag.trusted), static_cast<char>(tag.priority),
                                  static_cast<char>(tag.cos), 0}});
  }
  std::string state;
  // The service plane forces 0 whatever the shapers are. Otherwise one non-zero average in the
  // three slots gives 2, and none gives 3.
  AppendHost<uint32_t>(state, servicePlane ? 0 : (rates || tagShaper) ? 2 : 3);
  out.push_back({181, state});
  return out;
}

std::optional<RealtimeUpdate> BuildProfinetUpdate(const std::string& portKey, bool isDelete,
                                                  const std::optional<ProfinetConfig>& cfg) {
  RealtimeUpdate u;
  // A missing or disabled configuration is treated like a DELETE: all three properties go out
  // empty with operation 2.
  if (isDelete || !cfg || !cfg->enabled.value_or(false)) {
    u.props = {{361, {}}, {362, {}}, {363, {}}};
    u.op = 2;
    return u;
  }
  const size_t n = cfg->dcpMulticast.size();
  if (n > 25) {
    HAVLO_LOG(kLogError, "Invalid dcp multicast address number %1", static_cast<unsigned long>(n)).AddTag(kInvalid);
    return std::nullopt;
  }
  const bool keep = cfg->keepVlanPriority.value_or(false);
  if (keep) {
    HAVLO_LOG(kLogDebug, "Keep vlan priority for port %1", portKey);
  } else {
    HAVLO_LOG(kLogDebug, "Don't keep vlan priority for port %1", portKey);
  }
  std::string macs;
  // One count byte, then six bytes per address, so two addresses take 13 bytes. Without addresses
  // the value stays empty instead of holding a zero count.
  if (n > 0) {
    macs.push_back(static_cast<char>(n));
    for (uint64_t mac : cfg->dcpMulticast)
      for (int shift = 40; shift >= 0; shift -= 8) macs.push_back(static_cast<char>(mac >> shift));
  }
  u.props = {{361, propbytes::Bool(keep)}, {362, propbytes::Bool(true)}, {363, macs}};
  return u;
}

RealtimeUpdate BuildRealtimeLatencyUpdate(bool isDelete, const std::optional<RealtimeLatencyConfig>& cfg) {
  RealtimeUpdate u;
  if (isDelete || !cfg || !cfg->enabled.value_or(false)) {
    u.props = {{365, {}}};
    u.op = 2;
    return u;
  }
  std::string v;
  // The 16-bit value is widened to four bytes, so with the flag byte the record is 5 bytes long.
  AppendHost<uint32_t>(v, cfg->value.value_or(0));
  v.push_back(static_cast<char>(cfg->flag.value_or(0)));
  u.props = {{365, v}};
  return u;
}

RealtimeUpdate BuildPrpUpdate(bool isDelete, const std::optional<bool>& prpEnabled) {
  RealtimeUpdate u;
  // Unlike the other realtime features, a delete still carries a "true" or "false" value; only the
  // operation differs.
  u.props = {{364, propbytes::Bool(prpEnabled.value_or(false))}};
  u.op = isDelete ? 2 : 1;
  return u;
}

}  // namespace Havlo
