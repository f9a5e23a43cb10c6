#include "runtime/MgmtInterface.h"

#include <cjson/cJSON.h>

#include <memory>
#include <vector>

#include "runtime/HostCommand.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace {

constexpr const char* kTag = "errorCode:LCP00921";
const std::vector<std::string> kListCommand = {"tessctl", "--formatter=json", "network", "ip", "interface", "list"};
const std::vector<std::string> kIpv4Command = {"tessctl", "--formatter=json", "network", "ip",
                                               "interface", "ipv4", "get", "-i"};

struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// The parsed array, or null after logging `parseFail`. Logs the raw text and the dump.
Json ParseArray(const std::string& json, const char* outputText, const char* parseFail, const char* dumpText) {
  HAVLO_LOG(kLogDebug, outputText, json);
  Json root(cJSON_ParseWithLength(json.data(), json.size()));
  if (!root || !cJSON_IsArray(root.get())) {
    HAVLO_LOG(kLogError, parseFail).AddTag(kTag);
    return nullptr;
  }
  if (Logger::logLevel.load() >= static_cast<int32_t>(kLogDebug)) {
    char* dump = cJSON_Print(root.get());
    HAVLO_LOG(kLogDebug, dumpText, dump ? dump : "");
    cJSON_free(dump);
  }
  return root;
}

// A member's text when it is a string, else null.
const char* StringMember(const cJSON* item, const char* key) {
  const cJSON* m = cJSON_GetObjectItemCaseSensitive(item, key);
  return (cJSON_IsString(m) && m->valuestring) ? m->valuestring : nullptr;
}

// Runs one tool command with the records that GetMgmtPyxnicIp writes for both.
bool RunTool(const std::vector<std::string>& words, std::string* out) {
  std::string err;
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  if (!RunCommandArgv(words, out, &err)) {
    HAVLO_LOG(kLogError, "Run cmd '%1' fail", text).AddTag(kTag);
    return false;
  }
  if (!err.empty()) {
    HAVLO_LOG(kLogInfo, "Run cmd '%1' returned error %2", text, err);
  }
  HAVLO_LOG(kLogInfo, "Run cmd '%1' output length[%2]", text, out->size());
  return true;
}

}  // namespace

void ParseInterfaceList(const std::string& json, const char* portKey, InterfaceList* list) {
  Json root = ParseArray(json, "Get pyx list json output %1", "Get pyx list parse json fail",
                         "Get pyx list json dump: %1");
  if (!root) return;
  int size = cJSON_GetArraySize(root.get());
  for (int i = 0; i < size; ++i) {
    const cJSON* item = cJSON_GetArrayItem(root.get(), i);
    if (!item) {
      HAVLO_LOG(kLogError, "Get pyx list no interface info found").AddTag(kTag);
      continue;
    }
    const char* name = StringMember(item, "Name");
    if (!name) {
      HAVLO_LOG(kLogError, "Get pyx list no pyxname found").AddTag(kTag);
      continue;
    }
    const char* port = StringMember(item, portKey);
    if (!port) {
      HAVLO_LOG(kLogError, "Get pyx list no pyxport found").AddTag(kTag);
      continue;
    }
    HAVLO_LOG(kLogDebug, "Get pyx list, pyx add %1 port %2", name, port);
    list->emplace_back(name, port);
  }
}

bool ParseInterfaceIpv4Address(const std::string& json, const char* addressKey, const char* maskKey,
                               std::string* address, std::string* mask) {
  Json root = ParseArray(json, "Get mgt pyx ip json output %1", "Get mgt pyx ip parse json fail",
                         "Get mgt pyx ip json dump: %1");
  if (!root) return false;
  int size = cJSON_GetArraySize(root.get());
  for (int i = 0; i < size; ++i) {
    const cJSON* item = cJSON_GetArrayItem(root.get(), i);
    if (!item) {
      HAVLO_LOG(kLogError, "Get mgt pyx ip no ip info found").AddTag(kTag);
      continue;
    }
    const char* a = StringMember(item, addressKey);
    if (!a) {
      HAVLO_LOG(kLogError, "Get mgt pyx ip no ipv4 found").AddTag(kTag);
      continue;
    }
    const char* m = StringMember(item, maskKey);
    if (!m) {
      HAVLO_LOG(kLogError, "Get mgt pyx ip mask no ipv4 found").AddTag(kTag);
      continue;
    }
    HAVLO_LOG(kLogDebug, "Get mgt pyx ip: %1, mask: %2", a, m);
    *address = a;
    *mask = m;
    return true;
  }
  return false;
}

bool GetMgmtPyxnicIp(const std::string& switchPort, std::string* address, std::string* mask) {
  std::string listOut;
  if (!RunTool(kListCommand, &listOut)) return false;
  InterfaceList interfaces;
  ParseInterfaceList(listOut, "QSW Port", &interfaces);
  const std::string* name = nullptr;
  for (const auto& [n, port] : interfaces)
    if (port == switchPort) {
      name = &n;
      break;
    }
  if (!name) return false;

  std::vector<std::string> words = kIpv4Command;
  words.push_back(*name);
  std::string ipOut;
  if (!RunTool(words, &ipOut)) return false;
  std::string a;
  std::string m;
  if (!ParseInterfaceIpv4Address(ipOut, "IPv4 Address", "IPv4 Netmask", &a, &m)) return false;
  HAVLO_LOG(kLogInfo, "Get mgmt IP, pyx: %1, IP: %2, Mask: %3", *name, a, m);
  *address = a;
  *mask = m;
  return true;
}

}  // namespace Havlo
