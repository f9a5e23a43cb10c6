// The typed key readers of a configuration tree.
#include "runtime/ConfigKeys.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

namespace {

TEST(ConfigKeys, IntegersAreDecimalWithin32BitsElseTheDefault) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // No accepted row has the value 32, so 32 always means the default was used. 2147483648 is one
  // past the largest int32_t and falls back, while the smallest value is accepted; it is written
  // as a subtraction because 2147483648 does not fit an int.
  const Case cases[] = {
      {"12", 12},        {"-3", -3},   {"+7", 7},   {"007", 7},       {"2147483647", 2147483647},
      {"2147483648", 32}, {"-2147483648", -2147483647 - 1}, {"abc", 32}, {"12a", 32}, {"", 32},
      {"-", 32},         {"1.5", 32},  {"0x10", 32}, {"99999999999", 32},
  };
  for (const auto& c : cases) {
    boost::property_tree::ptree tree;
    tree.put("config.havlo.workGroup.workThreads", c.text);
    EXPECT_EQ(Havlo::GetIntKey(tree, "config.havlo.workGroup.workThreads", 32), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(Havlo::GetIntKey(boost::property_tree::ptree(), "config.absent", 32), 32);
}

TEST(ConfigKeys, BooleansAcceptTrueFalseOneZeroOnly) {
  struct Case {
    const char* text;
    bool value;  // read with the default true
  };
  // The rows "no" and "FALSE" tell the most: they are not recognised, so the default true comes
  // back instead of false. Case matters, and empty text counts as unrecognised.
  const Case cases[] = {{"true", true}, {"false", false}, {"1", true}, {"0", false},
                        {"yes", true},  {"no", true},     {"FALSE", true}, {"", true}};
  for (const auto& c : cases) {
    boost::property_tree::ptree tree;
    tree.put("config.log.outputToConsole", c.text);
    EXPECT_EQ(Havlo::GetBoolKey(tree, "config.log.outputToConsole", true), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
