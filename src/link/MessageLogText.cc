#include "link/MessageLogText.h"

#include <google/protobuf/text_format.h>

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
    printer_.PrintToString(message, &out);
    // Single-line mode leaves a space after the last field.
    if (!out.empty() && out.back() == ' ') out.pop_back();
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
