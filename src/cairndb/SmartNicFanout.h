// The SmartNIC fan-out of a SmartNIC host, as the database client drives it.
//
// Contract: the database client builds the fan-out once, on a SmartNIC host only, through the
// factory it was given, and owns it for its whole life; the fan-out keeps the reference to the
// client that the factory passes it and must not use it after the client began destruction (the
// client outlives the fan-out, so the fan-out holds no counted reference back and the two never
// form a cycle). The channel, update and barrier operations run on the database library's
// callback thread, one at a time, synchronously; the write operations run on the threads that
// write runtime state. Nothing is returned: the fan-out reports its own failures.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "ostrad/xal/cairndb.pb.h"

namespace xal::cairndb {
class CairnDbClient;
}

namespace Havlo {

class CairndbClient;
class Demux;
class Rtf;
// The fan-out's rows (smartnic/DemuxNode.h, smartnic/FanoutRows.h); the client only passes
// them through to the CLI.
struct DemuxNode;
struct DemuxNodeInfo;
struct MuxInfo;
struct HostSwitchMappingRow;
struct RtfTableRow;

class SmartNicFanout {
 public:
  virtual ~SmartNicFanout() = default;

  // The database channel went up (true) or down; called after the client updated its own flags.
  virtual void ChannelStatusChangeCB(bool up) = 0;
  // A HOST_SWITCH_SMARTNIC_BACKING (219) update of the main monitor, before it is decoded.
  virtual void SmartnicBackingMonitorUpdateCB(const ostrad::xal::cairndb::MonitorUpdateMsg& update) = 0;
  // The fan-out's part of every barrier of the main monitor, before the client ships its own
  // transaction.
  virtual void MonitorBarrierCB(bool isFullSync) = 0;
  // The host's own config (kind 1) and L2 (kind 2) runtime requests, for the multiplexer, which
  // decides what reaches the database.
  virtual void WriteLocalConfig(bool fullSync, std::list<ostrad::xal::cairndb::ModifyRequestMsg>& msgs) = 0;
  virtual void WriteLocalL2(bool fullSync, std::list<ostrad::xal::cairndb::ModifyRequestMsg>& msgs,
                            std::list<ostrad::xal::cairndb::ModifyRequestMsg>& more) = 0;

  // The demultiplexer and the barrier tracker (borrowed: they live as long as the fan-out; a
  // caller that keeps one takes a counted reference), or null in a fan-out without them.
  virtual Demux* GetDemux() { return nullptr; }
  virtual Rtf* GetRtf() { return nullptr; }
  // The CLI's lists; each appends to the caller's list (a fan-out without the table adds nothing).
  virtual bool GetDemuxNodeById(const std::string& /*id*/, uint32_t /*type*/, DemuxNode& /*out*/) { return false; }
  virtual void GetDemuxNodeByType(int32_t /*type*/, std::list<DemuxNode>& /*nodes*/) {}
  virtual void GetAllDemuxNodes(std::list<DemuxNodeInfo>& /*nodes*/) {}
  virtual void GetMuxConfigInfoList(std::list<MuxInfo>& /*rows*/) {}
  virtual void GetMuxL2InfoList(std::list<MuxInfo>& /*rows*/) {}
  virtual void GetMuxGlobalVtepList(std::list<std::string>& /*rows*/) {}
  virtual void GetHostSwitchMappingTable(std::list<HostSwitchMappingRow>& /*rows*/) {}
  virtual void GetRtfTable(std::list<RtfTableRow>& /*rows*/) {}
};

// Builds the fan-out from the library client, the client's monitor id and the client itself.
// It runs inside the client's constructor: the fan-out may keep the reference but must not call
// the client before the client's Start.
using SmartNicFactory = std::function<boost::shared_ptr<SmartNicFanout>(
    const boost::shared_ptr<xal::cairndb::CairnDbClient>& dbClient, uint32_t monitorId, CairndbClient& client)>;

}  // namespace Havlo
