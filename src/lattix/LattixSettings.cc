/*
 * Reads the service's XML configuration and turns it into a checked LattixSettingsRecord.
 * LoadLattixSettings parses the file, and Validate fetches each value through the typed readers,
 * which fall back to a default when a key is absent or its text is malformed. A well-formed value
 * outside its range is treated differently: depending on the setting it fails the load or is
 * raised to 0. The caller's record is written only when everything has passed.
 */
#include "lattix/LattixSettings.h"

#include <arpa/inet.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "lattix/LattixLog.h"
#include "runtime/DelayLogger.h"
#include "runtime/Paths.h"

namespace xal::Lattix {

const std::string kServiceName = "lattix";
const std::string kConfigDir = "/etc/ostrad/xal/";
// Built from the two strings above, which must stay defined before it: globals in one source file
// are initialised in order of definition.
const std::string kConfigFile = kConfigDir + kServiceName + ".xml";
const std::string kDefaultCip = "169.254.1.0";
const std::string kDefaultVip = "169.254.1.1";
const std::string kIpStackName = "lattix";
const std::string kTcpScheme = "tcp://";

// Holds the record's defaults until the service's Init assigns the loaded settings.
LattixSettingsRecord LattixSettings;

std::string LattixConfigPath() { return Havlo::RootedPath(kConfigFile); }

namespace {

using boost::property_tree::ptree;
// The final dot joins it to a key: "channel.vlan" is looked up as "config.lattix.channel.vlan".
constexpr const char* kRoot = "config.lattix.";

// Absent and empty differ here: a missing element gives nullopt, an element without text gives an
// empty string.
std::optional<std::string> TextOf(const ptree& tree, const std::string& key) {
  auto v = tree.get_optional<std::string>(ptree::path_type(kRoot + key, '.'));
  if (!v) return std::nullopt;
  return *v;
}

// A key whose text is not a whole signed 32-bit number counts as absent.
int64_t Integer(const ptree& tree, const std::string& key, int64_t fallback) {
  auto text = TextOf(tree, key);
  if (!text) return fallback;
  int32_t v = 0;
  const char* end = text->data() + text->size();
  auto [p, ec] = std::from_chars(text->data(), end, v);
  // p != end rejects trailing characters: "4094x" gives the fallback, and so does "3000000000",
  // which overflows 32 bits. "-5" is accepted, so callers must handle negative values.
  if (ec != std::errc() || p != end || text->empty()) return fallback;
  return v;
}

double Float(const ptree& tree, const std::string& key, double fallback) {
  auto text = TextOf(tree, key);
  // Empty text needs its own test: strtod would consume nothing, end would equal the end of the
  // text, and the result would pass as 0.
  if (!text || text->empty()) return fallback;
  char* end = nullptr;
  const double v = std::strtod(text->c_str(), &end);
  // "1.5s" leaves a rest and "inf" is not finite; both keep the fallback.
  if (end != text->c_str() + text->size() || !std::isfinite(v)) return fallback;
  return v;
}

// "0" or "1", else "true" or "false"; anything else keeps the fallback.
bool Boolean(const ptree& tree, const std::string& key, bool fallback) {
  auto text = TextOf(tree, key);
  if (!text) return fallback;
  // The comparison is exact, so "TRUE" or "yes" keeps the fallback.
  if (*text == "0" || *text == "false") return false;
  if (*text == "1" || *text == "true") return true;
  return fallback;
}

std::optional<uint32_t> Ipv4(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// Turns a negative setting into 0 instead of letting the cast wrap it: -1 would otherwise become
// 4294967295.
uint32_t NonNegative(int64_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); }

bool Fail() {
  LX_LOG(kLxInfo, "Failed to init Lattix channel configuration");
  return false;
}

// base is the key prefix under which the delays and the multiplier are found; the other two texts
// only label log records.
struct RetryKeys {
  const char* name;  // "InitialConnection" or "Reconnection"
  const char* base;
  const char* passText;
};

// Writes the policy to out only when both checks pass; its number of retries is unlimited.
bool RetryPolicyOf(const ptree& tree, const RetryKeys& keys, xal::RetryPolicy* out) {
  const std::string base = keys.base;
  const int64_t initial = Integer(tree, base + ".initial", 3000);
  const int64_t max = Integer(tree, base + ".max", 6000);
  const double multiplier = Float(tree, base + ".backOffMultiplier", 1.5);
  // Defaults take part in the check: an initial delay of 7000 with no max set fails against the
  // default 6000. Equal delays pass.
  if (initial < 0 || max < initial) {
    LX_LOG(kLxError, "%s: Max delay %u should be greater than the initial delay: %u", keys.name,
           static_cast<unsigned>(max), static_cast<unsigned>(initial))
        .tag("errorCode:LX00203");
    return false;
  }
  // A multiplier of exactly 1 is refused too, since the delay would then never grow.
  if (!(multiplier > 1.0)) {
    LX_LOG(kLxError, "%s: Invalid backoff multiplier:%f", keys.name, multiplier).tag("errorCode:LX00204");
    return false;
  }
  LX_LOG(kLxInfo, "%s retry configurations: [initial delay:%u] [max delay:%u] [back off multiplier:%f]",
         keys.passText, static_cast<unsigned>(initial), static_cast<unsigned>(max), multiplier);
  *out = xal::RetryPolicy(static_cast<uint32_t>(initial), static_cast<uint32_t>(max), multiplier,
                          xal::RetryPolicy::kUnlimited);
  return true;
}

// Stores values as it goes, so on false the record may be partly filled and must be discarded. An
// absent key is no error: the defaults below pass all the checks together.
bool Validate(const ptree& tree, LattixSettingsRecord& s) {
  // Every integer is checked at its full value before it is kept in its stored width.
  const int64_t prefix = Integer(tree, "channel.prefix", 16);
  const std::string cipText = TextOf(tree, "channel.CIP").value_or(kDefaultCip);
  const std::string vipText = TextOf(tree, "channel.VIP").value_or(kDefaultVip);
  const int64_t vlan = Integer(tree, "channel.vlan", 4094);
  const int64_t bytesRate = Integer(tree, "security.bytesRate", 100);
  const int64_t serverPort = Integer(tree, "channel.serverPort", 2345);
  const std::string stack = TextOf(tree, "channel.stack").value_or(kIpStackName);
  const int64_t timeout = Integer(tree, "channel.connection.timeout", 120000);
  const bool keepalive = Boolean(tree, "channel.connection.keepalive.enable", true);
  const int64_t probes = Integer(tree, "channel.connection.keepalive.probes", 3);
  const int64_t idle = Integer(tree, "channel.connection.keepalive.idle", 6);
  const double interval = Float(tree, "channel.connection.keepalive.interval", 3);
  const int64_t timerFrequency = Integer(tree, "channel.connection.connTimerFrequency", 6000);
  const int64_t initialTime = Integer(tree, "channel.connection.connInitialTime", 300000);
  const int64_t major = Integer(tree, "channel.version.major", 1);
  const int64_t minor = Integer(tree, "channel.version.minor", 1);

  if (prefix < 1 || prefix > 32) {
    LX_LOG(kLxError, "IP prefix is not a valid value: %u", static_cast<unsigned>(prefix)).tag("errorCode:LX00001");
    return Fail();
  }
  s.prefix = static_cast<uint8_t>(prefix);
  LX_LOG(kLxInfo, "Network prefix is %u", static_cast<unsigned>(s.prefix));

  const auto cip = Ipv4(cipText);
  const auto vip = Ipv4(vipText);
  if (!cip || !vip) {
    LX_LOG(kLxError, "Invalid IP address %s:%s", Text(cipText).c_str(), Text(vipText).c_str());
    return Fail();
  }
  // Prefix 32 is handled apart because shifting a 32-bit value by 32 is undefined. Prefix 16 gives
  // ~0x0000FFFF, that is 0xFFFF0000.
  const uint32_t netmask = s.prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> s.prefix);
  // XOR leaves the bits in which the addresses differ, and the mask keeps those of the network
  // part. The default pair differs only in the last bit, which passes with prefix 16 but would
  // fail with 32.
  if (((*cip ^ *vip) & netmask) != 0) {
    LX_LOG(kLxError, "%s and %s are not in the same subnet with prefix %u", Text(cipText).c_str(),
           Text(vipText).c_str(), static_cast<unsigned>(s.prefix));
    return Fail();
  }
  s.cip = *cip;
  s.vip = *vip;
  LX_LOG(kLxInfo, "CIP address is %s, VIP address is %s", Text(cipText).c_str(), Text(vipText).c_str());

  // 802.1Q reserves the VLAN IDs 0 and 4095.
  if (vlan < 1 || vlan > 4094) {
    LX_LOG(kLxError, "Vlan is not a valid value: %u", static_cast<unsigned>(vlan)).tag("errorCode:LX00004");
    return Fail();
  }
  s.vlan = static_cast<uint16_t>(vlan);
  LX_LOG(kLxInfo, "Vlan is configured as %u", static_cast<unsigned>(s.vlan));

  // The upper bound is what the 16-bit field can hold; a larger rate is refused rather than cut.
  if (bytesRate < 1 || bytesRate > 0xFFFF) {
    LX_LOG(kLxError, "Tx bytes rate is not a valid value: %u", static_cast<unsigned>(bytesRate))
        .tag("errorCode:LX00005");
    return Fail();
  }
  s.txBytesRate = static_cast<uint16_t>(bytesRate);
  LX_LOG(kLxInfo, "Tx bytes rate is configured as %u", static_cast<unsigned>(s.txBytesRate));

  if (serverPort < 1 || serverPort > 65535) {
    LX_LOG(kLxError, "Server port is not a valid value: %u", static_cast<unsigned>(serverPort))
        .tag("errorCode:LX00006");
    return Fail();
  }
  s.serverPort = static_cast<uint32_t>(serverPort);
  LX_LOG(kLxInfo, "Server port is configured as %u", s.serverPort);

  // The key may be left out, but if present it must equal the one supported name.
  if (stack != kIpStackName) {
    LX_LOG(kLxError, "IP Stack is not set to the correct value: %s, should be %s", Text(stack).c_str(),
           kIpStackName.c_str())
        .tag("errorCode:LX00007");
    return Fail();
  }
  s.connectionOptions.ipStack = stack;
  LX_LOG(kLxInfo, "IP stack is configured as %s", stack.c_str());

  // The reconnection policy is read only if the initial one is valid, so a single run logs an
  // error for at most one of them.
  if (!RetryPolicyOf(tree,
                     {"InitialConnection", "channel.connection.initialConnect.retryDelay", "Initial connection"},
                     &s.initialConnectPolicy) ||
      !RetryPolicyOf(tree, {"Reconnection", "channel.connection.reconnectPolicy.retryDelay", "Reconnection"},
                     &s.reconnectPolicy))
    return Fail();

  // From here negative numbers become 0 instead of failing the load.
  s.connectionOptions.connectTimeoutMs = NonNegative(timeout);
  s.connectionOptions.keepaliveEnable = keepalive;
  s.connectionOptions.keepaliveProbes = NonNegative(probes);
  s.connectionOptions.keepaliveIdleSec = NonNegative(idle);
  // The fraction is dropped, so 2.9 becomes 2 and 0.5 becomes 0.
  s.connectionOptions.keepaliveIntervalSec = interval < 0 ? 0u : static_cast<uint32_t>(std::trunc(interval));
  LX_LOG(kLxInfo, "Enabled connection keepalive: %s", s.connectionOptions.to_string().c_str());

  // A zero (or cut-to-zero) period would make the connection timer fire without pause. The code
  // is the free one among the connection settings' (LX00203, LX00204).
  if (timerFrequency < 1 || timerFrequency > 0xFFFF) {
    LX_LOG(kLxError, "Connection timer frequency is not a valid value: %d", static_cast<int>(timerFrequency))
        .tag("errorCode:LX00205");
    return Fail();
  }
  s.connTimerFrequency = static_cast<uint16_t>(timerFrequency);
  // Unlike the timer frequency, these may be 0.
  s.connInitialTime = NonNegative(initialTime);
  s.versionMajor = NonNegative(major);
  s.versionMinor = NonNegative(minor);
  LX_LOG(kLxInfo, "Configured connection timer frequency:%d", static_cast<int>(s.connTimerFrequency));
  LX_LOG(kLxInfo, "Configured channel current major version:%u, minor version:%u", s.versionMajor, s.versionMinor);

  s.flowCheckInterval = NonNegative(Integer(tree, "bmc.flowCheckInterval", 3));
  LX_LOG(kLxInfo, "Configured channel flow check interval:%u", s.flowCheckInterval);
  return true;
}

}  // namespace

LoadResult LoadLattixSettings(const std::string& path, LattixSettingsRecord* out) {
  LX_LOG(kLxDebug, "Try loading config file: %s", Text(path).c_str());
  ptree tree;
  try {
    boost::property_tree::read_xml(path, tree,
                                   boost::property_tree::xml_parser::trim_whitespace |
                                       boost::property_tree::xml_parser::no_comments);
    // Called only for its exception: a well-formed file without this element is reported as
    // unreadable as well.
    tree.get_child("config.lattix");
  } catch (const std::exception& e) {
    LX_LOG(kLxError, "Failed loading config file: %s exception %s", Text(path).c_str(), Text(e.what()).c_str())
        .tag("errorCode:LX00402");
    // The message also goes to standard output, whatever the log level, and is flushed at once so
    // that it is not left in the buffer.
    std::printf("Error: Lattix failed to start.\nConfiguration file %s is invalid.\n", path.c_str());
    std::fflush(stdout);
    return LoadResult::kUnreadable;
  }
  LX_LOG(kLxInfo, "Build Number: %s", Havlo::GetBuildNumber());
  // Validation works on a local record, so a failed load leaves the caller's one untouched.
  LattixSettingsRecord record;
  if (!Validate(tree, record)) return LoadResult::kInvalid;
  *out = record;
  return LoadResult::kOk;
}

}  // namespace xal::Lattix
