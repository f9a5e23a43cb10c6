// The SmartNIC fan-out's objects and the CLI's lists over them, reached through the client.
#include "cairndb/CairndbClient.h"

namespace Havlo {

// The fan-out exists only on a SmartNIC host, so callers on other nodes get null. The pointer is
// borrowed and lives as long as the fan-out.
Demux* CairndbClient::GetDemux() const { return smartNic ? smartNic->GetDemux() : nullptr; }

Rtf* CairndbClient::GetRtf() const { return smartNic ? smartNic->GetRtf() : nullptr; }

// False means either that there is no fan-out or that it found no such node; without a fan-out,
// out keeps its old content.
bool CairndbClient::GetDemuxNodeById(const std::string& id, uint32_t type, DemuxNode& out) const {
  return smartNic && smartNic->GetDemuxNodeById(id, type, out);
}

// Without a fan-out the caller's list stays as it was, not cleared, so a list that is reused must
// be emptied by the caller. The list getters below behave alike.
void CairndbClient::GetDemuxNodeByType(int32_t type, std::list<DemuxNode>& nodes) const {
  if (smartNic) smartNic->GetDemuxNodeByType(type, nodes);
}

void CairndbClient::GetAllDemuxNodes(std::list<DemuxNodeInfo>& nodes) const {
  if (smartNic) smartNic->GetAllDemuxNodes(nodes);
}

void CairndbClient::GetMuxConfigInfoList(std::list<MuxInfo>& rows) const {
  if (smartNic) smartNic->GetMuxConfigInfoList(rows);
}

void CairndbClient::GetMuxL2InfoList(std::list<MuxInfo>& rows) const {
  if (smartNic) smartNic->GetMuxL2InfoList(rows);
}

void CairndbClient::GetMuxGlobalVtepList(std::list<std::string>& rows) const {
  if (smartNic) smartNic->GetMuxGlobalVtepList(rows);
}

void CairndbClient::GetHostSwitchMappingTable(std::list<HostSwitchMappingRow>& rows) const {
  if (smartNic) smartNic->GetHostSwitchMappingTable(rows);
}

void CairndbClient::GetRtfTable(std::list<RtfTableRow>& rows) const {
  if (smartNic) smartNic->GetRtfTable(rows);
}

}  // namespace Havlo
