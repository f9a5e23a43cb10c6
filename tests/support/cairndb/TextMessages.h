// Test helpers: messages from protobuf text, and serialised messages back to one line of text.
//
//   auto fib = Text<LogSwitchFibMsg>("id { lo: 1 } vtep_group_labels: 3");
//   EXPECT_EQ(Show<LogSwitchFibOpMsg>(update.op_body()), "op { op: SET } id { op { op: SET } }");
#pragma once

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>

namespace xal::cairndb::testing {

// The message of the text; a text that does not parse fails the current test.
template <class M>
M Text(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// The protobuf text of a message on one line, without a trailing blank.
inline std::string ShortText(const google::protobuf::Message& m) {
  std::string out;
  google::protobuf::TextFormat::Printer p;
  p.SetSingleLineMode(true);
  p.PrintToString(m, &out);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The text of a serialised M in one line, without a trailing blank.
template <class M>
std::string Show(const std::string& bytes) {
  M m;
  EXPECT_TRUE(m.ParseFromString(bytes));
  return ShortText(m);
}

}  // namespace xal::cairndb::testing
