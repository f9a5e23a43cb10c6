/*
 * Checks the nested lengths of datapath messages before their fields are used. Messages are split
 * into TLVs, VIF TLVs into records and records into properties, each level checking that its parts
 * exactly fill the space it was given. The first failure stops the walk, and its reason travels up
 * as text, gaining the position of the enclosing part on the way. Once a VIF TLV has passed,
 * CheckedVifRecords can step through it by its lengths alone.
 */
#include "configapp/KcpReports.h"

namespace Havlo::kcp {

namespace {

constexpr size_t kUpdateTlvAt = 5;  // header and flags byte
constexpr size_t kOpAndRecordsAt = 5;  // of a TLV: header, then the operation byte
constexpr size_t kStatusValueSize = 7;  // status, then the fixed hardware MAC
constexpr size_t kSessionTlvAt = 4;
constexpr size_t kSessionIdEnd = 13;  // kind at byte 8, session id at 9-12

std::string N(size_t v) { return std::to_string(v); }

// Why a VIF property value does not hold its whole fields; empty when it does.
std::string CheckVifProperty(uint16_t type, size_t valueLen) {
  switch (type) {
    case kVifPropStatus:
      // One byte is a status alone and seven add the MAC. Lengths 2 to 6 would cut the MAC short,
      // so they fail, as does an empty value; longer values pass.
      if (valueLen == 0 || (valueLen > 1 && valueLen < kStatusValueSize))
        return "a status property of " + N(valueLen) + " value bytes";
      break;
    case kVifPropMac:
      // Zero bytes pass as an empty list, here and for the discovered bindings.
      if (valueLen % kMacEntrySize != 0) return "a MAC property of " + N(valueLen) + " value bytes";
      break;
    case kVifPropDiscoveredBindings:
      if (valueLen % kDiscoveredBindingSize != 0)
        return "a discovered-bindings property of " + N(valueLen) + " value bytes";
      break;
    // Other property types pass with any value length.
    default:
      break;
  }
  return {};
}

std::string CheckVifRecord(const unsigned char* rec, size_t length, size_t index) {
  for (size_t p = kVifEntryHeader; p < length;) {
    // Built only for a property that fails.
    const auto where = [&] { return "VIF record " + N(index) + " property at byte " + N(p); };
    // p stays below length here, so the unsigned subtraction cannot wrap. This must come before
    // the length field is read.
    if (length - p < kTlvHeaderSize) return where() + ": " + N(length - p) + " bytes left, no property header";
    const size_t len = GetBe16(rec + p + 2);
    // The length counts the property's own header. Without this test a length of 0 would leave p
    // in place and the loop would never end.
    if (len < kTlvHeaderSize) return where() + ": length " + N(len) + " below its header";
    if (len > length - p) return where() + ": length " + N(len) + " runs past the record of " + N(length) + " bytes";
    const std::string why = CheckVifProperty(GetBe16(rec + p), len - kTlvHeaderSize);
    if (!why.empty()) return where() + ": " + why;
    p += len;
  }
  return {};
}

// Walks the TLVs of [at, len): calls check(tlv, tlvLen) for each; why they do not tile.
template <class F>
std::string CheckTlvs(const unsigned char* msg, size_t at, size_t len, F check) {
  // Each step proves tlvLen fits in len - at, so at ends exactly on len when the TLVs tile the
  // range. Comparing with the remainder, not with a sum, avoids overflow.
  while (at < len) {
    if (len - at < kTlvHeaderSize) return N(len - at) + " bytes after the last TLV";
    const size_t tlvLen = GetBe16(msg + at + 2);
    if (tlvLen < kTlvHeaderSize) return "TLV at byte " + N(at) + " of length " + N(tlvLen);
    if (tlvLen > len - at)
      return "TLV at byte " + N(at) + " of length " + N(tlvLen) + " runs past the message of " + N(len) + " bytes";
    const std::string why = check(msg + at, tlvLen);
    if (!why.empty()) return "TLV at byte " + N(at) + ": " + why;
    at += tlvLen;
  }
  return {};
}

}  // namespace

std::string FieldText(const unsigned char* p, size_t width) {
  // No terminator is required: a field with no zero byte yields all width bytes.
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string CheckVifTlv(const unsigned char* tlv, size_t tlvLen) {
  if (tlvLen < kOpAndRecordsAt) return "VIF update of " + N(tlvLen) + " bytes without its operation";
  if (tlvLen - kOpAndRecordsAt < kVifEntryHeader)
    return "VIF update of " + N(tlvLen) + " bytes without a whole VIF record";
  // Counts from 1 for the messages. The test before the loop guarantees room for the first record,
  // so the trailing-bytes message below never names record 0.
  size_t index = 1;
  for (size_t at = kOpAndRecordsAt; at < tlvLen; ++index) {
    if (tlvLen - at < kVifEntryHeader)
      return N(tlvLen - at) + " bytes after VIF record " + N(index - 1) + ", no whole record";
    // The record's total length, fixed part included, is stored at offset 211, inside the fixed
    // part just shown to be present.
    const size_t len = GetBe16(tlv + at + 211);
    if (len < kVifEntryHeader) return "VIF record " + N(index) + " of length " + N(len) + " below its fixed part";
    if (len > tlvLen - at)
      return "VIF record " + N(index) + " of length " + N(len) + " runs past the TLV of " + N(tlvLen) + " bytes";
    const std::string why = CheckVifRecord(tlv + at, len, index);
    if (!why.empty()) return why;
    at += len;
  }
  return {};
}

std::vector<VifRecord> VifRecords(const unsigned char* tlv, size_t tlvLen) {
  // A passing TLV holds at least one record, so an empty result means the check failed.
  if (!CheckVifTlv(tlv, tlvLen).empty()) return {};
  return CheckedVifRecords(tlv, tlvLen);
}

// Does no bounds checks: a length of 0 would loop forever and a large one would read past the TLV,
// so CheckVifTlv must have passed. The records point into tlv, which must outlive them.
std::vector<VifRecord> CheckedVifRecords(const unsigned char* tlv, size_t tlvLen) {
  std::vector<VifRecord> out;
  for (size_t at = kOpAndRecordsAt; at < tlvLen;) {
    const size_t len = GetBe16(tlv + at + 211);
    out.push_back({tlv + at, len});
    at += len;
  }
  return out;
}

std::string CheckUplinkTlv(const unsigned char* /*tlv*/, size_t tlvLen) {
  // Also keeps the subtraction below from wrapping. With 213-byte records, 218 is the smallest
  // length that passes and 431 holds two; 300 fails because 295 leaves 82 bytes over.
  if (tlvLen < kOpAndRecordsAt + kUplinkEntrySize)
    return "uplink update of " + N(tlvLen) + " bytes without a whole uplink record";
  if ((tlvLen - kOpAndRecordsAt) % kUplinkEntrySize != 0)
    return "uplink update of " + N(tlvLen) + " bytes ends inside an uplink record";
  return {};
}

std::string CheckUpdateMsg(const unsigned char* msg, size_t len) {
  if (len < kUpdateFixedSize) return "update of " + N(len) + " bytes without a whole TLV";
  return CheckTlvs(msg, kUpdateTlvAt, len, [](const unsigned char* tlv, size_t tlvLen) {
    return GetBe16(tlv) == kVifUpdate ? CheckVifTlv(tlv, tlvLen) : CheckUplinkTlv(tlv, tlvLen);
  });
}

std::string CheckNotificationMsg(const unsigned char* msg, size_t len) {
  return CheckTlvs(msg, kHeaderSize, len, [](const unsigned char* tlv, size_t tlvLen) -> std::string {
    // A minimum, not an exact size: longer values pass, and types not listed need nothing.
    size_t need = 0;
    switch (GetBe16(tlv)) {
      case kNotifyDpStatus: need = 1; break;
      case kNotifyPortPropertyOutOfSync: need = kVifIdSize; break;
      case kNotifyPyxnicPropertyOutOfSync: need = kPyxnicNameSize; break;
      case kNotifyPortContainerTravantSync: need = kVifIdSize + 2; break;
      default: break;
    }
    // CheckTlvs has already ensured that tlvLen covers the header, so this cannot wrap.
    if (tlvLen - kTlvHeaderSize < need)
      return "notification type " + N(GetBe16(tlv)) + " of " + N(tlvLen - kTlvHeaderSize) + " value bytes, " +
             N(need) + " needed";
    return {};
  });
}

std::string CheckSessionControlMsg(const unsigned char* msg, size_t len) {
  if (len < kSessionIdEnd) return "session control of " + N(len) + " bytes without its session id";
  const size_t tlvLen = GetBe16(msg + kSessionTlvAt + 2);
  // The TLV must reach the end of the session id, at least 9 bytes, and stay inside the message.
  // For 20 bytes received, 9 to 16 pass; bytes after the TLV are not checked.
  if (tlvLen < kSessionIdEnd - kSessionTlvAt || tlvLen > len - kSessionTlvAt)
    return "session control TLV of length " + N(tlvLen) + " in " + N(len) + " bytes";
  return {};
}

}  // namespace Havlo::kcp
