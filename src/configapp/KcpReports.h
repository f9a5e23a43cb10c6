// The datapath's reports on the configuration channel as the config app reads them: the bounds
// of every message, TLV, VIF record and property, checked against the bytes received before any
// field is read, and views of the VIF records of a VIF Update TLV.
//
// Contract: pure functions over a caller's buffer; any thread. A Check* function returns why the
// bytes do not hold what their lengths claim (empty when they do); only bytes inside the given
// length are ever read. A message that fails its check is dropped whole, so nothing of it is
// applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/KcpMessage.h"

namespace Havlo::kcp {

// Text of a fixed-width field: up to its first zero byte, never beyond width.
std::string FieldText(const unsigned char* p, size_t width);

// One VIF record of a VIF Update TLV (offsets from the record's start).
struct VifRecord {
  const unsigned char* at;
  size_t length;

  // Record length above the fixed part (the check has made the properties tile it exactly).
  bool HasProperties() const { return length > kVifEntryHeader; }
  std::string VifId() const { return FieldText(at, 48); }
  std::string PortId() const { return FieldText(at + 48, 48); }
  std::string SwitchId() const { return FieldText(at + 96, 64); }
  std::string ParentVifId() const { return FieldText(at + 160, 48); }
  uint8_t Type() const { return at[208]; }
  uint8_t SmartNic() const { return at[209]; }
  uint8_t Travant() const { return at[210]; }
  // Calls f(type, value, valueLength) for each property.
  template <class F>
  void ForEachProperty(F f) const {
    for (size_t p = kVifEntryHeader; p + kTlvHeaderSize <= length;) {
      const size_t len = GetBe16(at + p + 2);
      if (len < kTlvHeaderSize || p + len > length) return;
      f(GetBe16(at + p), at + p + kTlvHeaderSize, len - kTlvHeaderSize);
      p += len;
    }
  }
};

// The records of a VIF Update TLV that passes CheckVifTlv; none otherwise.
std::vector<VifRecord> VifRecords(const unsigned char* tlv, size_t tlvLen);
// The records of a VIF Update TLV that has passed CheckVifTlv (as part of CheckUpdateMsg).
std::vector<VifRecord> CheckedVifRecords(const unsigned char* tlv, size_t tlvLen);

// A VIF Update TLV: the operation byte, then whole records that tile it, each with properties
// that tile its property space; Status, MAC and Discovered-bindings values hold whole fields.
std::string CheckVifTlv(const unsigned char* tlv, size_t tlvLen);
// An Uplink Update TLV: the operation byte, then one or more whole 213-byte records.
std::string CheckUplinkTlv(const unsigned char* tlv, size_t tlvLen);
// An Update: header, flags byte, then TLVs that tile the message; data type 1 is checked as a
// VIF Update, any other as an Uplink Update.
std::string CheckUpdateMsg(const unsigned char* msg, size_t len);
// A Notification: TLVs that tile the message from byte 4; the known data types hold their
// whole fields.
std::string CheckNotificationMsg(const unsigned char* msg, size_t len);
// A VIF session control message: the TLV with its kind and session id.
std::string CheckSessionControlMsg(const unsigned char* msg, size_t len);

}  // namespace Havlo::kcp
