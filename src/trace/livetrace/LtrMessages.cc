#include "trace/livetrace/LtrMessages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/AddressText.h"
#include "runtime/Logger.h"

namespace Havlo::ltr {

namespace lt = ostrad::xal::livetrace;

namespace {

uint16_t HostOf(uint16_t raw) {
  unsigned char b[2];
  std::memcpy(b, &raw, 2);
  return U16(b, 0);
}

// A 512-byte text that cuts what would pass its end.
class DumpText {
 public:
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (used_ + 1 >= sizeof buf_) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf_ + used_, sizeof buf_ - used_, format, args);
    va_end(args);
    if (n > 0) used_ = std::min(sizeof buf_ - 1, used_ + static_cast<size_t>(n));
  }
  std::string Text() const { return std::string(buf_, used_); }

 private:
  char buf_[512] = {};
  size_t used_ = 0;
};

const char* const kObservationHeadings[] = {
    "LTR_ObsvForward Msg:\n",     "LTR_ObsvDrop Msg:\n",         "LTR_ObsvReceive Msg:\n",
    "LTR_ObsvDeliver Msg:\n",     "LTR_ObsvLogiForward Msg:\n",  "LTR_ObsvLogiReceive Msg:\n",
    "LTR_ObsvLogiDrop Msg:\n",    "LTR_ObsvLogiReplicate Msg:\n", "LTR_ObsvLogiRelay Msg:\n"};

void DumpCreate(DumpText& out, const unsigned char* msg, size_t length) {
  out.Add("LTR_INTMSG_CREATE:\n");
  if (length < kCreateFixedLength) return;
  out.Add("\tsessionID:%lu, slot:%u, qvsMostSigID:%lu, qvsLeastSigID:%lu, qvpMostSigID:%lu, qvpLeastSigID:%lu, "
          "timeout:%u\n",
          static_cast<unsigned long>(U64(msg, 4)), unsigned(msg[46]), static_cast<unsigned long>(U64(msg, 12)),
          static_cast<unsigned long>(U64(msg, 20)), static_cast<unsigned long>(U64(msg, 28)),
          static_cast<unsigned long>(U64(msg, 36)), unsigned(U16(msg, 44)));
  const size_t end = std::min<size_t>(U16(msg, 2), length);
  size_t at = kCreateFixedLength;
  while (at < end) {
    if (end - at < 4) {
      out.Add("\n");
      return;
    }
    const uint16_t type = U16(msg, at);
    const uint16_t blockLength = U16(msg, at + 2);
    if (blockLength > end - at || blockLength < 4) {
      out.Add("\n");
      return;
    }
    if (type == kCountBlock && blockLength >= 5) {
      out.Add("\tCounter Action Msg:\n");
      out.Add("\ttype:%u\n", unsigned(msg[at + 4] & 1));
    } else if ((type == kTraceBlock || type == kPktcapBlock || type == kDatapathStatsBlock) && blockLength >= 7) {
      out.Add(type == kTraceBlock    ? "\tTrace Action Msg:\n"
              : type == kPktcapBlock ? "\tPktcap Action Msg:\n"
                                     : "\tDatapath statistics Action Msg:\n");
      out.Add("\tcount:%u, reverse:%u\n", unsigned(U16(msg, at + 4)), unsigned(msg[at + 6] & 1));
    } else {
      out.Add("\n");
    }
    at += blockLength;
  }
}

void DumpCounter(DumpText& out, const unsigned char* msg, size_t length) {
  out.Add("LTR_ResultCounterMsg:\n");
  if (length < kCounterFixedLength) return;
  const unsigned entries = U16(msg, 12);
  out.Add("\tsessionID:%lu\n", static_cast<unsigned long>(U64(msg, 4)));
  out.Add("\tCounter entries, entries num:%u\n", entries);
  for (size_t i = 0; i < entries && kCounterFixedLength + (i + 1) * kCounterEntryLength <= length; ++i) {
    const unsigned char* e = msg + kCounterFixedLength + i * kCounterEntryLength;
    size_t n = 0;
    while (n < 84 && e[n] != 0) ++n;
    uint16_t hop;
    std::memcpy(&hop, e + 86, 2);
    out.Add("\tqvpID:%.*s, checkpoint:%u, hop:%u, count:%lu, type:%u\n", static_cast<int>(n),
            reinterpret_cast<const char*>(e), unsigned(U16(e, 84)), unsigned(hop),
            static_cast<unsigned long>(U64(e, 88)), unsigned(e[96] & 3));
  }
}

void DumpTrace(DumpText& out, const unsigned char* msg, size_t length) {
  out.Add("LTR_ResultTraceMsg:\n");
  if (length < kTraceFixedLength) return;
  const uint16_t type = U16(msg, 4);
  if (type < 2 || type > 10) return;
  out.Add("%s", kObservationHeadings[type - 2]);
  out.Add("sessionID:%lu, packetID:%u, isReverse:%u\n, ", static_cast<unsigned long>(U64(msg, 8)), U32(msg, 16),
          unsigned(msg[20]));
  if (length < kTraceFixedLength + TraceBodyLength(type)) return;
  out.Add("timestamp:%lu, component:%u", static_cast<unsigned long>(U64(msg, 22)), unsigned(U16(msg, 30)));
  const auto text = [&](size_t at, size_t width) {
    size_t n = 0;
    while (n < width && msg[at + n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(msg + at), n);
  };
  const auto ipv4 = [&](size_t at) { return Ipv4BytesText(msg + at); };
  const auto ipv6 = [&](size_t at) { return Ipv6BytesText(msg + at, Ipv6Form::kFull); };
  const auto ip = [&](size_t at, bool v6) { return v6 ? ipv6(at) : ipv4(at); };
  const auto u64 = [&](size_t at) { return static_cast<unsigned long>(U64(msg, at)); };
  const auto mac = [&](size_t at) { return MacBytesText(msg + at); };
  // Message offset = pathsonde record body offset + 6.
  switch (type) {
    case 2:
      out.Add(", localIP:%s, remoteIP:%s, vtepLabel:%u, context:%lu, uplinkName:%s", ip(34, msg[128]).c_str(),
              ip(50, msg[128]).c_str(), U32(msg, 66), u64(70), text(80, 48).c_str());
      break;
    case 3:
      out.Add(", dropReason:%u, dropQVPortMostSigUUID:%lu, dropQVPortLeastSigUUID:%lu, aclRuleUuid:%s",
              U32(msg, 32), u64(36), u64(44), ipv6(52).c_str());
      break;
    case 4:
      out.Add(", receiveFromType:%u, localIP:%s, remoteIP:%s, vtepLabel:%u, uplinkName:%s", unsigned(U16(msg, 32)),
              ip(34, msg[120]).c_str(), ip(50, msg[120]).c_str(), U32(msg, 66), text(72, 48).c_str());
      break;
    case 9:
      out.Add(", replicateType:%u, localIP:%s, vtepLabel:%u, uplinkName:%s", unsigned(U16(msg, 32)),
              ipv4(34).c_str(), U32(msg, 38), text(42, 48).c_str());
      break;
    case 10:
      out.Add(", isIPv4:%u, relayServerIPv4:%s, relayServerIPv6:%s, dstServerIPv4:%s, dstServerIPv6:%s, "
              "compMostSigUUID:%lu, compLeastSigUUID:%lu, relayType:%u",
              unsigned(msg[32]), ipv4(34).c_str(), ipv6(34).c_str(), ipv4(50).c_str(), ipv6(50).c_str(), u64(66),
              u64(74), unsigned(U16(msg, 82)));
      break;
    case 5:
      out.Add(", deliverToType:%u, deliverCompMostSigUUID:%lu, deliverCompLeastSigUUID:%lu, vlanID:%u, "
              "resolveType:%u, targetMAC:%s",
              unsigned(U16(msg, 32)), u64(34), u64(42), U32(msg, 146), unsigned(U16(msg, 150)), mac(152).c_str());
      break;
    case 6: {
      uint32_t srcVlan;
      std::memcpy(&srcVlan, msg + 200, 4);  // host order
      out.Add(", lsId:%u, srcCompMostSigUUID:%lu, srcCompLeastSigUUID:%lu, dstCompMostSigUUID:%lu, "
              "dstCompLeastSigUUID:%lu, logiPortMostSigUUID:%lu, logiPortLeastSigUUID:%lu, aclRuleID:%u, "
              "servicePathIndex:%u, serviceInsertionRuleID:%u, serviceInsertionSubtype:%u, serviceIndex:%u, "
              "serviceTTL:%u, svcMAC:%s, resendType:%u, lurewatchFlags:%u, srcVlanID:%u, srcMAC:%s, srcIPv4Addr:%s, "
              "srcIPv6Addr:%s, prefixLength:%u",
              U32(msg, 32), u64(38), u64(46), u64(54), u64(62), u64(71), u64(79), U32(msg, 167), U32(msg, 179),
              U32(msg, 183), unsigned(U16(msg, 187)), unsigned(msg[189]), unsigned(msg[190]), mac(191).c_str(),
              unsigned(U16(msg, 197)), unsigned(msg[199]), srcVlan, mac(204).c_str(), ipv4(210).c_str(),
              ipv6(210).c_str(), unsigned(msg[226]));
      break;
    }
    case 7:
      out.Add(", lsId:%u, srcCompMostSigUUID:%lu, srcCompLeastSigUUID:%lu, dstCompMostSigUUID:%lu, "
              "dstCompLeastSigUUID:%lu, logiPortMostSigUUID:%lu, logiPortLeastSigUUID:%lu, "
              "serviceInsertionSubtype:%u, svcMAC:%s",
              U32(msg, 32), u64(38), u64(46), u64(54), u64(62), u64(71), u64(79), unsigned(U16(msg, 167)),
              mac(169).c_str());
      break;
    case 8:
      out.Add(", reason:%u, arpFailReason:%u, compMostSigUUID:%lu, compLeastSigUUID:%lu, aclRuleID:%u, "
              "logiPortMostSigUUID:%lu, logiPortLeastSigUUID:%lu, servicePathIndex:%u, serviceInsertionSubtype:%u",
              unsigned(U16(msg, 32)), unsigned(U16(msg, 34)), u64(37), u64(45), U32(msg, 53), u64(66), u64(74),
              U32(msg, 162), unsigned(U16(msg, 166)));
      break;
    default: break;
  }
  out.Add("\n");
}

void DumpPktcap(DumpText& out, const unsigned char* msg, size_t length) {
  out.Add("LTR_ResultPktcapMsg:\n");
  if (length < kPktcapFixedLength) return;
  const unsigned f = msg[30];
  out.Add("\tsessionID:%lu, packetID:%u, isReverse:%u, snapLen:%u, vlanValid:%u, vniValid:%u, tso:%u, csum:%u, "
          "csumVfd:%u, innerOffload:%u, innerCsumVfd:%u, resv1:%u, vlanID:%u, vni:%u\n",
          static_cast<unsigned long>(U64(msg, 4)), U32(msg, 12), unsigned(msg[16] != 0), U32(msg, 26), f & 1,
          f >> 1 & 1, f >> 2 & 1, f >> 3 & 1, f >> 4 & 1, f >> 5 & 1, f >> 6 & 1, f >> 7 & 1, unsigned(U16(msg, 31)),
          U32(msg, 33));
}

}  // namespace

size_t TraceBodyLength(uint16_t observationType) {
  switch (observationType) {
    case 2: return 107;
    case 3: return 66;
    case 4: return 99;
    case 5: return 136;
    case 6: return 255;
    case 7: return 187;
    case 8: return 146;
    case 9: return 68;
    case 10: return 62;
    default: return 0;
  }
}

std::optional<size_t> NeededBodyLength(uint16_t type, const unsigned char* body, size_t length) {
  constexpr size_t h = kHeaderLength;
  if (type == kResultCounter) {
    if (length < kCounterFixedLength - h) return std::nullopt;
    const size_t need = kCounterFixedLength - h + kCounterEntryLength * U16(body, 8);
    return length < need ? std::nullopt : std::optional<size_t>(need);
  }
  if (type == kResultPktcap) {
    if (length < kPktcapFixedLength - h) return std::nullopt;
    const size_t need = kPktcapFixedLength - h + size_t(U32(body, 22));
    return length < need ? std::nullopt : std::optional<size_t>(need);
  }
  return std::nullopt;
}

std::optional<size_t> NeededLength(const unsigned char* msg, size_t length) {
  if (length < kHeaderLength) return std::nullopt;
  size_t need = 0;
  switch (U16(msg, 0)) {
    case kInvalidate: need = kInvalidateLength; break;
    case kBarrier: need = kBarrierLength; break;
    case kOnboard: need = kOnboardLength; break;
    case kResultTrace:
      if (length < kTraceFixedLength) return std::nullopt;
      need = kTraceFixedLength + TraceBodyLength(U16(msg, 4));
      break;
    case kResultCounter:
    case kResultPktcap: {
      auto body = NeededBodyLength(U16(msg, 0), msg + kHeaderLength, length - kHeaderLength);
      if (!body) return std::nullopt;
      need = *body + kHeaderLength;
      break;
    }
    case kFragment: need = kFragmentHeaderLength; break;
    default: return std::nullopt;
  }
  return length < need ? std::nullopt : std::optional<size_t>(need);
}

std::string TypeName(const std::string& name, uint32_t type) {
  switch (type) {
    case kCreate: return "CREATE";
    case kDelete: return "DELETE";
    case kInvalidate: return "INVALIDATE";
    case kBarrier: return "BARRIER";
    case kOnboard: return "ONBOARDING";
    case kResultCounter: return "COUNTER";
    case kResultTrace: return "TRACE";
    case kResultPktcap: return "PKTCAP";
    default: HAVLO_LOG(kLogError, "%1: unrecognized message type %2", name, type); return {};
  }
}

void SetInvalidationReason(const std::string& name, uint16_t raw, lt::LivetraceInvalidationMsg* out) {
  const uint16_t code = HostOf(raw);
  switch (code) {
    case 10: out->set_reason(lt::LivetraceInvalidationMsg::INVALIDATE_SESSION_TIMEOUT); break;
    case 11: out->set_reason(lt::LivetraceInvalidationMsg::INVALIDATE_SESSION_REPLACED); break;
    case 12: out->set_reason(lt::LivetraceInvalidationMsg::INVALIDATE_DATAPATH_FAILURE); break;
    default: HAVLO_LOG(kLogError, "%1: unsupported invalidation reason %2", name, unsigned(code));
  }
}

void SetObservationComponent(const std::string& name, uint16_t raw, lt::LivetraceObservationMsg* out) {
  static const int kValues[] = {0, 3, 2, 4, 1, 5, 12, 14};
  const uint16_t code = HostOf(raw);
  if (code >= sizeof kValues / sizeof kValues[0]) {
    HAVLO_LOG(kLogError, "%1: invalid component %2", name, unsigned(code));
    return;
  }
  out->set_component(static_cast<ostrad::xal::pathsonde::PathsondeComponent>(kValues[code]));
}

void SetCheckpoint(const std::string& name, uint16_t raw, lt::LivetraceCountResultMsg* out) {
  static const int kValues[] = {17, 18, 3, 4, 13, 5, 6, 14, 7, 8, 15, 11, 12, 26, 19, 20, 21, 22, 23, 24, 25};
  const uint16_t code = HostOf(raw);
  if (code >= sizeof kValues / sizeof kValues[0]) {
    HAVLO_LOG(kLogError, "%1: invalid checkpoint type %2", name, unsigned(code));
    return;
  }
  out->set_checkpoint(static_cast<lt::LivetraceCountResultMsg::Checkpoint>(kValues[code]));
}

std::string Dump(const unsigned char* msg, size_t length) {
  DumpText out;
  out.Add("Ltr Internal Message\n");
  if (length < kHeaderLength) return out.Text();
  switch (U16(msg, 0)) {
    case kCreate: DumpCreate(out, msg, length); break;
    case kDelete:
      out.Add("LTR_DeleteMsg:\n");
      if (length >= kDeleteLength)
        out.Add("\tsessionID:%lu, slot:%lu\n", static_cast<unsigned long>(U64(msg, 4)), static_cast<unsigned long>(msg[12]));
      break;
    case kInvalidate:
      out.Add("LTR_InvalidateMsg:\n");
      if (length >= kInvalidateLength)
        out.Add("\tsessionID:%lu, reason:%lu\n", static_cast<unsigned long>(U64(msg, 4)),
                static_cast<unsigned long>(U16(msg, 12)));
      break;
    case kBarrier:
      out.Add("LTR_BarrierMsg:\n");
      if (length >= kBarrierLength)
        out.Add("\tsessionID:%lu, direction:%u, datapathStatsEnabled:%u\n", static_cast<unsigned long>(U64(msg, 4)),
                unsigned(msg[12]), unsigned(msg[13] & 1));
      break;
    case kOnboard:
      out.Add("LTR_OnboardMsg:\n");
      if (length >= kOnboardLength) out.Add("\tsessionID:%lu\n", static_cast<unsigned long>(U64(msg, 4)));
      break;
    case kResultCounter: DumpCounter(out, msg, length); break;
    case kResultTrace: DumpTrace(out, msg, length); break;
    case kResultPktcap: DumpPktcap(out, msg, length); break;
    default: break;
  }
  return out.Text();
}

}  // namespace Havlo::ltr
