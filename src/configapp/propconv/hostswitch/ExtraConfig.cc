#include "configapp/propconv/hostswitch/ExtraConfig.h"

#include <algorithm>
#include <tuple>

#include "configapp/propconv/hostswitch/PropBytes.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace {

struct FixedKey {
  const char* key;
  uint16_t type;  // 0: accepted, nothing built
};
const FixedKey kFixedKeys[] = {
    {"com.ostrad.port.extraConfig.qcldaas.management.ip", 241},
    {"com.ostrad.xal.hlx7.bridgedvlan", 0},
    {"com.ostrad.xal.port.extraConfig.proxyarpRoutermode", 242},
    {"com.ostrad.port.extraConfig.qcldaas.edge", 243},
    {"com.ostrad.xal.port.extraConfig.remoteRtr", 244},
    {"com.ostrad.port.extraConfig.policyRoute", 245},
    {"com.ostrad.port.extraConfig.hlx7.udpPortsInHash", 4},
    {kExtraConfigNestedTnKey, 5},
    {"com.ostrad.port.extraConfig.global.id", 321},
    {"com.ostrad.port.extraConfig.forward.rarp", 341},
};

bool IsSpfPortKey(const std::string& portKey) { return portKey.rfind("spfPort", 0) == 0; }

// Add/Remove on one of the two tables, with the record texts of that table.
struct TableTexts {
  const char* add;
  const char* insert;
  const char* change;
  const char* remove;
  const char* drop;
};
const TableTexts kLspTexts = {"Add LSP ExtraConfig key %1 value %2 for LSP %3",
                              "Insert LSP ExtraConfig key %1 value %2 for LSP %3",
                              "Change LSP ExtraConfig key %1 value %2 for LSP %3",
                              "Remove LSP ExtraConfig key %1 for LSP %2", "Delete LSP ExtraConfig key %1 for LSP %2"};
const TableTexts kLsTexts = {"Add LS ExtraConfig key %1 value %2 for LS %3",
                             "Insert LS ExtraConfig key %1 value %2 for LS %3",
                             "Change LS ExtraConfig key %1 value %2 for LS %3", "Remove LS ExtraConfig key %1 for LS %2",
                             "Delete LS ExtraConfig key %1 for LS %2"};

using Table = ExtraConfigTables::Table;

// `entry` is id's entry when known (t.end() otherwise; it is then found or made).
void Add(Table& t, const TableTexts& texts, Table::iterator& entry, const std::string& id, const std::string& key,
         const std::string& value) {
  if (entry == t.end()) {
    bool fresh = false;
    std::tie(entry, fresh) = t.try_emplace(id);
    if (fresh) {
      entry->second[key] = value;
      HAVLO_LOG(kLogInfo, texts.add, Outside(key), value, id);
      return;
    }
  }
  auto kv = entry->second.find(key);
  if (kv == entry->second.end()) {
    entry->second[key] = value;
    HAVLO_LOG(kLogInfo, texts.insert, Outside(key), value, id);
  } else {
    kv->second = value;
    HAVLO_LOG(kLogDebug, texts.change, Outside(key), value, id);
  }
}

void Add(Table& t, const TableTexts& texts, const std::string& id, const std::string& key, const std::string& value) {
  auto entry = t.end();
  Add(t, texts, entry, id, key, value);
}

void Remove(Table& t, const TableTexts& texts, const std::string& id, const std::string& key) {
  auto it = t.find(id);
  if (it == t.end() || it->second.erase(key) == 0) return;
  HAVLO_LOG(kLogInfo, texts.remove, Outside(key), id);
  if (it->second.empty()) {
    t.erase(it);
    HAVLO_LOG(kLogInfo, texts.drop, Outside(key), id);
  }
}

bool Find(const Table& t, const std::string& id, const std::string& key, std::string* value) {
  auto it = t.find(id);
  if (it == t.end()) return false;
  auto kv = it->second.find(key);
  if (kv == it->second.end()) return false;
  if (value) *value = kv->second;
  return true;
}

}  // namespace

std::optional<uint16_t> TagsetPropertyKey(const std::string& key) {
  static const std::string base = "com.ostrad.port.extraConfig.vm.tagset";
  if (key == base) return 322;
  if (key.size() == base.size() + 1 && key.compare(0, base.size(), base) == 0 && key.back() >= '1' &&
      key.back() <= '9')
    return static_cast<uint16_t>(322 + (key.back() - '0'));
  return std::nullopt;
}

bool IsServiceInsertionKey(const std::string& key) { return key == kExtraConfigGvmKey || key == kExtraConfigSvmKey; }

void BuildExtraConfigProperty(const std::string& portKey, const std::string& key, const std::string& value,
                              bool isPyxnicPort, std::list<KCPProperty>& out) {
  for (const FixedKey& k : kFixedKeys) {
    if (key != k.key) continue;
    if (k.type != 0) out.push_back({k.type, propbytes::Text(value)});
    return;
  }
  if (IsServiceInsertionKey(key)) {
    const bool gvm = key == kExtraConfigGvmKey;
    if (isPyxnicPort || IsSpfPortKey(portKey)) {
      if (gvm) {
        HAVLO_LOG(kLogInfo, "Skip setting GVM for HVX port %1", portKey);
      } else {
        HAVLO_LOG(kLogInfo, "Skip setting SVM for HVX port %1", portKey);
      }
      return;
    }
    out.push_back({static_cast<uint16_t>(gvm ? 261 : 262), propbytes::Text(value)});
    return;
  }
  if (auto type = TagsetPropertyKey(key)) {
    out.push_back({*type, propbytes::Text(value)});
    return;
  }
  HAVLO_LOG(kLogError, "Unsupported Extra Config Key %1 to update", Outside(key)).AddTag("errorCode:LCP00513");
}

void ExtraConfigTables::AddLSPExtraConfig(const std::string& id, const std::string& key, const std::string& value) {
  Add(lsp_, kLspTexts, id, key, value);
}
void ExtraConfigTables::RemoveLSPExtraConfig(const std::string& id, const std::string& key) {
  Remove(lsp_, kLspTexts, id, key);
}
bool ExtraConfigTables::FindLSPExtraConfig(const std::string& id, const std::string& key, std::string* value) const {
  return Find(lsp_, id, key, value);
}
void ExtraConfigTables::AddLSExtraConfig(const std::string& id, const std::string& key, const std::string& value) {
  Add(ls_, kLsTexts, id, key, value);
}
void ExtraConfigTables::RemoveLSExtraConfig(const std::string& id, const std::string& key) {
  Remove(ls_, kLsTexts, id, key);
}
bool ExtraConfigTables::FindLSExtraConfig(const std::string& id, const std::string& key, std::string* value) const {
  return Find(ls_, id, key, value);
}

ExtraConfigTables::Rows ExtraConfigTables::Sorted(const Table& t) {
  Rows rows(t.begin(), t.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return rows;
}

bool ExtraConfigTables::PortUpdate(const std::string& portKey, const ExtraConfigPairs& pairs, bool isPyxnicPort,
                                   std::list<KCPProperty>& main) {
  bool si = false;
  auto entry = lsp_.end();  // the port's entry, found once for all its pairs
  for (const auto& [key, value] : pairs) {
    BuildExtraConfigProperty(portKey, key, value, isPyxnicPort, main);
    si = si || IsServiceInsertionKey(key);
    Add(lsp_, kLspTexts, entry, portKey, key, value);
  }
  return si;
}

ExtraConfigTables::PortDeleteResult ExtraConfigTables::PortDelete(const std::string& portKey,
                                                                  const std::string& switchId,
                                                                  const ExtraConfigPairs& pairs, bool isPyxnicPort) {
  PortDeleteResult r;
  for (const auto& pair : pairs) {
    const std::string& key = pair.first;
    std::string switchValue;
    const bool found = !switchId.empty() && FindLSExtraConfig(switchId, key, &switchValue);
    if (found) {
      HAVLO_LOG(kLogInfo, "Update LSP %1 with LS extraConfig %2 %3", portKey, Outside(key), Outside(switchValue));
    }
    std::list<KCPProperty> own;
    BuildExtraConfigProperty(portKey, key, found ? switchValue : std::string(), isPyxnicPort, own);
    if (found) {
      if (!own.empty()) r.immediate.emplace_back(key, std::move(own));
    } else {
      r.main.splice(r.main.end(), own);
      r.serviceInsertionRemoved = r.serviceInsertionRemoved || IsServiceInsertionKey(key);
    }
    RemoveLSPExtraConfig(portKey, key);
  }
  return r;
}

bool ExtraConfigTables::SwitchForPort(const std::string& portKey, const std::string& switchId, bool isUpdate,
                                      const ExtraConfigPairs& pairs, bool isPyxnicPort, std::list<KCPProperty>& out) {
  const size_t before = out.size();
  for (const auto& [key, value] : pairs) {
    std::string own;
    if (FindLSPExtraConfig(portKey, key, &own)) {
      HAVLO_LOG(kLogDebug, "Found LSP %1 key %2 value %3", portKey, Outside(key), Outside(own));
    } else {
      BuildExtraConfigProperty(portKey, key, isUpdate ? value : std::string(), isPyxnicPort, out);
    }
    if (isUpdate) {
      AddLSExtraConfig(switchId, key, value);
    } else {
      RemoveLSExtraConfig(switchId, key);
    }
  }
  if (out.size() == before) {
    HAVLO_LOG(kLogDebug, "LS Extra Config update propList is empty");
    return false;
  }
  return true;
}

}  // namespace Havlo
