#include "tools/cairndb-ctl/ValueText.h"

#include <arpa/inet.h>
#include <google/protobuf/message.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Uuid.h"

namespace xal::cairndb::ctl {

namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;
using pb::FieldDescriptor;

namespace {

enum class Form { kNone, kMac, kUuid, kIpAddress, kIpPrefix };

Form FormOf(const pb::Descriptor* d) {
  if (d == db::MacAddressMsg::descriptor()) return Form::kMac;
  if (d == db::UuidMsg::descriptor()) return Form::kUuid;
  if (d == db::IpAddressMsg::descriptor()) return Form::kIpAddress;
  if (d == db::IpPrefixMsg::descriptor()) return Form::kIpPrefix;
  return Form::kNone;
}

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// A 48-bit MAC held in a plain integer field.
bool IsMacNumber(const FieldDescriptor* f) {
  const std::string& n = f->name();
  return f->cpp_type() == FieldDescriptor::CPPTYPE_UINT64 &&
         (n == "mac" || n == "macs" || EndsWith(n, "_mac") || EndsWith(n, "_macs"));
}

// The form a value of field f is read in.
Form FormOf(const FieldDescriptor* f) {
  if (f == nullptr) return Form::kNone;
  if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) return FormOf(f->message_type());
  return IsMacNumber(f) ? Form::kMac : Form::kNone;
}

constexpr uint64_t kMacMax = (uint64_t{1} << 48) - 1;

std::string MacText(uint64_t v) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(v >> 40 & 0xff),
                static_cast<unsigned>(v >> 32 & 0xff), static_cast<unsigned>(v >> 24 & 0xff),
                static_cast<unsigned>(v >> 16 & 0xff), static_cast<unsigned>(v >> 8 & 0xff),
                static_cast<unsigned>(v & 0xff));
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Six pairs of hexadecimal digits separated by ':'.
bool ParseMacText(const std::string& text, uint64_t* out) {
  if (text.size() != 17) return false;
  uint64_t v = 0;
  for (std::size_t i = 0; i < 17; i += 3) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0 || (i + 2 < 17 && text[i + 2] != ':')) return false;
    v = v << 8 | static_cast<uint64_t>(hi << 4 | lo);
  }
  *out = v;
  return true;
}

std::string Ipv4Text(uint32_t v) {
  const in_addr a{htonl(v)};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

std::string Ipv6Text(const std::string& bytes) {
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, bytes.data(), text, sizeof text) ? text : "";
}

// Decimal digits, or 0x and hexadecimal digits.
bool IsIntegerText(const std::string& v) {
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

// The readable text of a value message, when it reads back as the same message.
std::optional<std::string> ReadableText(const pb::Message& m) {
  const Form form = FormOf(m.GetDescriptor());
  if (form == Form::kNone || !m.GetReflection()->GetUnknownFields(m).empty()) return std::nullopt;
  switch (form) {
    case Form::kMac: {
      const auto* mac = dynamic_cast<const db::MacAddressMsg*>(&m);
      if (mac == nullptr || !mac->has_mac() || mac->mac() > kMacMax) return std::nullopt;
      return MacText(mac->mac());
    }
    case Form::kUuid: {
      const auto* id = dynamic_cast<const db::UuidMsg*>(&m);
      if (id == nullptr || !id->has_hi() || !id->has_lo()) return std::nullopt;
      return Havlo::UuidText(id->hi(), id->lo());
    }
    case Form::kIpAddress: {
      const auto* ip = dynamic_cast<const db::IpAddressMsg*>(&m);
      if (ip == nullptr || ip->has_ipv4() == ip->has_ipv6()) return std::nullopt;
      if (ip->has_ipv4()) return Ipv4Text(ip->ipv4());
      if (ip->ipv6().size() != 16) return std::nullopt;
      return Ipv6Text(ip->ipv6());
    }
    case Form::kIpPrefix: {
      const auto* p = dynamic_cast<const db::IpPrefixMsg*>(&m);
      if (p == nullptr || p->has_ipv4() == p->has_ipv6() || !p->has_prefix_length()) return std::nullopt;
      if (p->has_ipv4() && p->prefix_length() <= 32)
        return Ipv4Text(p->ipv4()) + "/" + std::to_string(p->prefix_length());
      if (p->has_ipv6() && p->ipv6().size() == 16 && p->prefix_length() <= 128) {
        return Ipv6Text(p->ipv6()) + "/" + std::to_string(p->prefix_length());
      }
      return std::nullopt;
    }
    case Form::kNone:
      break;
  }
  return std::nullopt;
}

// Every field: value messages in their readable form where they have one.
class ValuePrinter : public pb::TextFormat::FastFieldValuePrinter {
 public:
  void PrintMessageStart(const pb::Message& m, int index, int count, bool singleLine,
                         pb::TextFormat::BaseTextGenerator* out) const override {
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
    if (v <= kMacMax) {
      out->PrintString(MacText(v));
    } else {
      ValuePrinter::PrintUInt64(v, out);
    }
  }
};

void CollectMacNumbers(const pb::Descriptor* d, std::vector<const FieldDescriptor*>* out) {
  for (int i = 0; i < d->field_count(); ++i) {
    if (IsMacNumber(d->field(i))) out->push_back(d->field(i));
  }
  for (int i = 0; i < d->nested_type_count(); ++i) CollectMacNumbers(d->nested_type(i), out);
}

// Reads text format closely enough to know the field each value belongs to, and writes the
// text again with readable values in their protobuf form.
class Rewriter {
 public:
  Rewriter(const std::string& text, int firstLine) : text_(text), line_(firstLine) {}

  bool Run(const pb::Descriptor* type, std::string* out, std::string* error) {
    std::vector<const pb::Descriptor*> scopes{type};
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '{' || c == '<') {
        scopes.push_back(nullptr);  // a block that follows no field name: protobuf reports it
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
    if (!Convert(f, form, value, &replaced)) {
      static const char* const kWhat[] = {"", "a MAC address", "a UUID", "an IP address", "an IP prefix"};
      error_ = "line " + std::to_string(line_) + " column " + std::to_string(col_ + 1) + ": '" + value + "' is not " +
               kWhat[static_cast<int>(form)] + " (field " + f->name() + ")";
      return false;
    }
    out_ += replaced;
    col_ += static_cast<int>(value.size());
    return true;
  }

  static bool Convert(const FieldDescriptor* f, Form form, const std::string& v, std::string* out) {
    std::optional<uint32_t> v4;
    std::optional<std::string> v6;
    auto address = [&](const std::string& a) {
      if (!ParseIpText(a, &v4, &v6)) return false;
      *out = v4 ? "ipv4: " + std::to_string(*v4) : "ipv6: \"" + OctalEscaped(*v6) + "\"";
      return true;
    };
    uint64_t n = 0;
    switch (form) {
      case Form::kMac:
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
    char e[5];
    for (unsigned char c : bytes) {
      std::snprintf(e, sizeof e, "\\%03o", c);
      out += e;
    }
    return out;
  }

  void Copy(std::size_t n) {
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
    const char quote = text_[pos_];
    Copy(1);
    while (pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\n') Copy(text_[pos_] == '\\' ? 2 : 1);
    Copy(1);
  }

  // An extension name or a list: copied as it is, strings included.
  void CopyBracketed() {
    Copy(1);
    while (pos_ < text_.size() && text_[pos_] != ']') {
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

const pb::TextFormat::Printer& ReadablePrinter() {
  static const pb::TextFormat::Printer* printer = [] {
    auto* p = new pb::TextFormat::Printer;
    p->SetSingleLineMode(true);
    p->SetDefaultFieldValuePrinter(new ValuePrinter);
    std::vector<const FieldDescriptor*> macs;
    const pb::FileDescriptor* file = db::UuidMsg::descriptor()->file();
    for (int i = 0; i < file->message_type_count(); ++i) CollectMacNumbers(file->message_type(i), &macs);
    for (const FieldDescriptor* f : macs) {
      auto* mp = new MacNumberPrinter;
      if (!p->RegisterFieldValuePrinter(f, mp)) delete mp;
    }
    return p;
  }();
  return *printer;
}

bool ToProtobufText(const std::string& text, const pb::Descriptor* type, int firstLine, std::string* out,
                    std::string* error) {
  return Rewriter(text, firstLine).Run(type, out, error);
}

}  // namespace xal::cairndb::ctl
