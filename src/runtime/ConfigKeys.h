// Typed readers of one key of a configuration tree ('.' separates path elements), and the
// integer and boolean parsers they use.
//
// Contract: pure functions of their arguments; any thread. An integer key that is absent or not
// a decimal integer (optional sign, digits, within 32 bits) gives the default, and so does a
// boolean key whose text is not "true", "false", "1" or "0".
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace Havlo {

std::optional<int32_t> ParseDecimalInt(const std::string& text);
std::optional<bool> ParseBool(const std::string& text);

int32_t GetIntKey(const boost::property_tree::ptree& tree, const std::string& path, int32_t fallback);
bool GetBoolKey(const boost::property_tree::ptree& tree, const std::string& path, bool fallback);
std::string GetTextKey(const boost::property_tree::ptree& tree, const std::string& path,
                       const std::string& fallback = std::string());

}  // namespace Havlo
