/*
 * Writes protobuf wire format by hand, so that requests can be serialised one at a time. Add
 * appends each as a tagged, length-prefixed field; Take then puts the head of the enclosing field
 * in front, because its length is known only once the last request is in.
 */
#include "platform/cairndb/ModifyBody.h"

#include <google/protobuf/wire_format_lite.h>

#include <cstdint>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/cairndb/Framing.h"

namespace xal::cairndb {

namespace {

namespace wire = ostrad::xal::cairndb::wire;
using google::protobuf::internal::WireFormatLite;

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
// 0x02.
void AppendVarint(uint64_t value, std::string& out) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(value | 0x80));
  out.push_back(static_cast<char>(value));
}

// The tag and length of a length-delimited field of bytes bytes.
void AppendFieldHead(int field, std::size_t bytes, std::string& out) {
  AppendVarint(WireFormatLite::MakeTag(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED), out);
  AppendVarint(bytes, out);
}

}  // namespace

void ModifyBody::Add(const ostrad::xal::cairndb::ModifyRequestMsg& request) {
  const std::size_t bytes = request.ByteSizeLong();
  AppendFieldHead(wire::ModifyRequest::kRequestsFieldNumber, bytes, requests_);
  AppendDeterministic(request, bytes, requests_);
  ++count_;
}

std::string ModifyBody::Take() {
  std::string out;
  out.reserve(requests_.size() + 16);
  AppendFieldHead(wire::Frame::kModifyFieldNumber, requests_.size(), out);
  out += requests_;
  // Swapping with a temporary gives the memory back, which clear() would usually keep.
  std::string().swap(requests_);
  count_ = 0;
  return out;
}

}  // namespace xal::cairndb
