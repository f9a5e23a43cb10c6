#include "link/MessageLogText.h"

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::TextFormat;

// Field names that hold secrets, in any message.
constexpr std::array<std::string_view, 6> kSecretNames = {"pem_certificate", "private_key", "password",
                                                          "passphrase",      "secret",      "pre_shared_key"};

// Texts through the logger's escaping of outside texts (bounded like every other one).
class EscapedValue final : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string& value, TextFormat::BaseTextGenerator* generator) const override {
    generator->PrintLiteral("\"");
    generator->PrintString(LogText(value));
    generator->PrintLiteral("\"");
  }
  void PrintBytes(const std::string& value, TextFormat::BaseTextGenerator* generator) const override {
    PrintString(value, generator);
  }
};

class RedactedValue final : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string&, TextFormat::BaseTextGenerator* generator) const override {
    generator->PrintLiteral("\"<redacted>\"");
  }
  void PrintBytes(const std::string&, TextFormat::BaseTextGenerator* generator) const override {
    generator->PrintLiteral("\"<redacted>\"");
  }
};

void RegisterSecrets(TextFormat::Printer& printer, const Descriptor* type) {
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (IsSecretField(field)) printer.RegisterFieldValuePrinter(field, new RedactedValue());
  }
  for (int i = 0; i < type->nested_type_count(); ++i) RegisterSecrets(printer, type->nested_type(i));
}

// Takes the first `cap` bytes the printer writes and refuses the rest, which ends the print.
class CappedOutput final : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  CappedOutput(std::string* out, size_t cap) : out_(out), cap_(cap) {}
  bool Next(void** data, int* size) override {
    const size_t used = out_->size();
    if (used >= cap_) return false;
    const size_t grow = std::min(cap_ - used, std::max<size_t>(used, 256));
    out_->resize(used + grow);
    *data = out_->data() + used;
    *size = static_cast<int>(grow);
    return true;
  }
  void BackUp(int count) override { out_->resize(out_->size() - static_cast<size_t>(count)); }
  int64_t ByteCount() const override { return static_cast<int64_t>(out_->size()); }

 private:
  std::string* out_;
  const size_t cap_;
};

// One printer per message file, built on first use and read-only afterwards.
class LogPrinter {
 public:
  explicit LogPrinter(const FileDescriptor* file) {
    printer_.SetSingleLineMode(true);
    printer_.SetUseUtf8StringEscaping(false);
    printer_.SetDefaultFieldValuePrinter(new EscapedValue());
    for (int i = 0; i < file->message_type_count(); ++i) RegisterSecrets(printer_, file->message_type(i));
  }
  std::string Print(const google::protobuf::Message& message) const {
    std::string out;
    bool whole = false;
    {
      CappedOutput capped(&out, kMessageLogTextLimit + 2);
      whole = printer_.Print(message, &capped);
    }
    // Single-line mode leaves a space after the last field.
    if (whole && !out.empty() && out.back() == ' ') out.pop_back();
    BoundMessageLogText(out, message);
    return out;
  }

 private:
  TextFormat::Printer printer_;
};

}  // namespace

bool IsSecretField(const FieldDescriptor* field) {
  if (field == nullptr) return false;
  if (field->type() != FieldDescriptor::TYPE_STRING && field->type() != FieldDescriptor::TYPE_BYTES) return false;
  for (std::string_view name : kSecretNames) {
    if (field->name() == name) return true;
  }
  return false;
}

void BoundMessageLogText(std::string& text, const google::protobuf::Message& message) {
  if (text.size() <= kMessageLogTextLimit) return;
  // Every backslash of the text starts an escape sequence: two bytes, or four with octal digits.
  size_t at = 0;
  for (size_t next = 0; at < text.size(); at = next) {
    next = at + 1;
    if (text[at] == '\\') next = at + (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '7' ? 4 : 2);
    if (next > kMessageLogTextLimit) break;
  }
  text.resize(at);
  text += LogCutMark(message.ByteSizeLong());
}

std::string MessageLogText(const google::protobuf::Message& message) {
  const FileDescriptor* file = message.GetDescriptor()->file();
  // The database's messages are the ones logged; a message of another file gets a printer of
  // its own.
  static const FileDescriptor* const databaseFile = ostrad::xal::cairndb::OpMsg::descriptor()->file();
  static const LogPrinter databasePrinter(databaseFile);
  if (file == databaseFile) return databasePrinter.Print(message);
  return LogPrinter(file).Print(message);
}

}  // namespace Havlo
