// The JSON context text of an alarm sample: one object of string members in the order added,
// written as {"key": "value", "key2": "value2"} (a colon and a blank after each key, a comma
// and a blank between members), every key and value escaped as JSON strings are (quote,
// backslash, control characters), so a value cannot add or change members.
//
// Contract: a plain value; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace xal::monitoring {

class ContextJson {
 public:
  ContextJson& Add(const std::string& key, const std::string& value) {
    members_.emplace_back(key, value);
    return *this;
  }
  std::string Text() const;

  // The JSON string form of text, quotes included.
  static std::string Quoted(const std::string& text);

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace xal::monitoring
