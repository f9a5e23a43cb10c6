// Havlo::IL2App: how other parts of the agent hand messages to the overlay kernel channel.
//
// Contract: every message is a block of the C allocator that starts with the 4-byte header of
// the overlay message set (l2app/protocol/VxlanMessage.h); sending hands its ownership to the
// channel, which frees it after writing. The list operations send in list order and leave the
// list empty. No lock is taken: the channel's send queue has its own leaf lock; any thread.
#pragma once

#include <list>

namespace Havlo {

class IL2App {
 public:
  virtual ~IL2App() = default;
  // One whole message, as it is.
  virtual void SendMsgToDP(const unsigned char* msg) = 0;
  // Whole messages, each dumped to the log at info first.
  virtual void SendMsgListToDP(std::list<unsigned char*>& msgs) = 0;
  // Update sub-records, each sent as an Update message of its own.
  virtual void SendUpdateMsgListToDP(std::list<unsigned char*>& records) = 0;
};

}  // namespace Havlo
