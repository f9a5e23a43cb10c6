// A config cache for the switch configuration code's tests: desired properties by (object,
// property type), the runtime writes recorded in order, and helpers that store the messages
// a decoder would (only the property's field set).
//
// Contract: single-threaded use by a test (the code under test runs on the test thread).
#pragma once

#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/ConfigTableView.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"

namespace Havlo::test {

class FakeConfigTable : public IConfigTableView {
 public:
  struct RuntimeWrite {
    std::list<CairnDBUpdateMsg> records;
    bool isFullSync;
  };

  // Serialised UuidMsg of a canonical text.
  static std::string IdBytes(const std::string& uuidText) {
    ostrad::xal::cairndb::UuidMsg m;
    StringToUuidMsg(uuidText, m);
    return m.SerializeAsString();
  }

  void Set(const std::string& uuidText, uint32_t propertyType, const google::protobuf::Message& value) {
    props_[{uuidText, propertyType}] = value.SerializeAsString();
  }
  void Erase(const std::string& uuidText, uint32_t propertyType) { props_.erase({uuidText, propertyType}); }
  const std::string* Find(const std::string& uuidText, uint32_t propertyType) const {
    auto it = props_.find({uuidText, propertyType});
    return it == props_.end() ? nullptr : &it->second;
  }

  bool GetPropertyValue(const ostrad::xal::cairndb::UuidMsg& objectId, uint32_t propertyType,
                        std::string* value) override XAL_REQUIRES(processMutex) {
    const std::string* v = Find(Uuid(objectId).ToString(), propertyType);
    if (v == nullptr) return false;
    *value = *v;
    return true;
  }
  const std::string* FindPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType) override XAL_REQUIRES(processMutex) {
    return Find(UuidText(hi, lo), propertyType);
  }
  bool FindLogSwitchPortIdByAttachment(const std::string& attachmentId,
                                       ostrad::xal::cairndb::UuidMsg* lspId) override XAL_REQUIRES(processMutex) {
    for (const auto& [key, value] : props_) {
      if (key.second != Prop::LSP_ATTACHMENT) continue;
      ostrad::xal::cairndb::LogSwitchPortConfigMsg port;
      if (port.ParseFromString(value) && port.attachment().vif().vif_id() == attachmentId) {
        StringToUuidMsg(key.first, *lspId);
        return true;
      }
    }
    return false;
  }
  std::string GetVifIdByLsp(const ostrad::xal::cairndb::UuidMsg& lspId) override XAL_REQUIRES(processMutex) {
    const std::string* v = Find(Uuid(lspId).ToString(), Prop::LSP_ATTACHMENT);
    ostrad::xal::cairndb::LogSwitchPortConfigMsg port;
    if (v == nullptr || !port.ParseFromString(*v)) return {};
    return port.attachment().vif().vif_id();
  }
  void UpdateRuntimeState(std::list<CairnDBUpdateMsg>& records, bool isFullSync) override XAL_REQUIRES(processMutex) {
    runtimeWrites.push_back({records, isFullSync});
  }
  uint32_t FullSyncVersion() override XAL_REQUIRES(processMutex) { return fullSyncVersion; }
  bool HasDesiredEntries() override XAL_REQUIRES(processMutex) { return !props_.empty(); }

  // A switch with VNI, admin state and optionally a VLAN, as the decoders store them.
  void AddSwitch(const std::string& ls, uint32_t vni, bool adminUp, std::optional<uint32_t> vlan = std::nullopt) {
    ostrad::xal::cairndb::LogSwitchConfigMsg m;
    if (vni != 0) {
      m.set_vni(vni);
      Set(ls, Prop::LS_VNI, m);
    }
    m.Clear();
    m.set_admin_state_up(adminUp);
    Set(ls, Prop::LS_ADMIN_STATE_UP, m);
    if (vlan) {
      m.Clear();
      m.set_vlan(*vlan);
      Set(ls, Prop::LS_VLAN, m);
    }
  }
  // A port on a switch, attached to a VIF, with its admin state.
  void AddPort(const std::string& lsp, const std::string& ls, const std::string& vif, bool adminUp,
               const std::string& qvPort = std::string()) {
    ostrad::xal::cairndb::LogSwitchPortConfigMsg m;
    StringToUuidMsg(ls, *m.mutable_switch_id());
    Set(lsp, Prop::LSP_SWITCH_ID, m);
    m.Clear();
    m.mutable_attachment()->mutable_vif()->set_vif_id(vif);
    if (!qvPort.empty()) m.mutable_attachment()->mutable_vif()->set_port_id(qvPort);
    Set(lsp, Prop::LSP_ATTACHMENT, m);
    m.Clear();
    m.set_admin_state_up(adminUp);
    Set(lsp, Prop::LSP_ADMIN_STATE_UP, m);
  }

  std::vector<RuntimeWrite> runtimeWrites;
  uint32_t fullSyncVersion = 0;

 private:
  std::map<std::pair<std::string, uint32_t>, std::string> props_;
};

}  // namespace Havlo::test
