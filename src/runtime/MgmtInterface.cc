#include "runtime/MgmtInterface.h"

#include <cjson/cJSON.h>

#include <functional>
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
  HAVLO_LOG(kLogDebug, outputText, Outside(json));
  Json root(cJSON_ParseWithLength(json.data(), json.size()));
  if (!root || !cJSON_IsArray(root.get())) {
    HAVLO_LOG(kLogError, parseFail).AddTag(kTag);
    return nullptr;
  }
  if (Logger::logLevel.load() >= static_cast<int32_t>(kLogDebug)) {
    char* dump = cJSON_Print(root.get());
    HAVLO_LOG(kLogDebug, dumpText, Outside(dump ? dump : ""));
    cJSON_free(dump);
  }
  return root;
}

// A member's text when it is a string, else null.
const char* StringMember(const cJSON* item, const char* key) {
  const cJSON* m = cJSON_GetObjectItemCaseSensitive(item, key);
  return (cJSON_IsString(m) && m->valuestring) ? m->valuestring : nullptr;
}

// Calls fn with the two members' texts for each element that has both as strings, in array
// order, until fn returns false; logs each element it skips with the text of what is missing.
struct Member {
  const char* key;
  const char* missing;
};
void ForEachComplete(const cJSON* array, const char* noItem, const Member (&members)[2],
                     const std::function<bool(const char* const*)>& fn) {
  int size = cJSON_GetArraySize(array);
  for (int i = 0; i < size; ++i) {
    const cJSON* item = cJSON_GetArrayItem(array, i);
    if (!item) {
      HAVLO_LOG(kLogError, noItem).AddTag(kTag);
      continue;
    }
    const char* values[2] = {StringMember(item, members[0].key), nullptr};
    if (values[0]) values[1] = StringMember(item, members[1].key);
    if (!values[0] || !values[1]) {
      HAVLO_LOG(kLogError, values[0] ? members[1].missing : members[0].missing).AddTag(kTag);
      continue;
    }
    if (!fn(values)) return;
  }
}

// Runs one tool command with the records that GetMgmtPyxnicIp writes for both.
bool RunTool(const std::vector<std::string>& words, std::string* out) {
  std::string err;
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  if (!RunCommandArgv(words, out, &err)) {
    HAVLO_LOG(kLogError, "Run cmd '%1' fail", Outside(text)).AddTag(kTag);
    return false;
  }
  if (!err.empty()) {
    HAVLO_LOG(kLogInfo, "Run cmd '%1' returned error %2", Outside(text), Outside(err));
  }
  HAVLO_LOG(kLogInfo, "Run cmd '%1' output length[%2]", Outside(text), out->size());
  return true;
}

}  // namespace

void ParseInterfaceList(const std::string& json, const char* portKey, InterfaceList* list) {
  Json root = ParseArray(json, "Get pyx list json output %1", "Get pyx list parse json fail",
                         "Get pyx list json dump: %1");
  if (!root) return;
  ForEachComplete(root.get(), "Get pyx list no interface info found",
                  {{"Name", "Get pyx list no pyxname found"}, {portKey, "Get pyx list no pyxport found"}},
                  [&](const char* const* v) {
                    HAVLO_LOG(kLogDebug, "Get pyx list, pyx add %1 port %2", Outside(v[0]), Outside(v[1]));
                    list->emplace_back(v[0], v[1]);
                    return true;
                  });
}

bool ParseInterfaceIpv4Address(const std::string& json, const char* addressKey, const char* maskKey,
                               std::string* address, std::string* mask) {
  Json root = ParseArray(json, "Get mgt pyx ip json output %1", "Get mgt pyx ip parse json fail",
                         "Get mgt pyx ip json dump: %1");
  if (!root) return false;
  bool found = false;
  ForEachComplete(root.get(), "Get mgt pyx ip no ip info found",
                  {{addressKey, "Get mgt pyx ip no ipv4 found"}, {maskKey, "Get mgt pyx ip mask no ipv4 found"}},
                  [&](const char* const* v) {
                    HAVLO_LOG(kLogDebug, "Get mgt pyx ip: %1, mask: %2", Outside(v[0]), Outside(v[1]));
                    *address = v[0];
                    *mask = v[1];
                    found = true;
                    return false;
                  });
  return found;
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
  HAVLO_LOG(kLogInfo, "Get mgmt IP, pyx: %1, IP: %2, Mask: %3", Outside(*name), Outside(a), Outside(m));
  *address = a;
  *mask = m;
  return true;
}

}  // namespace Havlo
