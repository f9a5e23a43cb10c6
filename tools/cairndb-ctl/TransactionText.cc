/*
 * Turns statement text into modify requests and prints objects and monitor updates back as
 * one-line statements. For reading, ParseTransactions pulls words and brace blocks from a Reader
 * that counts lines; each block passes through ToProtobufText, which resolves readable values, and
 * then through protobuf's text parser. Requests gather in one open transaction until COMMIT or the
 * end of the text closes it. Printing goes through AppendOneLine, which tries the direct
 * AppendReadableLine and falls back on ReadablePrinter. AppendUpdate keeps scratch messages per
 * thread, so updates can be printed on several threads without a lock.
 */
#include "tools/cairndb-ctl/TransactionText.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <cctype>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "platform/cairndb/ObjectRegistry.h"
#include "platform/cairndb/Requests.h"
#include "tools/cairndb-ctl/ValueText.h"

namespace xal::cairndb::ctl {

namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;

namespace {

// Keeps the first error, its line counted from the block's first line.
class Errors : public pb::io::ErrorCollector {
 public:
  explicit Errors(int firstLine) : firstLine_(firstLine) {}
  void AddError(int line, pb::io::ColumnNumber column, const std::string& message) override {
    if (first.empty()) {
      first = "line " + std::to_string(firstLine_ + line) + " column " + std::to_string(column + 1) + ": " + message;
    }
  }
  std::string first;

 private:
  int firstLine_;
};

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  // Skips blanks and comments; false at the end.
  bool More() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // The comment is skipped up to its newline but not past it, so that the branch below counts
      // the line.
      if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (c == '\n') ++line_;
        ++pos_;
      } else {
        return true;
      }
    }
    return false;
  }
  int Line() const { return line_; }

  // Blanks before the word may include newlines, so an argument can stand on the line after its
  // statement. A '{' ends the word, which lets "VIF_STATE{" split properly; the word is empty at
  // the end of the text or directly before a '{'.
  std::string Word() {
    More();
    const std::size_t b = pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '{') ++pos_;
    return text_.substr(b, pos_ - b);
  }

  // The text between a balanced pair of braces; false when there is none or it is not closed.
  bool Block(std::string* inner, int* firstLine) {
    More();
    // firstLine becomes the line of the opening brace, which is where the inner text begins, so
    // errors inside the block can be counted from it.
    if (pos_ >= text_.size() || text_[pos_] != '{') return false;
    *firstLine = line_;
    int depth = 0;
    char quote = 0;
    const std::size_t b = pos_ + 1;
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c == '\n') ++line_;
      // Braces inside a quoted string do not count towards the depth, and a backslash skips the
      // next character so that an escaped quote does not end the string.
      if (quote != 0) {
        if (c == '\\') {
          ++pos_;
        } else if (c == quote) {
          quote = 0;
        }
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '{') {
        // For "{ a { b } }" the depth runs 1, 2, 1, 0, and inner becomes " a { b } ", without the
        // outer braces.
        ++depth;
      } else if (c == '}' && --depth == 0) {
        *inner = text_.substr(b, pos_ - b);
        ++pos_;
        return true;
      }
    }
    return false;
  }

 private:
  // Held by reference: the text must outlive the Reader.
  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

bool ParseNumber(const std::string& word, uint64_t max, uint64_t* out) {
  // The largest uint64_t has 20 digits, so a longer word is refused at once.
  if (word.empty() || word.size() > 20) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With max 65535 and "65536", v is 6553 at the last
    // digit and (65535 - 6) / 10 is 6552, so the word is refused. max must be at least 9 or the
    // subtraction would wrap.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

std::string Braced(const std::string& text) { return text.empty() ? "{ }" : "{ " + text + " }"; }

// Appends msg's line in braces, as Braced(OneLine(msg)).
void AppendBraced(const pb::Message& msg, std::string* out) {
  out->append("{ ");
  // An unchanged size after the call means that the message printed nothing, and the blank already
  // written then serves for "{ }".
  const size_t size = out->size();
  AppendOneLine(msg, out);
  if (out->size() == size) {
    out->push_back('}');  // "{ }"
    return;
  }
  out->append(" }");
}

}  // namespace

std::string OneLine(const pb::Message& msg) {
  std::string out;
  AppendOneLine(msg, &out);
  return out;
}

void AppendOneLine(const pb::Message& msg, std::string* out) {
  // Marks where this message starts: the trimming of trailing blanks at the end stops here and
  // cannot eat into what the caller had written before.
  const size_t size = out->size();
  if (!AppendReadableLine(msg, out)) {
    // PrintToString replaces the contents of its target, so it gets a string of its own.
    // AppendReadableLine has put out back to its old length when it returns false.
    std::string printed;
    ReadablePrinter().PrintToString(msg, &printed);
    out->append(printed);
  }
  while (out->size() > size && out->back() == ' ') out->pop_back();
}

// On failure, out keeps the transactions closed before the error, while the open one is dropped. A
// VDB statement changes the parameter itself, so it holds across COMMIT until the next VDB.
bool ParseTransactions(const std::string& text, uint32_t vdb, std::vector<TextTransaction>* out, std::string* error) {
  Reader r(text);
  TextTransaction tx;
  auto fail = [&](int line, const std::string& why) {
    *error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  auto close = [&] {
    // A transaction without requests is not passed on, so two COMMITs in a row add nothing. The
    // reset after the move gives the next transaction a known empty state.
    if (!tx.requests.empty()) out->push_back(std::move(tx));
    tx = TextTransaction();
  };
  while (r.More()) {
    const int line = r.Line();
    if (tx.requests.empty()) tx.line = line;
    const std::string word = r.Word();
    std::string upper;
    for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "COMMIT") {
      close();
      continue;
    }
    if (upper == "VDB") {
      uint64_t v = 0;
      const std::string n = r.Word();
      if (!ParseNumber(n, 0xFFFF, &v) || v == 0) return fail(line, "VDB needs a number from 1 to 65535, not '" + n + "'");
      vdb = static_cast<uint32_t>(v);
      continue;
    }
    if (upper == "BARRIER") {
      uint64_t v = 0;
      const std::string n = r.Word();
      if (!ParseNumber(n, UINT64_MAX, &v)) return fail(line, "BARRIER needs a barrier number, not '" + n + "'");
      db::BarrierMsg b;
      // The key is fixed, so every BARRIER statement addresses the same object of its vdb.
      b.mutable_id()->set_lo(1);
      b.set_barrier_number(v);
      tx.requests.push_back(PutRequest(b, {vdb}));
      tx.vdbs.insert(vdb);
      continue;
    }
    const bool set = upper == "SET" || upper == "PUT";
    const bool clear = upper == "CLEAR" || upper == "DELETE";
    const bool flush = upper == "FLUSH";
    const bool patch = upper == "PATCH";
    if (!set && !clear && !flush && !patch) return fail(line, "unknown statement '" + word + "'");
    const std::string typeName = r.Word();
    const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(typeName);
    if (t == nullptr) return fail(line, "unknown object type '" + typeName + "'");
    tx.vdbs.insert(vdb);
    if (flush) {
      tx.requests.push_back(FlushRequest(t->type, {vdb}));
      continue;
    }
    // Shared by the object block and the OPS block. blockLine goes to both ToProtobufText and
    // Errors, so either one names lines of the whole input. On false, error is already filled in
    // and the callers just return.
    auto parse = [&](const pb::Descriptor* d, std::unique_ptr<pb::Message>* msg) {
      std::string inner;
      int blockLine = 0;
      if (!r.Block(&inner, &blockLine)) {
        *error = "line " + std::to_string(r.Line()) + ": " + word + " " + typeName + " needs a { ... } block";
        return false;
      }
      std::string text;
      if (!ToProtobufText(inner, d, blockLine, &text, error)) return false;
      msg->reset(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
      Errors errors(blockLine);
      pb::TextFormat::Parser parser;
      parser.RecordErrorsTo(&errors);
      if (!parser.ParseFromString(text, msg->get())) {
        *error = errors.first + " (in " + d->name() + ")";
        return false;
      }
      return true;
    };
    std::unique_ptr<pb::Message> obj;
    if (!parse(t->object, &obj)) return false;
    if (set) {
      tx.requests.push_back(PutRequest(*obj, {vdb}));
    } else if (clear) {
      tx.requests.push_back(DeleteRequest(*obj, {vdb}));
    } else {
      // Taken before the next word is read, so it is the line on which the object's block closed.
      const int opsLine = r.Line();
      std::string ops = r.Word();
      for (auto& c : ops) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (ops != "OPS") return fail(opsLine, "PATCH " + typeName + " { ... } needs OPS { ... }");
      std::unique_ptr<pb::Message> op;
      if (!parse(t->op, &op)) return false;
      tx.requests.push_back(PatchRequest(*op, *obj, {vdb}));
    }
  }
  close();
  return true;
}

std::string AsBlock(const std::string& text) {
  Reader r(text);
  std::string inner;
  int line = 0;
  // The last More() makes sure that nothing follows the block. "{ a: 1 } { b: 2 }" is therefore
  // wrapped as a whole, and so is "a: 1", while a block followed by blanks or a comment is
  // returned unchanged.
  if (r.More() && r.Block(&inner, &line) && !r.More()) return text;
  return "{ " + text + " }";
}

std::string FormatObject(uint32_t objectType, const std::string& body) {
  const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(objectType);
  if (t == nullptr) return "SET " + std::to_string(objectType) + " { <" + std::to_string(body.size()) + " bytes> }";
  auto obj = t->NewObject();
  obj->ParseFromString(body);
  return "SET " + t->name + " " + Braced(OneLine(*obj));
}

std::string FormatUpdate(const db::MonitorUpdateMsg& u, bool withOld) {
  std::string line;
  AppendUpdate(u, withOld, &line);
  return line;
}

void AppendUpdate(const db::MonitorUpdateMsg& u, bool withOld, std::string* out) {
  const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(u.object_type());
  if (t == nullptr) {
    out->append("UPDATE ").append(std::to_string(u.object_type()));
    return;
  }
  // One object and one op message per type and thread, parsed again for each update.
  struct Messages {
    std::unique_ptr<pb::Message> op, obj;
  };
  thread_local std::unordered_map<uint32_t, Messages> messages;
  // ParseFromString clears its target first, so a reused message carries nothing over from the
  // previous update.
  Messages& m = messages[t->type];
  if (!m.op) m = {t->NewOp(), t->NewObject()};
  m.op->ParseFromString(u.op_body());
  m.obj->ParseFromString(u.object_body());
  // Type_Name gives an empty string for a number outside the enum; the line then starts with
  // INVALID.
  const std::string& name = db::OpMsg::Type_Name(static_cast<db::OpMsg::Type>(OpOf(*m.op)));
  out->append(name.empty() ? std::string_view("INVALID") : std::string_view(name)).append(" ").append(t->name);
  out->push_back(' ');
  AppendBraced(*m.obj, out);
  out->append(" OPS ");
  AppendBraced(*m.op, out);
  if (withOld && u.has_old_object_body()) {
    // Reuses the object message, which is possible because the new object is already in out. This
    // must stay after that append.
    m.obj->ParseFromString(u.old_object_body());
    out->append(" OLD ");
    AppendBraced(*m.obj, out);
  }
}

}  // namespace xal::cairndb::ctl
