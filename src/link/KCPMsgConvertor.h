// KCP encoder: turns switch configuration (entity updates, switch properties, containers and
// the full-sync lists) into KCP messages of at most 10240 bytes and hands each to its sink,
// the config app, which queues it on the configuration channel.
//
// Contract: no mutable state; any thread may call any operation, and the messages of one call
// reach the sink in order, on the caller's thread. Each message is a zero-filled malloc block
// owned by the sink from SendMsg on. Lists marked "consumed" are emptied by the call. The
// sink is not owned and must outlive the encoder.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "link/KcpMessage.h"
#include "runtime/RefCount.h"

namespace Havlo {

// Where an encoder's messages go; the config app implements it.
class IKCPMsgSink {
 public:
  // Takes ownership of msg; its length is the big-endian u16 at bytes 2-3.
  virtual void SendMsg(const unsigned char* msg) = 0;

 protected:
  ~IKCPMsgSink() = default;
};

class IKCPMsgConvertor {
 public:
  virtual void SendMsg(const unsigned char* msg) = 0;
  virtual ~IKCPMsgConvertor() = default;
};

class KCPMsgConvertor : public xal::RefCounted<KCPMsgConvertor, xal::IRefCountable>, public IKCPMsgConvertor {
 public:
  // Room for entities in one Port or Pyxnic Property Update (10240 less 10 bytes of header,
  // flags, TLV header and operation).
  static constexpr unsigned kEntityRoom = kcp::kAgentMaxMsgLength - 10;
  static constexpr unsigned kQswSplitTlvLength = 10165;  // TLVs this long or longer are cut
  static constexpr unsigned kQswPieceSize = 10160;
  static constexpr unsigned kPortListChunk = 213;
  static constexpr unsigned kContainerListChunk = 213;
  static constexpr unsigned kPyxnicListChunk = 639;
  static constexpr unsigned kQswListChunk = 159;
  static constexpr unsigned kPortContainerListChunk = 212;

  explicit KCPMsgConvertor(IKCPMsgSink* sink) : sink_(sink) {}

  // Port (entityType 1) or Pyxnic Property Updates, split so that every message fits;
  // the more flag is set on every message of the update but the last.
  bool SendQVSEntityUpdate(const QVSEntityUpdate& update);
  // One QSW Property Update per item, or per piece of an item too long for one message;
  // frees every TLV block and empties items. An item whose switch ID does not fit its
  // 64-byte field is logged and not sent (false).
  bool SendQSWPropertyUpdate(uint8_t op, std::list<QSWPropertyItem>& items);
  // Container Updates in batches of whole records (consumed). A record with too many
  // addresses for any message is logged and dropped (false).
  bool SendContainerUpdate(std::list<ContainerRecord>& records);
  // Port ContainerList Updates of up to 212 container VIF IDs (consumed), each repeating
  // the host VIF ID; an empty list sends the update without containers.
  bool SendPortContainerListUpdate(std::list<std::string>& containerVifIds, const std::string& hostVifId);
  // QSW List Updates of up to 159 switch IDs; an empty list sends nothing.
  bool SendQSWListFullSync(const std::list<std::string>& switchIds);
  // ContainerList (an empty list still sends its empty update), PortList and PyxnicList
  // Updates, in that order.
  bool SendPortListFullSync(const std::list<std::string>& containerVifIds, const std::list<std::string>& portIds,
                            const std::list<std::string>& pyxnicNames);
  // The 9-byte list update of dataType without entries.
  bool SendEmptyListUpdate(uint16_t dataType);

  // Logs the message (debug note, info dump) and hands it to the sink.
  void SendMsg(const unsigned char* msg) override;
  void SendToDP(const unsigned char* msg) { SendMsg(msg); }

 private:
  bool SendIdList(uint16_t dataType, const std::list<std::string>& ids, unsigned width, unsigned chunk);

  IKCPMsgSink* sink_;
};

}  // namespace Havlo
