/*
 * Turns message text into protobuf messages and messages into link frames, and does the reverse
 * for what the agent sends. On the way out, text is cut into blocks at the SEND lines, each block
 * is parsed by itself with its starting line kept for error texts, and each message gets a length
 * header. On the way in, bytes gather in a reader that gives up one message per call once its
 * frame is complete. The reader is the one part with state: after a bad frame it stays bad.
 */
#include "tools/xala-ctl/MessageText.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <sstream>

#include "tools/cairndb-ctl/ValueText.h"

namespace xal::xalactl {
namespace {

// Collects the parser's first complaint.
class Collector : public google::protobuf::io::ErrorCollector {
 public:
  explicit Collector(int firstLine) : firstLine_(firstLine) {}
  void AddError(int line, google::protobuf::io::ColumnNumber column, const std::string& message) override {
    if (text_.empty())
      text_ = "line " + std::to_string(firstLine_ + line) + " column " + std::to_string(column + 1) + ": " + message;
  }
  const std::string& Text() const { return text_; }

 private:
  int firstLine_;
  std::string text_;
};

bool Blank(const std::string& line) {
  for (char c : line) {
    if (c == '#') return true;
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

bool ParseOne(const std::string& text, int firstLine, std::vector<ostrad::xal::lcp::LcpDpMsg>* out,
              std::string* error) {
  ostrad::xal::lcp::LcpDpMsg msg;
  google::protobuf::TextFormat::Parser parser;
  Collector collector(firstLine);
  parser.RecordErrorsTo(&collector);
  if (!parser.ParseFromString(text, &msg)) {
    *error = collector.Text().empty() ? "line " + std::to_string(firstLine) + ": not a message" : collector.Text();
    return false;
  }
  // A block of comments alone parses without error but sets no field, so it is caught here by its
  // serialised size of 0.
  if (msg.ByteSizeLong() == 0) {
    *error = "line " + std::to_string(firstLine) + ": an empty message";
    return false;
  }
  out->push_back(std::move(msg));
  return true;
}

}  // namespace

bool ParseMessages(const std::string& text, std::vector<ostrad::xal::lcp::LcpDpMsg>* out, std::string* error) {
  std::istringstream in(text);
  std::string line, block;
  int lineNo = 0, first = 1;
  bool any = false;  // the block holds more than comments and blank lines
  while (std::getline(in, line)) {
    ++lineNo;
    std::string word = line;
    // On a line of blanks alone the search gives npos and everything is erased; below, npos + 1
    // wraps to 0, which is a valid position in the empty string.
    word.erase(0, word.find_first_not_of(" \t"));
    word.erase(word.find_last_not_of(" \t\r") + 1);
    if (word == "SEND") {
      if (!ParseOne(block, first, out, error)) return false;
      block.clear();
      any = false;
      first = lineNo + 1;
      continue;
    }
    any = any || !Blank(line);
    block += line + "\n";
  }
  // Comments and blank lines after the last SEND are no message, whereas the same lines before a
  // SEND are refused as an empty one.
  return !any || ParseOne(block, first, out, error);
}

std::string Frame(const ostrad::xal::lcp::LcpDpMsg& msg) {
  const std::string payload = msg.SerializeAsString();
  const uint32_t total = static_cast<uint32_t>(payload.size() + kHeaderLength);
  // The length counts the header too: a payload of 300 bytes gives 306, sent as 0, 0, 1, 50.
  std::string s{0, 1, static_cast<char>(total >> 24), static_cast<char>(total >> 16), static_cast<char>(total >> 8),
                static_cast<char>(total)};
  return s + payload;
}

size_t FrameLength(const uint8_t* header) {
  // The widening to size_t comes before the shift; a plain byte would be shifted as int, where
  // 0x80 << 24 does not fit.
  const size_t total = size_t{header[2]} << 24 | size_t{header[3]} << 16 | size_t{header[4]} << 8 | header[5];
  if (header[1] != 1 || total < kHeaderLength || total > kMaxFrame) return 0;
  return total;
}

std::optional<ostrad::xal::lcp::LcpDpMsg> FrameReader::Next() {
  if (bad() || in_.size() - at_ < kHeaderLength) return std::nullopt;
  const size_t total = FrameLength(reinterpret_cast<const uint8_t*>(in_.data() + at_));
  if (total == 0) {
    why_ = "a frame the link does not have";
    return std::nullopt;
  }
  // Nothing is taken yet, so the next call reads the same header again with more bytes behind it.
  if (in_.size() - at_ < total) return std::nullopt;
  ostrad::xal::lcp::LcpDpMsg msg;
  if (!msg.ParseFromArray(in_.data() + at_ + kHeaderLength, static_cast<int>(total - kHeaderLength))) {
    why_ = "a message that does not parse (" + std::to_string(total - kHeaderLength) + " bytes)";
    return std::nullopt;
  }
  at_ += total;
  // Taken bytes stay in front of at_ until the buffer is used up, which saves moving the rest
  // after each message.
  if (at_ == in_.size()) {
    in_.clear();
    at_ = 0;
  }
  return msg;
}

std::string MessageLine(const ostrad::xal::lcp::LcpDpMsg& msg) {
  std::string out;
  xal::cairndb::ctl::ReadablePrinter().PrintToString(msg, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace xal::xalactl
