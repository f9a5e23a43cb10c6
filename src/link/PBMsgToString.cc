/*
 * Turns a protobuf message into one bounded line of log text by walking its set fields through
 * reflection. The walk is a mutual recursion: Render goes over the fields of a message and
 * AppendValue prints one value, going back to Render for a nested message. Address messages leave
 * that path for the two formatters, which find their fields by name. A single Out buffer is shared
 * by all depths; the walk stops once it is past the limit, and PBMsgToString makes the exact cut
 * afterwards.
 */
#include "link/PBMsgToString.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "link/MessageLogText.h"
#include "runtime/AddressText.h"
#include "runtime/Logger.h"

namespace Havlo {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

std::string Indent(int indentStep, int depth) {
  const int n = indentStep * depth;
  // The test also covers a negative product, which the cast to size_t would turn into a huge
  // length.
  return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

bool IsIpType(const std::string& name) {
  return name == "ostrad.xal.IpAddressMsg" || name == "ostrad.xal.cairndb.IpAddressMsg" ||
         name == "ostrad.xal.cairndb.IpPrefixMsg";
}

bool IsMacType(const std::string& name) {
  return name == "ostrad.xal.MacAddressMsg" || name == "ostrad.xal.cairndb.MacAddressMsg";
}

// The text being built; once it is past the bound of a message's text the walk stops, and the
// caller cuts it there.
struct Out {
  std::string text;
  // Strictly greater, to match BoundMessageLogText, which leaves a text of exactly the limit
  // unmarked. Stopping at equality could drop fields without a cut mark.
  bool Full() const { return text.size() > kMessageLogTextLimit; }
};

// The format must fit T as passed through varargs, hence the callers' casts to long long and
// double. snprintf returns the length it wanted, so the append is clamped to the 31 characters the
// buffer can hold.
template <class T>
void AppendNumber(std::string& out, const char* format, T v) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, format, v);
  if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// Bytes in hexadecimal, at most as many as fill one outside text of a record.
void AppendBytes(std::string& out, const std::string& bytes) {
  // Each byte takes three characters, two digits and a space.
  constexpr size_t kMaxBytes = kLogTextLimit / 3;
  char hex[4];
  for (size_t i = 0; i < bytes.size() && i < kMaxBytes; ++i) {
    // Without the cast a negative char would be sign-extended: 0xfe would format as fffffffe and
    // be truncated to "fff".
    std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  if (bytes.size() > kMaxBytes) out.append(LogCutMark(bytes.size())).push_back(' ');
  out.push_back(' ');
}

void Render(const Message& msg, int indentStep, int depth, Out& out);

// One value of field f (element index for repeated fields, -1 for singular ones).
void AppendValue(Out& out, const Message& msg, const Reflection& r, const FieldDescriptor* f, int index,
                 int indentStep, int depth) {
  std::string& os = out.text;
  const bool rep = index >= 0;
  // Tests type() rather than cpp_type(), because a group shares the message cpp_type and is
  // handled separately below.
  if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
    const Message& sub = rep ? r.GetRepeatedMessage(msg, f, index) : r.GetMessage(msg, f);
    os += " { ";
    Render(sub, indentStep, depth + 1, out);
    os.append(Indent(indentStep, depth)).append("} ");
    return;
  }
  os += ": ";
  if (f->type() == FieldDescriptor::TYPE_GROUP) return;  // a group shows no value
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_DOUBLE:
      AppendNumber(os, "%g", rep ? r.GetRepeatedDouble(msg, f, index) : r.GetDouble(msg, f));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      AppendNumber(os, "%g", static_cast<double>(rep ? r.GetRepeatedFloat(msg, f, index) : r.GetFloat(msg, f)));
      break;
    case FieldDescriptor::CPPTYPE_INT32:
      AppendNumber(os, "%d", rep ? r.GetRepeatedInt32(msg, f, index) : r.GetInt32(msg, f));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      AppendNumber(os, "%lld", static_cast<long long>(rep ? r.GetRepeatedInt64(msg, f, index) : r.GetInt64(msg, f)));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      AppendNumber(os, "%u", rep ? r.GetRepeatedUInt32(msg, f, index) : r.GetUInt32(msg, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      AppendNumber(os, "%llu",
                   static_cast<unsigned long long>(rep ? r.GetRepeatedUInt64(msg, f, index) : r.GetUInt64(msg, f)));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      os += (rep ? r.GetRepeatedBool(msg, f, index) : r.GetBool(msg, f)) ? '1' : '0';
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      os += (rep ? r.GetRepeatedEnum(msg, f, index) : r.GetEnum(msg, f))->name();
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      // Checked before the value is read, and for bytes fields as well as strings, so a secret
      // never enters the buffer.
      if (IsSecretField(f)) {
        os += "<redacted> ";
        return;
      }
      // Reflection may return a reference into the message or fill scratch and return that, so
      // scratch has to live as long as s.
      std::string scratch;
      const std::string& s = rep ? r.GetRepeatedStringReference(msg, f, index, &scratch)
                                 : r.GetStringReference(msg, f, &scratch);
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        AppendBytes(os, s);
        // Returns past the common trailing space, since AppendBytes ends with its own.
        return;
      }
      // Texts come from outside: escaped and bounded, so they cannot break the record or imitate
      // its fields.
      AppendLogText(os, s);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
  os += ' ';
}

void Render(const Message& msg, int indentStep, int depth, Out& out) {
  const std::string& name = msg.GetDescriptor()->full_name();
  if (IsIpType(name)) {
    out.text += FormatIpAddressMsg(msg, name, indentStep, depth);
    return;
  }
  if (IsMacType(name)) {
    out.text += FormatMacAddressMsg(msg, name, indentStep, depth);
    return;
  }
  const Reflection& r = *msg.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // Lists only fields that are present and repeated fields that are not empty.
  r.ListFields(msg, &fields);
  const std::string indent = Indent(indentStep, depth);
  for (const FieldDescriptor* f : fields) {
    const int n = f->is_repeated() ? r.FieldSize(msg, f) : 1;
    for (int i = 0; i < n; ++i) {
      // Tested before every element, so a huge repeated field ends early too. The last value and
      // the closing braces of outer messages may still overshoot the limit.
      if (out.Full()) return;
      // Each element repeats the field name: ids holding 7 and 8 prints "ids: 7 ids: 8 ".
      out.text.append(indent).append(f->name());
      AppendValue(out, msg, r, f, f->is_repeated() ? i : -1, indentStep, depth);
    }
  }
}

const FieldDescriptor* SetField(const Message& msg, const char* name) {
  const FieldDescriptor* f = msg.GetDescriptor()->FindFieldByName(name);
  // The repeated test must come before HasField, which accepts singular fields only. Callers still
  // check the cpp_type, as a reflection getter of the wrong type is a fatal error.
  if (f == nullptr || f->is_repeated() || !msg.GetReflection()->HasField(msg, f)) return nullptr;
  return f;
}

}  // namespace

std::string Ipv6Text(const std::string& bytes) {
  // Only 16 bytes go to the address formatter; an empty string gives "invalid()".
  if (bytes.size() == 16) return Ipv6Text(bytes, Ipv6Form::kCompressed);
  // Not an address: show what the field holds, as much as fills one outside text.
  constexpr size_t kMaxBytes = kLogTextLimit / 2;
  std::string out = "invalid(";
  char hex[3];
  for (size_t i = 0; i < bytes.size() && i < kMaxBytes; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  if (bytes.size() > kMaxBytes) out += LogCutMark(bytes.size());
  return out + ")";
}

std::string PBMsgToString(const Message& msg, int indentStep, int depth) {
  Out out;
  Render(msg, indentStep, depth, out);
  BoundMessageLogText(out.text, msg);
  // A member is not moved implicitly on return, so std::move saves a copy.
  return std::move(out.text);
}

std::string FormatMacAddressMsg(const Message& msg, const std::string& /*fullName*/, int indentStep, int depth) {
  const FieldDescriptor* f = SetField(msg, "mac");
  // An unset field gives an empty text, which Render appends without effect.
  if (f == nullptr || f->cpp_type() != FieldDescriptor::CPPTYPE_UINT64) return {};
  const uint64_t v = msg.GetReflection()->GetUInt64(msg, f);
  return Indent(indentStep, depth) + "mac: " + MacText(v) + " ";
}

std::string FormatIpAddressMsg(const Message& msg, const std::string& fullName, int indentStep, int depth) {
  const Reflection& r = *msg.GetReflection();
  const std::string indent = Indent(indentStep, depth);
  std::ostringstream os;
  if (fullName == "ostrad.xal.cairndb.IpPrefixMsg") {
    const FieldDescriptor* f = SetField(msg, "prefix_length");
    if (f && f->cpp_type() == FieldDescriptor::CPPTYPE_UINT32) os << "prefix_length: " << r.GetUInt32(msg, f) << ' ';
  }
  if (const FieldDescriptor* f = SetField(msg, "ipv4"); f && f->cpp_type() == FieldDescriptor::CPPTYPE_UINT32) {
    const uint32_t v = r.GetUInt32(msg, f);
    // The first octet is the high byte: 0x0a010200 prints as 10.1.2.0.
    os << indent << "ipv4: " << (v >> 24) << '.' << (v >> 16 & 0xff) << '.' << (v >> 8 & 0xff) << '.' << (v & 0xff)
       << ' ';
  }
  if (const FieldDescriptor* f = SetField(msg, "ipv6"); f && f->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
    std::string scratch;
    os << indent << "ipv6: " << Ipv6Text(r.GetStringReference(msg, f, &scratch)) << ' ';
  }
  return os.str();
}

}  // namespace Havlo
