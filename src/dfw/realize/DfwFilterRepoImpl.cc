#include "dfw/realize/DfwFilterRepoImpl.h"

#include <mutex>

#include "dfw/DfwLibrary.h"
#include "dfw/DfwText.h"
#include "dfw/DfwLog.h"
#include "link/DataplanePyxlink.h"
#include "runtime/Logger.h"

namespace Havlo {

DfwFilterRepoImpl::DfwFilterRepoImpl(DfwRepoOwner* owner) : _dfwMain(owner) {
  _link = new DataplanePyxlink(
      kChannelName, [this](const unsigned char* msg, int len) { DataplanePktHandler(msg, len); },
      [this](DataplaneLink* link, DataplaneLink::LinkStatus status) { OnLinkStatusChange(link, status); }, nullptr,
      kChannelBufferSize);
  DFW_LOG(kLogInfo, "dfw: Created DfwFilterRepo instance\n");
}

DfwFilterRepoImpl::~DfwFilterRepoImpl() { DFW_LOG(kLogInfo, "dfw: Destroyed DfwFilterRepo instance\n"); }

void DfwFilterRepoImpl::Start(int queryInterval) {
  if (queryInterval > 0) _queryInterval = static_cast<uint32_t>(queryInterval);
  _link->Start();
  DFW_LOG(kLogInfo, "dfw: DfwFilterRepo started\n");
}

void DfwFilterRepoImpl::Stop() {
  _queryRunning.store(false);
  _updateRunning.store(false);
  _link->Stop();
}

void DfwFilterRepoImpl::OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status) {
  if (link != _link.get()) return;
  if (status == DataplaneLink::kLinkUp) {
    DFW_LOG(kLogInfo, "dfw: %1: Received %2 up notification\n", "OnLinkStatusChange", kChannelName);
  } else if (status == DataplaneLink::kLinkDown) {
    DFW_LOG(kLogInfo, "dfw: %1: Received %2 down notification\n", "OnLinkStatusChange",
                 kChannelName);
  }
}

void DfwFilterRepoImpl::DataplanePktHandler(const unsigned char*, int) {}

void DfwFilterRepoImpl::GetVifs(RuleComponentType type, DfwFilterMap& out) {
  std::shared_lock<std::shared_mutex> lock(_filterLock);
  out = type == RULE_COMPONENT_SI ? _siFilters : _dfwFilters;
}

void DfwFilterRepoImpl::GetFilters(DfwFilterMap& out, RuleComponentType type) {
  std::shared_lock<std::shared_mutex> lock(_filterLock);
  const DfwFilterMap* from = type == RULE_COMPONENT_DFW ? &_dfwFilters : type == RULE_COMPONENT_SI ? &_siFilters : nullptr;
  if (from == nullptr) return;
  for (const auto& [vif, record] : *from) out[vif] = record;
}

bool DfwFilterRepoImpl::GetFilterOfVif(const std::string& vifId, RuleComponentType type, std::string* lspIdOut) {
  std::shared_lock<std::shared_mutex> lock(_filterLock);
  const char* format = type == RULE_COMPONENT_DFW ? "dfw: Getting dfw filter of vif %1\n\n"
                       : type == RULE_COMPONENT_SI ? "dfw: Getting si filter of vif %1\n\n"
                                                   : "dfw: Getting default dfw filter of vif %1\n\n";
  DFW_LOG(kLogDebug, format, Outside(vifId));
  const DfwFilterMap& filters = type == RULE_COMPONENT_SI ? _siFilters : _dfwFilters;
  auto it = filters.find(vifId);
  if (it == filters.end()) return false;
  *lspIdOut = DfwFieldText(it->second.info.lspId);
  DFW_LOG(kLogTrace, "dfw: find vif %1 with %2 filter %3, lsp: %4\n\n", Outside(vifId),
               RuleComponentTypeToString(type), Outside(DfwFieldText(it->second.info.filterName)),
               Outside(*lspIdOut));
  return true;
}

void DfwFilterRepoImpl::GetFilterVifs(std::set<std::string>& out) {
  std::shared_lock<std::shared_mutex> lock(_filterLock);
  for (const auto& entry : _dfwFilters) out.insert(entry.first);
  for (const auto& entry : _siFilters) out.insert(entry.first);
}

std::string DfwFilterRepoImpl::FindVifOfFilter(const std::string& filterName, const DfwFilterMap& filters) {
  const std::string name = filterName.substr(0, sizeof(KernelFilterInfo::filterName));
  for (const auto& [vif, record] : filters)
    if (DfwFieldText(record.info.filterName) == name) return vif;
  return std::string();
}

void DfwFilterRepoImpl::UpdateFilterMac(const std::string& vif, const uint64_t* mac) {
  std::unique_lock<std::shared_mutex> lock(_filterLock);
  auto it = _dfwFilters.find(vif);
  if (it == _dfwFilters.end()) return;
  it->second.mac = *mac;
  DFW_LOG(kLogDebug, "dfw: Updated mac for filter vif %1.\n", Outside(vif));
}

void DfwFilterRepoImpl::ClearImportedFilter(const std::string& vif) {
  std::unique_lock<std::shared_mutex> lock(_filterLock);
  if (_importList.erase(vif) != 0) {
    DFW_LOG(kLogDebug, "dfw: Cleared filter vif %1 from import list.\n", Outside(vif));
  }
  auto it = _dfwFilters.find(vif);
  if (it == _dfwFilters.end()) return;
  it->second.importTime = 0;
  DFW_LOG(kLogInfo, "dfw: Cleared imported filter vif %1.\n", Outside(vif));
}

bool DfwFilterRepoImpl::PutFilter(const DfwFilterRecord& record, int64_t now) {
  const std::string vif = DfwFieldText(record.info.vifId);
  const RuleComponentType type = DfwAgentNameToComponentType(DfwFieldText(record.info.agentName).c_str());
  if (vif.empty() || type == RULE_COMPONENT_OTHER) return false;
  std::unique_lock<std::shared_mutex> lock(_filterLock);
  DfwFilterRecord& kept = (type == RULE_COMPONENT_SI ? _siFilters : _dfwFilters)[vif];
  kept = record;
  if (type == RULE_COMPONENT_DFW && (record.info.flags & kDfwFilterImported) != 0 && record.importTime == 0) {
    kept.importTime = now;
    _importList[vif] = now;
  }
  return true;
}

void DfwFilterRepoImpl::ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>&, bool) {}

void DfwFilterRepoImpl::ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>&, bool) {}

}  // namespace Havlo
