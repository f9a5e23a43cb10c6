/*
 * Converts MACs, UUIDs, IP addresses and prefixes between their readable spellings and protobuf
 * text format, in both directions. For reading, ToProtobufText runs a Rewriter that follows the
 * message type of each block, finds the field a value belongs to and replaces readable values; the
 * result still has to go through protobuf's parser, which reports the other errors. Printing has
 * two paths that must give the same line: AppendFields walks a message by reflection with plans
 * cached per thread, and ReadablePrinter sets up protobuf's own printer for what the first path
 * declines. Both ask AppendReadable whether a value message has a readable form, and it refuses
 * one whose text would lose something.
 */
#include "tools/cairndb-ctl/ValueText.h"

#include <arpa/inet.h>
#include <google/protobuf/message.h>

#include <google/protobuf/stubs/strutil.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostrad/xal.pb.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/AddressText.h"
#include "runtime/Uuid.h"

namespace xal::cairndb::ctl {

namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;
using pb::FieldDescriptor;

namespace {

// The values index kWhat in Rewriter::Field, so the order of the two must match. A new form also
// needs its case in AppendReadableOf and in Convert.
enum class Form { kNone, kMac, kUuid, kIpAddress, kIpPrefix };

// The value messages' descriptors, asked of the generated code once (each ask costs a
// once-check): the database's and the same messages of the platform's common package (the
// agent link's messages carry those).
template <class Mac, class Uuid, class Ip, class Prefix>
struct ValueTypes {
  // Types are recognised by comparing descriptor pointers, which works because a generated message
  // type has a single descriptor in the process. A descriptor of the same name built in another
  // pool would not match.
  const pb::Descriptor* mac = Mac::descriptor();
  const pb::Descriptor* uuid = Uuid::descriptor();
  const pb::Descriptor* ip = Ip::descriptor();
  const pb::Descriptor* prefix = Prefix::descriptor();

  Form FormOf(const pb::Descriptor* d) const {
    if (d == mac) return Form::kMac;
    if (d == uuid) return Form::kUuid;
    if (d == ip) return Form::kIpAddress;
    if (d == prefix) return Form::kIpPrefix;
    return Form::kNone;
  }
};
using DatabaseValues = ValueTypes<db::MacAddressMsg, db::UuidMsg, db::IpAddressMsg, db::IpPrefixMsg>;
using CommonValues = ValueTypes<ostrad::xal::MacAddressMsg, ostrad::xal::UuidMsg, ostrad::xal::IpAddressMsg,
                                ostrad::xal::IpPrefixMsg>;

Form FormOf(const pb::Descriptor* d) {
  static const DatabaseValues database;
  static const CommonValues common;
  const Form form = database.FormOf(d);
  return form != Form::kNone ? form : common.FormOf(d);
}

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  // The size test comes first because the subtraction would wrap for a string shorter than its
  // tail.
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// A 48-bit MAC held in a plain integer field.
bool IsMacNumber(const FieldDescriptor* f) {
  // Such fields have no type of their own, so the name decides: "peer_mac" and "macs" match,
  // "macro" does not. A field whose type is a MAC message is not uint64 and is recognised by its
  // descriptor instead.
  const std::string& n = f->name();
  return f->cpp_type() == FieldDescriptor::CPPTYPE_UINT64 &&
         (n == "mac" || n == "macs" || EndsWith(n, "_mac") || EndsWith(n, "_macs"));
}

// The form a value of field f is read in.
Form FormOf(const FieldDescriptor* f) {
  // f is null for a name that the current message does not have. Its value then passes through
  // unchanged, and protobuf reports the unknown name.
  if (f == nullptr) return Form::kNone;
  if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) return FormOf(f->message_type());
  return IsMacNumber(f) ? Form::kMac : Form::kNone;
}

// The largest value that six pairs of digits can show, ff:ff:ff:ff:ff:ff. Larger numbers are
// printed as plain numbers.
constexpr uint64_t kMacMax = (uint64_t{1} << 48) - 1;

void AppendMacText(uint64_t v, std::string* out) { out->append(Havlo::MacText(v)); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Six pairs of hexadecimal digits separated by ':'.
bool ParseMacText(const std::string& text, uint64_t* out) {
  // Six pairs and five colons make 17 characters; the check keeps every index below in range.
  if (text.size() != 17) return false;
  uint64_t v = 0;
  for (std::size_t i = 0; i < 17; i += 3) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    // i takes the values 0, 3, ... 15. The last pair has no colon after it, hence the test of i +
    // 2. Digits are checked before they are combined, as HexDigit gives -1 for anything else.
    if (hi < 0 || lo < 0 || (i + 2 < 17 && text[i + 2] != ':')) return false;
    // The first pair ends up in the highest byte: "00:00:00:00:01:0a" gives 1, then 1 << 8 | 10 =
    // 266.
    v = v << 8 | static_cast<uint64_t>(hi << 4 | lo);
  }
  *out = v;
  return true;
}

void AppendIpv4Text(uint32_t v, std::string* out) { out->append(Havlo::Ipv4Text(v)); }

std::string Ipv6Text(const std::string& bytes) { return Havlo::Ipv6Text(bytes, Havlo::Ipv6Form::kCompressed); }

// Decimal digits, or 0x and hexadecimal digits.
bool IsIntegerText(const std::string& v) {
  // At least one digit must follow the 0x. A bare "0x" is tested as decimal and fails at the 'x';
  // signs are refused too.
  const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
  return !v.empty() &&
         v.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", hex ? 2 : 0) == std::string::npos;
}

// An IPv4 or IPv6 address; exactly one of the outputs is set.
bool ParseIpText(const std::string& text, std::optional<uint32_t>* v4, std::optional<std::string>* v6) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
    *v4 = ntohl(a.s_addr);
    return true;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    *v6 = std::string(reinterpret_cast<const char*>(&a6), sizeof a6);
    return true;
  }
  return false;
}

// Appends the readable text of a value message of the given form (the form of its type), one of
// the messages of a family, when it reads back as the same message; false (out as it was)
// otherwise.
template <class Mac, class Uuid, class Ip, class Prefix>
bool AppendReadableOf(const pb::Message& m, Form form, std::string* out) {
  switch (form) {
    case Form::kMac: {
      // A form does not tell which family the message is from; the cast does. A null result makes
      // AppendReadable go on to the other family.
      const auto* mac = dynamic_cast<const Mac*>(&m);
      if (mac == nullptr || !mac->has_mac() || mac->mac() > kMacMax) return false;
      AppendMacText(mac->mac(), out);
      return true;
    }
    case Form::kUuid: {
      const auto* id = dynamic_cast<const Uuid*>(&m);
      // With one half unset, the text would read back with both set, which is a different message.
      if (id == nullptr || !id->has_hi() || !id->has_lo()) return false;
      out->append(Havlo::UuidText(id->hi(), id->lo()));  // NOLINT: one text, no copy to spare
      return true;
    }
    case Form::kIpAddress: {
      const auto* ip = dynamic_cast<const Ip*>(&m);
      // Equal flags mean that neither or both addresses are set, and one address text can express
      // neither case.
      if (ip == nullptr || ip->has_ipv4() == ip->has_ipv6()) return false;
      if (ip->has_ipv4()) {
        AppendIpv4Text(ip->ipv4(), out);
        return true;
      }
      if (ip->ipv6().size() != 16) return false;
      out->append(Ipv6Text(ip->ipv6()));
      return true;
    }
    case Form::kIpPrefix: {
      const auto* p = dynamic_cast<const Prefix*>(&m);
      // The rules mirror what Convert accepts: exactly one address, and a length that is present
      // and at most 32 or 128. An IPv4 prefix of length 33 is therefore printed field by field.
      if (p == nullptr || p->has_ipv4() == p->has_ipv6() || !p->has_prefix_length()) return false;
      if (p->has_ipv4() && p->prefix_length() <= 32) {
        AppendIpv4Text(p->ipv4(), out);
        out->append("/").append(std::to_string(p->prefix_length()));
        return true;
      }
      if (p->has_ipv6() && p->ipv6().size() == 16 && p->prefix_length() <= 128) {
        out->append(Ipv6Text(p->ipv6())).append("/").append(std::to_string(p->prefix_length()));
        return true;
      }
      return false;
    }
    case Form::kNone:
      break;
  }
  return false;
}

bool AppendReadable(const pb::Message& m, Form form, std::string* out) {
  // The short text has no place for unknown fields, so a message with them is printed in full.
  if (form == Form::kNone || !m.GetReflection()->GetUnknownFields(m).empty()) return false;
  // Each case makes its checks before it appends, so a failed first family leaves out untouched
  // for the second.
  return AppendReadableOf<db::MacAddressMsg, db::UuidMsg, db::IpAddressMsg, db::IpPrefixMsg>(m, form, out) ||
         AppendReadableOf<ostrad::xal::MacAddressMsg, ostrad::xal::UuidMsg, ostrad::xal::IpAddressMsg,
                          ostrad::xal::IpPrefixMsg>(m, form, out);
}

// The readable text of a value message, when it reads back as the same message.
std::optional<std::string> ReadableText(const pb::Message& m) {
  std::string text;
  if (!AppendReadable(m, FormOf(m.GetDescriptor()), &text)) return std::nullopt;
  return text;
}

// Every field: value messages in their readable form where they have one.
class ValuePrinter : public pb::TextFormat::FastFieldValuePrinter {
 public:
  void PrintMessageStart(const pb::Message& m, int index, int count, bool singleLine,
                         pb::TextFormat::BaseTextGenerator* out) const override {
    // Protobuf calls start, content and end separately for a submessage. Each asks ReadableText
    // about the same message and so gets the same answer; if they differed, the braces would not
    // pair up.
    if (ReadableText(m)) {
      out->PrintLiteral(": ");
    } else {
      FastFieldValuePrinter::PrintMessageStart(m, index, count, singleLine, out);
    }
  }
  bool PrintMessageContent(const pb::Message& m, int, int, bool,
                           pb::TextFormat::BaseTextGenerator* out) const override {
    const auto text = ReadableText(m);
    if (text) out->PrintString(*text);
    // True tells protobuf's printer that the content is done, so it does not print the message's
    // fields as well.
    return text.has_value();
  }
  void PrintMessageEnd(const pb::Message& m, int index, int count, bool singleLine,
                       pb::TextFormat::BaseTextGenerator* out) const override {
    if (ReadableText(m)) {
      out->PrintLiteral(" ");
    } else {
      FastFieldValuePrinter::PrintMessageEnd(m, index, count, singleLine, out);
    }
  }
};

// A uint64 field that holds a MAC.
class MacNumberPrinter : public ValuePrinter {
 public:
  void PrintUInt64(uint64_t v, pb::TextFormat::BaseTextGenerator* out) const override {
    // Either output can be read back, since Convert takes plain integers as well as MAC text for
    // these fields.
    if (v <= kMacMax) {
      out->PrintString(Havlo::MacText(v));
    } else {
      ValuePrinter::PrintUInt64(v, out);
    }
  }
};

void CollectMacNumbers(const pb::Descriptor* d, std::vector<const FieldDescriptor*>* out) {
  for (int i = 0; i < d->field_count(); ++i) {
    if (IsMacNumber(d->field(i))) out->push_back(d->field(i));
  }
  // Fields belong to the message that declares them, so messages declared inside others have to be
  // visited as well.
  for (int i = 0; i < d->nested_type_count(); ++i) CollectMacNumbers(d->nested_type(i), out);
}

// Reads text format closely enough to know the field each value belongs to, and writes the
// text again with readable values in their protobuf form.
class Rewriter {
 public:
  Rewriter(const std::string& text, int firstLine) : text_(text), line_(firstLine) {}

  bool Run(const pb::Descriptor* type, std::string* out, std::string* error) {
    // A stack with the message type of each open block. In "id { lo: 1 }" the brace pushes the
    // type of id, "lo" is looked up there, and the closing brace pops it. Null stands for a block
    // of unknown type, in which no name is found and values are copied unchanged.
    std::vector<const pb::Descriptor*> scopes{type};
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '{' || c == '<') {
        scopes.push_back(nullptr);  // a block that follows no field name: protobuf reports it
        // The outermost type is never popped. A surplus closing brace falls through to the plain
        // copy at the end, and protobuf reports it.
        Copy(1);
      } else if ((c == '}' || c == '>') && scopes.size() > 1) {
        scopes.pop_back();
        Copy(1);
      } else if (c == '"' || c == '\'') {
        CopyQuoted();
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') Copy(1);
      } else if (c == '[') {
        CopyBracketed();
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        const std::size_t b = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
          ++pos_;
        }
        const std::string name = text_.substr(b, pos_ - b);
        // Written without Copy, so the column is moved on by hand; a name holds no newline, so the
        // line stays the same.
        out_ += name;
        col_ += static_cast<int>(name.size());
        const pb::Descriptor* scope = scopes.back();
        const FieldDescriptor* f = scope != nullptr ? scope->FindFieldByName(name) : nullptr;
        if (!Field(f, &scopes)) {
          *error = error_;
          return false;
        }
      } else {
        Copy(1);
      }
    }
    *out = std::move(out_);
    return true;
  }

 private:
  // After the name of field f: its separator and value (a value in readable form rewritten), or
  // the opening of its block.
  bool Field(const FieldDescriptor* f, std::vector<const pb::Descriptor*>* scopes) {
    // The colon is optional before a block: "id { ... }" and "id: { ... }" both reach the brace
    // test below.
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == ':') {
      Copy(1);
      SkipBlanks();
    }
    if (pos_ >= text_.size()) return true;
    const char c = text_[pos_];
    if (c == '{' || c == '<') {
      scopes->push_back(f != nullptr && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? f->message_type()
                                                                                          : nullptr);
      Copy(1);
      return true;
    }
    // Values in quotes or in a [ ] list are thus not converted to or from a readable form.
    if (c == '"' || c == '\'' || c == '[') return true;  // strings and lists: the main loop copies them
    // A scalar value, taken whole so that a value such as an enum name is not read as a field name.
    const std::size_t b = pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
           std::string("{}<>,;#\"'[]").find(text_[pos_]) == std::string::npos) {
      ++pos_;
    }
    const std::string value = text_.substr(b, pos_ - b);
    const Form form = FormOf(f);
    if (form == Form::kNone) {
      out_ += value;
      col_ += static_cast<int>(value.size());
      return true;
    }
    std::string replaced;
    // On failure line_ and col_ have not moved past the value yet, so the message points at its
    // first character.
    if (!Convert(f, form, value, &replaced)) {
      static const char* const kWhat[] = {"", "a MAC address", "a UUID", "an IP address", "an IP prefix"};
      error_ = "line " + std::to_string(line_) + " column " + std::to_string(col_ + 1) + ": '" + value + "' is not " +
               kWhat[static_cast<int>(form)] + " (field " + f->name() + ")";
      return false;
    }
    out_ += replaced;
    // Advances by the length of the value as it was written, not of its replacement, so later
    // columns refer to the user's text.
    col_ += static_cast<int>(value.size());
    return true;
  }

  static bool Convert(const FieldDescriptor* f, Form form, const std::string& v, std::string* out) {
    std::optional<uint32_t> v4;
    std::optional<std::string> v6;
    // Leaves the bare address field in *out for the callers to put in braces, and sets either v4
    // or v6, from which the prefix case takes its maximum length.
    auto address = [&](const std::string& a) {
      if (!ParseIpText(a, &v4, &v6)) return false;
      *out = v4 ? "ipv4: " + std::to_string(*v4) : "ipv6: \"" + OctalEscaped(*v6) + "\"";
      return true;
    };
    uint64_t n = 0;
    switch (form) {
      case Form::kMac:
        // A MAC sits either in a uint64 field, which gets a bare number, or in a message field,
        // which gets a block: "00:00:00:00:01:0a" becomes 266 or { mac: 266 }.
        if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
          if (IsIntegerText(v)) {
            *out = v;  // a number stays as written
            return true;
          }
          if (!ParseMacText(v, &n)) return false;
          *out = std::to_string(n);
          return true;
        }
        if (!ParseMacText(v, &n)) return false;
        *out = "{ mac: " + std::to_string(n) + " }";
        return true;
      case Form::kUuid: {
        uint64_t hi = 0;
        uint64_t lo = 0;
        if (!Havlo::ParseUuidText(v, hi, lo)) return false;
        *out = "{ hi: " + std::to_string(hi) + " lo: " + std::to_string(lo) + " }";
        return true;
      }
      case Form::kIpAddress:
        if (!address(v)) return false;
        *out = "{ " + *out + " }";
        return true;
      case Form::kIpPrefix: {
        const std::size_t slash = v.find('/');
        if (slash == std::string::npos || !address(v.substr(0, slash))) return false;
        const std::string len = v.substr(slash + 1);
        const unsigned max = v4 ? 32 : 128;
        if (len.empty() || len.size() > 3 || len.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(len) > max) {
          return false;
        }
        *out = "{ " + *out + " prefix_length: " + len + " }";
        return true;
      }
      case Form::kNone:
        break;
    }
    return false;
  }

  static std::string OctalEscaped(const std::string& bytes) {
    std::string out;
    // Room for a backslash, three octal digits and the terminating zero. The digits are padded to
    // three so that a following character cannot be read as part of the escape; byte 255 becomes
    // \377.
    char e[5];
    for (unsigned char c : bytes) {
      std::snprintf(e, sizeof e, "\\%03o", c);
      out += e;
    }
    return out;
  }

  void Copy(std::size_t n) {
    // Stops at the end of the text, so copying two characters for an escape is fine even when the
    // backslash is the last one.
    for (; n > 0 && pos_ < text_.size(); --n) {
      const char c = text_[pos_++];
      out_ += c;
      if (c == '\n') {
        ++line_;
        col_ = 0;
      } else {
        ++col_;
      }
    }
  }

  // Blanks and comments are copied rather than dropped. The output therefore keeps the line breaks
  // of the input, and the line numbers that protobuf reports for it still fit the user's text.
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') Copy(1);
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        Copy(1);
      } else {
        return;
      }
    }
  }

  void CopyQuoted() {
    // A newline ends the copying as well, since a text format string does not span lines. The last
    // Copy takes the closing quote or that newline, and protobuf reports an unterminated string.
    const char quote = text_[pos_];
    Copy(1);
    while (pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\n') Copy(text_[pos_] == '\\' ? 2 : 1);
    Copy(1);
  }

  // An extension name or a list: copied as it is, strings included.
  void CopyBracketed() {
    Copy(1);
    while (pos_ < text_.size() && text_[pos_] != ']') {
      // Strings are copied as a unit so that a ']' inside one does not end the list.
      if (text_[pos_] == '"' || text_[pos_] == '\'') {
        CopyQuoted();
      } else {
        Copy(1);
      }
    }
    Copy(1);
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  int line_;
  int col_ = 0;
  std::string out_;
  std::string error_;
};

}  // namespace

namespace {

// The uint64 fields that hold a MAC: those ReadablePrinter prints as one.
const std::unordered_set<const FieldDescriptor*>& MacNumberFields() {
  static const std::unordered_set<const FieldDescriptor*>* fields = [] {
    // The same walk as in ReadablePrinter, over the file that declares UuidMsg. The two must stay
    // alike, or the direct path and the printer would show the same field differently.
    std::vector<const FieldDescriptor*> macs;
    const pb::FileDescriptor* file = db::UuidMsg::descriptor()->file();
    for (int i = 0; i < file->message_type_count(); ++i) CollectMacNumbers(file->message_type(i), &macs);
    return new std::unordered_set<const FieldDescriptor*>(macs.begin(), macs.end());
  }();
  return *fields;
}

template <class T>
void AppendNumber(T v, std::string* out) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars does not run out of
  // room and its error code is not looked at.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  out->append(text, static_cast<size_t>(end - text));
}

// What the line needs of each field of one message type, by the field's index: its name and
// how its values are written.
struct FieldPlan {
  std::string name;
  FieldDescriptor::CppType cpp = FieldDescriptor::CPPTYPE_INT32;
  Form form = Form::kNone;  // of a message field's type, or kMac for a MAC number
  bool printerOnly = false;  // extensions, groups, maps and floating point are the printer's
};
using TypePlan = std::vector<FieldPlan>;

const TypePlan& PlanOf(const pb::Descriptor* d) {
  // One cache per thread needs no lock. The returned reference stays valid while nested messages
  // add plans, because an unordered_map does not move its elements when it grows.
  thread_local std::unordered_map<const pb::Descriptor*, TypePlan> plans;
  auto [it, made] = plans.try_emplace(d);
  if (!made) return it->second;
  TypePlan& plan = it->second;
  plan.resize(static_cast<size_t>(d->field_count()));
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    FieldPlan& p = plan[static_cast<size_t>(i)];
    p.name = f->name();
    p.cpp = f->cpp_type();
    p.printerOnly = f->type() == FieldDescriptor::TYPE_GROUP || f->is_map() ||
                    p.cpp == FieldDescriptor::CPPTYPE_FLOAT || p.cpp == FieldDescriptor::CPPTYPE_DOUBLE;
    if (p.cpp == FieldDescriptor::CPPTYPE_MESSAGE) p.form = FormOf(f->message_type());
    // Asks the collected set and not IsMacNumber: a field with a matching name from another file
    // is printed as a number by ReadablePrinter, and the plan has to follow that.
    if (p.cpp == FieldDescriptor::CPPTYPE_UINT64 && MacNumberFields().count(f) != 0) p.form = Form::kMac;
  }
  return plan;
}

// The fields of m as ReadablePrinter prints them in one line (each followed by a blank); false
// at what it leaves to the printer. depth: of m, for its scratch list.
bool AppendFields(const pb::Message& m, std::string* out, size_t depth = 0) {
  const pb::Reflection* r = m.GetReflection();
  if (!r->GetUnknownFields(m).empty()) return false;
  // One list per nesting depth, kept for the next message, so that a nested call does not
  // overwrite the list its caller is still going through.
  thread_local std::vector<std::vector<const FieldDescriptor*>> lists;
  if (lists.size() <= depth) lists.resize(depth + 1);
  std::vector<const FieldDescriptor*>& fields = lists[depth];
  fields.clear();
  // Lists just the fields that are set, in order of field number, which is also the order in which
  // the line shows them.
  r->ListFields(m, &fields);
  if (fields.empty()) return true;
  const TypePlan& plan = PlanOf(m.GetDescriptor());
  std::string scratch;
  // A nested call may grow lists and move the inner vectors. The loop survives this because its
  // iterators point into the vector's heap buffer, which a move keeps; the name fields must not be
  // used again once a nested call has been made.
  for (const FieldDescriptor* f : fields) {
    // An extension's index does not refer to this message's own fields, so it must be turned away
    // before the plan is indexed.
    if (f->is_extension()) return false;
    const FieldPlan& p = plan[static_cast<size_t>(f->index())];
    if (p.printerOnly) return false;
    const bool repeated = f->is_repeated();
    const int n = repeated ? r->FieldSize(m, f) : 1;
    for (int i = 0; i < n; ++i) {
      out->append(p.name);
      if (p.cpp == FieldDescriptor::CPPTYPE_MESSAGE) {
        const pb::Message& sub = repeated ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f);
        out->append(": ");
        if (AppendReadable(sub, p.form, out)) {
          out->push_back(' ');
          continue;
        }
        // Takes back the ": " written on the assumption of a readable value. AppendReadable left
        // out as it was, so exactly those two characters go, and the field becomes a block such as
        // "vtep_label { label: 7 } ".
        out->resize(out->size() - 2);
        out->append(" { ");
        if (!AppendFields(sub, out, depth + 1)) return false;
        out->append("} ");
        continue;
      }
      out->append(": ");
      switch (p.cpp) {
        case FieldDescriptor::CPPTYPE_INT32:
          AppendNumber(repeated ? r->GetRepeatedInt32(m, f, i) : r->GetInt32(m, f), out);
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          AppendNumber(repeated ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f), out);
          break;
        case FieldDescriptor::CPPTYPE_UINT32:
          AppendNumber(repeated ? r->GetRepeatedUInt32(m, f, i) : r->GetUInt32(m, f), out);
          break;
        case FieldDescriptor::CPPTYPE_UINT64: {
          const uint64_t v = repeated ? r->GetRepeatedUInt64(m, f, i) : r->GetUInt64(m, f);
          if (p.form == Form::kMac && v <= kMacMax) {
            AppendMacText(v, out);
          } else {
            AppendNumber(v, out);
          }
          break;
        }
        case FieldDescriptor::CPPTYPE_BOOL:
          out->append((repeated ? r->GetRepeatedBool(m, f, i) : r->GetBool(m, f)) ? "true" : "false");
          break;
        case FieldDescriptor::CPPTYPE_ENUM: {
          // Read as a number, because a stored value may have no name in the enum; it is then
          // printed as that number.
          const int v = repeated ? r->GetRepeatedEnumValue(m, f, i) : r->GetEnumValue(m, f);
          const pb::EnumValueDescriptor* e = f->enum_type()->FindValueByNumber(v);
          if (e != nullptr) {
            out->append(e->name());
          } else {
            AppendNumber(v, out);
          }
          break;
        }
        case FieldDescriptor::CPPTYPE_STRING: {
          // The reference may point into scratch, so it holds only until the next string is
          // fetched. Bytes fields come here too, and escaping keeps their unprintable bytes and
          // quotes readable by the parser.
          const std::string& v =
              repeated ? r->GetRepeatedStringReference(m, f, i, &scratch) : r->GetStringReference(m, f, &scratch);
          out->push_back('"');
          pb::CEscapeAndAppend(v, out);
          out->push_back('"');
          break;
        }
        default:
          return false;
      }
      out->push_back(' ');
    }
  }
  return true;
}

}  // namespace

bool AppendReadableLine(const pb::Message& msg, std::string* out) {
  const size_t size = out->size();
  if (AppendFields(msg, out)) return true;
  // AppendFields may have written part of the line before it gave up; cutting back lets the caller
  // print the message from the start.
  out->resize(size);
  return false;
}

const pb::TextFormat::Printer& ReadablePrinter() {
  // Built once and never deleted, so it can still be used while other statics are being destroyed.
  static const pb::TextFormat::Printer* printer = [] {
    auto* p = new pb::TextFormat::Printer;
    p->SetSingleLineMode(true);
    p->SetDefaultFieldValuePrinter(new ValuePrinter);
    std::vector<const FieldDescriptor*> macs;
    const pb::FileDescriptor* file = db::UuidMsg::descriptor()->file();
    for (int i = 0; i < file->message_type_count(); ++i) CollectMacNumbers(file->message_type(i), &macs);
    for (const FieldDescriptor* f : macs) {
      auto* mp = new MacNumberPrinter;
      // The printer takes ownership of a value printer only when the registration succeeds, so a
      // refused one has to be deleted here.
      if (!p->RegisterFieldValuePrinter(f, mp)) delete mp;
    }
    return p;
  }();
  return *printer;
}

bool ToProtobufText(const std::string& text, const pb::Descriptor* type, int firstLine, std::string* out,
                    std::string* error) {
  // Run fills out on success only and error on failure only. The Rewriter refers to text just for
  // the length of this call.
  return Rewriter(text, firstLine).Run(type, out, error);
}

}  // namespace xal::cairndb::ctl
