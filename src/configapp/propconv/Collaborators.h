// The neighbours the property converter hands work to that live in other units: the
// container-interface configuration and the IPFIX app.
//
// Contract: called under the process-wide recursive mutex, from the converter's handlers and
// timers. Every operation has the behaviour of a node without container interfaces or IPFIX
// configuration (nothing known, nothing added, nothing sent), so the converter runs without
// them; the units that own these features derive from the interfaces and fill them in.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "configapp/propconv/PortInfo.h"
#include "link/KcpMessage.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/upm/UPMService.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class ICIFConfig {
 public:
  virtual ~ICIFConfig() = default;

  // Port classification.
  virtual bool IsChildSegmentPort(const std::string& /*portId*/) XAL_REQUIRES(processMutex) { return false; }
  // A container-channel pyxnic port or one of the container-interface ports.
  virtual bool KnowsPort(const std::string& /*portId*/) XAL_REQUIRES(processMutex) { return false; }
  // Whether KnowsPort or IsKnownLattixPort may be true for some port (false: the converter asks
  // neither); whoever overrides one of them overrides this too.
  virtual bool KnowsAnyPort() XAL_REQUIRES(processMutex) { return false; }
  virtual bool IsKnownLattixPort(const std::string& /*portId*/) XAL_REQUIRES(processMutex) { return false; }
  virtual bool IsLattixPyxnicPort(const std::string& /*portId*/) XAL_REQUIRES(processMutex) { return false; }
  // The VM port a child segment port hangs off, and the switch held for it.
  virtual bool GetChildSegmentParent(const std::string& /*childPortId*/, std::string* /*vmPortId*/) XAL_REQUIRES(processMutex) { return false; }
  virtual std::string ChildSegmentSwitch(const std::string& /*childPortId*/) XAL_REQUIRES(processMutex) { return {}; }

  // Properties of a container-interface port; true when something was added.
  virtual bool SetCIFPortProperty(const std::string& /*portKey*/, QVSEntityUpdate& /*out*/) XAL_REQUIRES(processMutex) { return false; }
  virtual void GetChildSegmentPorts(std::list<std::string>* /*containerVifIds*/) XAL_REQUIRES(processMutex) {}

  // Port list events.
  virtual void AddCIFPort(const VifInfo& /*hostVif*/) XAL_REQUIRES(processMutex) {}
  virtual void AddLattixPyxnicPort(const std::string& /*portId*/, const std::string& /*vifId*/,
                                   const std::string& /*hostSwitchId*/) XAL_REQUIRES(processMutex) {}
  virtual void ClearPortSyncFlags(const std::string& /*vifId*/) XAL_REQUIRES(processMutex) {}
  virtual void RemoveLattixPyxnic(const std::string& /*vifId*/) XAL_REQUIRES(processMutex) {}
  virtual void DeleteCIFPort(const std::string& /*lspId*/, bool /*inPortList*/, const std::string& /*vifId*/) XAL_REQUIRES(processMutex) {}

  // Resync.
  virtual void ResyncCIFPort(bool /*full*/) XAL_REQUIRES(processMutex) {}
  virtual void ClearAllSyncFlags() XAL_REQUIRES(processMutex) {}
  virtual void SetCIFOutOfSync(const std::string& /*vifId*/) XAL_REQUIRES(processMutex) {}
  virtual void SendPortContainerList(const std::string& /*hostVifId*/) XAL_REQUIRES(processMutex) {}

  // Child segment ports of VLAN-attached child switches.
  virtual void AddChildSegmentPort(const std::string& /*vmPortId*/, const std::string& /*vmVifId*/,
                                   const std::string& /*childSwitchId*/, uint16_t /*vlan*/) XAL_REQUIRES(processMutex) {}
  virtual void DeleteChildSegmentPorts(const std::string& /*vmPortId*/, const std::string& /*vmVifId*/,
                                       uint16_t /*vlan*/) XAL_REQUIRES(processMutex) {}
  virtual void DeleteChildSegmentPort(const std::string& /*vmPortId*/, const std::string& /*vmVifId*/,
                                      uint16_t /*vlan*/) XAL_REQUIRES(processMutex) {}

  // Attachments.
  virtual void AddLattixPortForVIFLSPAttachment(const std::string& /*vifId*/, const std::string& /*lspId*/) XAL_REQUIRES(processMutex) {}
  virtual void DeleteLattixPortForVIFLSPDetachment(const std::string& /*vifId*/) XAL_REQUIRES(processMutex) {}
  virtual void HandleCIFUpdateMsg(const ostrad::xal::cairndb::UuidMsg& /*lspId*/,
                                  const ostrad::xal::cairndb::LogSwitchPortAttachmentMsg& /*attachment*/,
                                  const ostrad::xal::cairndb::LogSwitchPortConfigMsg& /*config*/) XAL_REQUIRES(processMutex) {}

  // Records of the config app's component entry (transport nodes, config spans).
  virtual void UpdateDesiredState(std::list<CairnDBUpdateMsg>& /*records*/, bool /*isFullSync*/) {}
  virtual void Stop() {}
};

class IIpfixApp {
 public:
  virtual ~IIpfixApp() = default;
  virtual void start() {}
  virtual void stop() {}
  // Adds the port's IPFIX port properties; true when something was added.
  virtual bool GetPortIpfixConfigUpdate(const ostrad::xal::cairndb::UuidMsg& /*lspId*/, QVSEntityUpdate& /*out*/) {
    return false;
  }
  // A resync has just sent the port's entity with what GetPortIpfixConfigUpdate added.
  virtual void NoteRestated(uint64_t /*hi*/, uint64_t /*lo*/) {}
  // The CLI's queries: every switch port's effective IPFIX switch profile record, appended in
  // the service's order; the effective profile of one port (serialised id), zero or one.
  virtual void GetIpfixEffectiveProfiles(std::vector<xal::upm::ProfileUpdate>& /*out*/) {}
  virtual void GetEffectiveProfileByEntity(uint32_t /*entityType*/, const std::string& /*entityId*/,
                                           std::vector<ostrad::xal::cairndb::ProfileMsg>& /*out*/) {}
};

}  // namespace Havlo
