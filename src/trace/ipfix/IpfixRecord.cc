/*
 * Encodes IPFIX settings in two forms: a binary record with fixed offsets and an XML rule set. The
 * sampling functions reduce profile fields to small integers; BuildPortRecord does not call them
 * but takes its numbers ready-made in its fields argument. It sizes the whole record first and
 * then fills it in place, so the little-endian helpers never grow the string. RuleSetDocument is
 * separate and needs only the ports.
 */
#include "trace/ipfix/IpfixRecord.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <sstream>

#include "link/KernelMsgAlloc.h"
#include "runtime/Logger.h"

namespace Havlo::ipfix {

namespace db = ostrad::xal::cairndb;

namespace {

// Overwrites two existing bytes, so the string must already reach at + 2. Shifting makes the
// result independent of the host's byte order: 0x1283 is stored as 83 12.
void PutLe16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xff);
  out[at + 1] = static_cast<char>(v >> 8);
}

void PutLe32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Thousandths of a percent, truncated towards zero; values outside u32 saturate.
uint32_t ToThousandths(double percent) {
  const double v = percent * 1000.0;
  // Written as a negated comparison so that NaN, for which every ordered comparison is false, also
  // gives 0.
  if (!(v > 0.0)) return 0;
  // Checked before the cast, because converting a double that does not fit into uint32_t is
  // undefined.
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

}  // namespace

uint32_t SamplingProbability(const db::IpfixSwitchProfileMsg& profile) {
  if (profile.has_sampling_rate()) {
    // One in 3 is 33.333 percent and gives 33333; a rate of 1 gives 100000, the value of
    // kEveryPacket.
    if (profile.sampling_rate() != 0) return ToThousandths(100.0 / static_cast<double>(profile.sampling_rate()));
    HAVLO_LOG(kLogWarn, "GeneratePortIpfixConfig: sampling rate 0 ignored");
  }
  if (profile.has_sampling_probability()) return ToThousandths(profile.sampling_probability());
  return 0;
}

uint8_t SamplingLocation(const db::IpfixSwitchProfileMsg& profile) {
  bool one = false;
  bool two = false;
  for (uint32_t v : profile.sampling_locations()) {
    if (v == 1) {
      one = true;
    } else if (v == 2) {
      two = true;
    } else {
      HAVLO_LOG(kLogError, "Ipfix: unknown sampling location, using default");
      // Overrides values already seen: locations 1 and 7 together give 0, not 2.
      return 0;
    }
  }
  return one && !two ? 2 : 0;
}

std::string BuildPortRecord(const std::string& portText, const std::vector<db::IpfixCollectorMsg>& collectors,
                            const PortRecordFields& fields) {
  // The length has to fit the 16-bit field at offset 14.
  if (portText.size() > std::numeric_limits<uint16_t>::max()) {
    HAVLO_LOG(kLogError, "BuildIpfixXalPortPropUpdateData: port text of %1 bytes too long",
              static_cast<unsigned long>(portText.size()));
    return {};
  }
  size_t count = collectors.size();
  // A caller that has already cut its list passes the full number in listedCollectors: with 8
  // given and 10 listed, the warning names 10 and count stays 8.
  const size_t listed = std::max(count, fields.listedCollectors);
  if (listed > kCollectorSlots) {
    HAVLO_LOG(kLogWarn, "BuildIpfixXalPortPropUpdateData: %1 collectors for %2, only the first %3 are used",
              static_cast<unsigned long>(listed), Outside(portText), static_cast<unsigned long>(kCollectorSlots));
    count = std::min(count, kCollectorSlots);
  }
  std::string record;
  try {
    // The zero fill matters: header bytes 20 to 23, the last byte of each slot, the 12 bytes after
    // an IPv4 address and unused slots are not written later.
    record.assign(kRecordFixedSize + portText.size(), '\0');
  } catch (const std::bad_alloc&) {
    KernelMsgAllocFailed();
  }
  PutLe32(record, 0, fields.idleTimeout);
  PutLe32(record, 4, fields.activeTimeout);
  PutLe32(record, 8, fields.probability);
  record[12] = static_cast<char>(fields.location);
  record[13] = static_cast<char>(count);
  PutLe16(record, 14, static_cast<uint16_t>(portText.size()));
  PutLe32(record, 16, fields.domainId);
  HAVLO_LOG(kLogInfo, "BuildIpfixXalPortPropUpdateData: uild ipfix config for %1 collectorCount:%2", Outside(portText),
            static_cast<unsigned long>(count));
  for (size_t i = 0; i < count; ++i) {
    const db::IpfixCollectorMsg& c = collectors[i];
    // Collector 1 starts at 24 + 20 = 44, which puts its port at 60 and its IPv6 flag at 62.
    const size_t slot = kRecordHeaderSize + i * kCollectorSlotSize;
    const bool isIpv6 = c.address().has_ipv6();
    if (isIpv6) {
      // The 16 address bytes as the message holds them (fewer are zero-padded, more cut).
      const std::string& bytes = c.address().ipv6();
      record.replace(slot, std::min<size_t>(bytes.size(), 16), bytes, 0, std::min<size_t>(bytes.size(), 16));
    } else {
      const uint32_t v4 = c.address().ipv4();
      // The address goes in most significant byte first, unlike the integers around it: 0x0A000001
      // is stored as 0A 00 00 01.
      for (int b = 0; b < 4; ++b) record[slot + b] = static_cast<char>((v4 >> (24 - 8 * b)) & 0xff);
    }
    const uint16_t port = static_cast<uint16_t>(c.port() & 0xffff);
    PutLe16(record, slot + 16, port);
    record[slot + 18] = isIpv6 ? 1 : 0;
    HAVLO_LOG(kLogDebug, "BuildIpfixXalPortPropUpdateData: collector %1, isIpv6 %2, port %3",
              static_cast<unsigned long>(i), isIpv6 ? 1 : 0, static_cast<unsigned>(port));
  }
  // Replaces as many bytes as it inserts, so the size holds. The text has no terminator; its end
  // follows from the length at offset 14.
  record.replace(kRecordFixedSize, portText.size(), portText);
  return record;
}

std::string RuleSetDocument(const std::set<int>& ports) {
  namespace pt = boost::property_tree;
  pt::ptree service;
  // "<xmlattr>" is property_tree's key for attributes, so this sets an id attribute on the service
  // element, while the next line adds a child element named id.
  service.put("<xmlattr>.id", "0301");
  service.put("id", "ipfix");
  service.put("enabled", "false");
  service.put("required", "false");
  int index = 0;
  for (int port : ports) {
    char id[16];
    // Ids follow the ascending port order: ports 2055 and 4739 get "0000" and "0001".
    std::snprintf(id, sizeof(id), "%04d", index++);
    pt::ptree rule;
    rule.put("<xmlattr>.id", id);
    rule.put("direction", "outbound");
    rule.put("protocol", "udp");
    rule.put("porttype", "dst");
    rule.put("port", std::to_string(port));
    // add_child appends another rule element, where put_child would replace the previous one.
    service.add_child("rule", rule);
  }
  pt::ptree root;
  root.add_child("ConfigRoot.service", service);
  std::ostringstream out;
  pt::write_xml(out, root, pt::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
  return out.str();
}

}  // namespace Havlo::ipfix
