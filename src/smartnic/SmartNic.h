// Havlo::SmartNic: the SmartNIC fan-out of a SmartNIC host. It owns the demultiplexer, the
// runtime-state multiplexer, the backing table and the realisation-barrier tracker; follows the
// host switches' backings (object type 219 of vdb 1); opens on every card vdb a monitor of the
// seven runtime types the card writes there and closes it when the backing goes or moves; runs
// the fan-out's part of each barrier of vdb 1; and forwards the host's runtime writes, its
// realisation reports and the CLI's lists.
//
// Contract: the database client builds it (MakeSmartNicFactory) and owns it; every call of
// SmartNicFanout and DecoderHandOff comes from the database library's callback thread, one at a
// time, and so do the card vdbs' callbacks; reports, runtime writes and CLI lists come from
// other threads and reach objects that guard themselves. This object takes no lock. Card vdbs are
// 2 to 65535 (the library takes 16 bits; vdb 1 is the host's own): a backing that names another
// vdb is kept in the table but opens, places and flushes nothing.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "cairndb/CardRuntime.h"
#include "cairndb/SmartNicFanout.h"
#include "cairndb/decoder/DecoderHandOff.h"
#include "platform/cairndb/CairnDbClient.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxNode.h"
#include "smartnic/FanoutRows.h"
#include "smartnic/FanoutWriter.h"
#include "smartnic/Mux.h"
#include "smartnic/Rtf.h"
#include "smartnic/SNTable.h"

namespace Havlo {

class SmartNic : public SmartNicFanout, public DecoderHandOff, public RealisationSink {
 public:
  using Update = ostrad::xal::cairndb::MonitorUpdateMsg;
  using Requests = std::list<ostrad::xal::cairndb::ModifyRequestMsg>;

  SmartNic(const boost::shared_ptr<xal::cairndb::CairnDbClientInterface>& dbClient, uint32_t monitorId,
           std::unique_ptr<IFanoutWriter> writer);
  ~SmartNic() override;
  SmartNic(const SmartNic&) = delete;
  SmartNic& operator=(const SmartNic&) = delete;

  // ---- SmartNicFanout ----
  void ChannelStatusChangeCB(bool up) override;
  void SmartnicBackingMonitorUpdateCB(const Update& update) override;
  void MonitorBarrierCB(bool fullSync) override;
  void WriteLocalConfig(bool fullSync, Requests& msgs) override;
  void WriteLocalL2(bool fullSync, Requests& msgs, Requests& globalMsgs) override;
  Demux* GetDemux() override { return demux_.get(); }
  Rtf* GetRtf() override { return rtf_.get(); }
  bool GetDemuxNodeById(const std::string& id, uint32_t type, DemuxNode& out) override;
  void GetDemuxNodeByType(int32_t type, std::list<DemuxNode>& nodes) override;
  void GetAllDemuxNodes(std::list<DemuxNodeInfo>& nodes) override;
  void GetMuxConfigInfoList(std::list<MuxInfo>& rows) override;
  void GetMuxL2InfoList(std::list<MuxInfo>& rows) override;
  void GetMuxGlobalVtepList(std::list<std::string>& rows) override;
  void GetHostSwitchMappingTable(std::list<HostSwitchMappingRow>& rows) override;
  void GetRtfTable(std::list<RtfTableRow>& rows) override;

  // ---- DecoderHandOff: the host's configuration objects, for the demultiplexer ----
  void Backing(const Update& update) override { SmartnicBackingMonitorUpdateCB(update); }
  void Typed(uint32_t objectType, const Update& update, const google::protobuf::Message& object,
             const google::protobuf::Message& op, std::list<CairnDBUpdateMsg>* records) override;
  void Generic(uint32_t objectType, uint32_t dbOperation, const std::string& objectId, const Update& update) override;

  // ---- RealisationSink: the host's own reports, for the tracker ----
  void HandleLocalProcessedBarrierMsg(uint32_t verticalId, uint64_t barrierNum) override;
  void HandleLocalRuntimeErrorMsg(uint32_t componentId,
                                  const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors) override;

 protected:
  void ProcessSmartnicBacking(bool fullSync);
  void RegisterSmartNicMonitorCB(uint32_t vdbId);
  void UnregisterSmartNicMonitorCB(uint32_t vdbId);
  void SmartNicMonitorUpdateCB(uint32_t vdbId, const Update& update);
  void SmartNicMonitorBarrierCB(uint32_t vdbId);

 private:
  // A vdb stops backing hostSwitchId: its monitor closes and the demultiplexer drops it.
  void CloseVdb(uint32_t vdbId, const std::string& hostSwitchId);

  std::unique_ptr<IFanoutWriter> writer_;  // first in, last out: the others write through it
  boost::shared_ptr<SNTable> snTable_;
  boost::intrusive_ptr<Rtf> rtf_;
  boost::intrusive_ptr<Mux> mux_;
  boost::intrusive_ptr<Demux> demux_;
  std::list<Update> pendingBackingUpdates_;
  boost::shared_ptr<xal::cairndb::CairnDbClientInterface> dbClient_;
  uint32_t monitorId_;
};

// The factory start-up gives the database client on a SmartNIC host: a SmartNic that writes
// through that client.
SmartNicFactory MakeSmartNicFactory();

}  // namespace Havlo
