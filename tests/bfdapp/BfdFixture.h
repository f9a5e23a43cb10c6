// The BFD session app over the overlay app's fixture (real config and L2 caches, the overlay
// app with its messages captured): the BFD records and configuration messages it sends, and
// the local (runtime) and remote (desired) L2 records that drive it.
#pragma once

#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bfdapp/BFDTableAppImpl.h"
#include "cairndb/decoder/L2Types.h"
#include "runtime/GlobalLock.h"
#include "tests/l2app/L2AppFixture.h"

namespace Havlo::test {

inline const std::string kRd2Text = "d2d2d2d2-0000-4000-8000-000000000002";
inline constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

class BfdFixture : public L2AppFixture {
 protected:
  using App = BFDTableAppImpl;
  using Key = BFDTableAppImpl::BFDSessionKey;
  using Ids = BFDTableAppImpl::BFDSessionIds;

  void SetUp() override {
    L2AppFixture::SetUp();
    bfd_ = new BFDTableAppImpl(configTable_.get(), l2Table_.get(), app_, nullptr);
    bfd_->Start();
  }
  void TearDown() override {
    bfd_->Stop();
    bfd_.reset();
    L2AppFixture::TearDown();
  }

  // The BFD session records sent (Update messages of data type 11), each without its header.
  std::vector<Bytes> BfdRecords() const {
    std::vector<Bytes> out;
    for (const Bytes& m : sent_.OfType(vxlan::kMsgUpdate))
      if (m.size() >= 8 && vxlan::GetBe16(m.data() + 4) == vxlan::kDataBfdSession) out.emplace_back(m.begin() + 4, m.end());
    return out;
  }
  // The Configure messages carrying a BFD item.
  std::vector<Bytes> BfdConfigs() const {
    std::vector<Bytes> out;
    for (const Bytes& m : sent_.OfType(vxlan::kMsgConfigure))
      if (m.size() >= 8 && (vxlan::GetBe16(m.data() + 4) == vxlan::kCfgBfd ||
                            vxlan::GetBe16(m.data() + 4) == vxlan::kCfgEvpnGlobalBfd))
        out.push_back(m);
    return out;
  }
  // Record fields: (add or delete, local, remote, vni, label) as text, for compact expectations.
  static std::string Describe(const Bytes& r) {
    auto ip = [&](size_t at) {
      return std::to_string(r[at]) + "." + std::to_string(r[at + 1]) + "." + std::to_string(r[at + 2]) + "." +
             std::to_string(r[at + 3]);
    };
    std::string text = std::string(r[9] ? "del " : "add ") + ip(10) + ">" + ip(26);
    if (const uint32_t vni = vxlan::GetBe32(r.data() + 43)) text += " vni " + std::to_string(vni);
    bool rd = false;
    for (size_t i = 47; i < 63; ++i) rd = rd || r[i] != 0;
    if (rd) text += " rd";
    if (const uint32_t label = vxlan::GetBe32(r.data() + 63)) text += " label " + std::to_string(label);
    return text;
  }
  std::vector<std::string> Sessions() const {
    std::vector<std::string> out;
    for (const Bytes& r : BfdRecords()) out.push_back(Describe(r));
    return out;
  }

  // A local (runtime) VTEP of a switch (25) or routing domain (26); the object record first
  // when the half does not hold the object yet.
  void LocalVtep(uint32_t objectType, const std::string& idText, uint32_t ipv4, uint32_t label,
                 uint32_t op = OPERATION_UPDATE) {
    std::list<CairnDBUpdateMsg> records{
        CairnDBUpdateMsg(objectType, IdBytes(idText), op, L2::L2_VTEP, VtepValue(ipv4, label))};
    AddObjectRecords(records, runtimeObjects_);
    l2Table_->UpdateRuntimeState(records, false);
  }
  // Desired L2 records of one transaction, after the object records the half does not hold yet.
  void DesiredL2(std::list<CairnDBUpdateMsg> records) {
    AddObjectRecords(records, desiredObjects_);
    L2AppFixture::DesiredL2(std::move(records));
  }
  // A remote (desired) VTEP of a switch (27) or routing domain (28).
  static CairnDBUpdateMsg RemoteVtep(uint32_t objectType, const std::string& idText, uint32_t ipv4, uint32_t label,
                                     uint32_t op = OPERATION_UPDATE) {
    return CairnDBUpdateMsg(objectType, IdBytes(idText), op, L2::L2_VTEP, VtepValue(ipv4, label));
  }
  static CairnDBUpdateMsg LabelRecord(uint32_t objectType, const std::string& idText, uint32_t label,
                                      uint32_t op = OPERATION_UPDATE) {
    return CairnDBUpdateMsg(objectType, IdBytes(idText), op, L2::L2_VTEP_GROUP_LABEL, LabelValue(label));
  }
  struct Member {
    uint32_t ipv4;
    uint32_t label;
  };
  static CairnDBUpdateMsg GroupRecord(uint32_t label, const std::vector<Member>& members, uint32_t type = 1,
                                      std::optional<uint32_t> activeness = 2, uint32_t op = OPERATION_UPDATE) {
    db::VtepGroupMsg g;
    g.set_label(label);
    g.set_group_type(type);
    if (activeness) g.set_activeness_protocol(*activeness);
    for (const Member& m : members) {
      db::LogSwitchVtepEntryMsg* e = g.add_vtep_entries();
      e->mutable_vtep_ip()->set_ipv4(m.ipv4);
      e->mutable_vtep_label()->set_label(m.label);
    }
    return CairnDBUpdateMsg(L2::L2_VTEP_GROUP_OBJECT, std::to_string(label), op, L2::L2_VTEP_GROUP,
                            g.SerializeAsString());
  }
  // The database's delete of a group: no value; the cache hands its observers the stored one.
  static CairnDBUpdateMsg GroupDelete(uint32_t label) {
    return CairnDBUpdateMsg(L2::L2_VTEP_GROUP_OBJECT, std::to_string(label), OPERATION_DELETE, L2::L2_VTEP_GROUP,
                            std::string());
  }
  // The switch's VNI as the overlay app reports it to the BFD app on a join.
  void KnowVni(const std::string& lsText, uint32_t vni) {
    GlobalLock lock(*GlobalRecursiveMutex());
    bfd_->UpdateLSVNIMap(IdBytes(lsText), vni, true);
  }
  // The switch joins (or leaves) a routing domain through its configuration record.
  void SwitchInDomain(const std::string& lsText, const std::string& rdText, uint32_t op = OPERATION_UPDATE) {
    db::LogSwitchConfigMsg ls;
    StringToUuidMsg(lsText, *ls.mutable_id());
    StringToUuidMsg(rdText, *ls.mutable_routing_domain_id());
    std::list<CairnDBUpdateMsg> records;
    records.emplace_back(ObjType::LOG_SWITCH_CONFIG, IdBytes(lsText), op, Prop::LS_ROUTING_DOMAIN_ID,
                         ls.SerializeAsString());
    configTable_->UpdateDesiredState(records, false);
  }
  // The number of references the table holds.
  size_t References() const {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    size_t n = 0;
    for (const auto& e : bfd_->Table())
      for (const auto& [id, value] : *e.remotes) n += value.localIDs.size();
    return n;
  }

  boost::intrusive_ptr<BFDTableAppImpl> bfd_;

 private:
  static void AddObjectRecords(std::list<CairnDBUpdateMsg>& records,
                               std::set<std::pair<uint32_t, std::string>>& known) {
    std::list<CairnDBUpdateMsg> objects;
    for (const CairnDBUpdateMsg& r : records)
      if (r.operation == OPERATION_UPDATE && known.emplace(r.objectType, r.objectId).second)
        objects.emplace_back(r.objectType, r.objectId, OPERATION_UPDATE, std::string(), std::string());
    records.splice(records.begin(), objects);
  }
  std::set<std::pair<uint32_t, std::string>> runtimeObjects_, desiredObjects_;
};

}  // namespace Havlo::test
