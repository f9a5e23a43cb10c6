// Capture files of live-trace sessions (one pcapng file per session and direction), the app's
// own invalidation of a session whose file failed, and the reassembly of fragmented results.
#include <cerrno>
#include <cstring>

#include <boost/make_shared.hpp>

#include "link/CfgUdsLink.h"
#include "runtime/Logger.h"
#include "trace/livetrace/LivetraceAppImpl.h"
#include "trace/livetrace/LtrMessages.h"
#include "trace/livetrace/PcapngBlocks.h"

namespace Havlo {

// Registers a session side and opens its file. It reads the session id (offset 0) and the
// direction byte (offset 43) from the create body, so BuildLtrCreateMsg must have filled that body
// first.
bool LivetraceAppImpl::CreatePktcapFile(const unsigned char* createBody) {
  bool ok = false;
  {
    xal::LockGuard lock(sessionsMutex_);
    const uint64_t sessionId = ltr::U64(createBody, 0);
    const uint8_t d = createBody[43];
    std::shared_ptr<PktcapFileHandler> handler = std::make_shared<PktcapFileHandler>();
    bool forward = true;
    auto it = sessions_.find(sessionId);
    // A new session may begin with either side: direction 0 (not stated) and 1 open the forward
    // file, 2 the backward one. A known session accepts only the side it lacks, so direction 1
    // passes when just the backward side exists, while a repeated direction, or 0, is refused.
    if (it == sessions_.end()) {
      if (d > 2) return false;
      forward = d != 2;
      auto session = std::make_shared<PktcapActionSession>();
      session->Side(forward) = handler;
      sessions_.emplace(sessionId, session);
    } else {
      PktcapActionSession& s = *it->second;
      if (d == 1 && !s.forward && s.backward) {
        forward = true;
      } else if (d == 2 && !s.backward && s.forward) {
        forward = false;
      } else {
        HAVLO_LOG(kLogError,
                  "%1: cannot initialize specified PktcapFileHandler pointer, pointer of this PktcapFileHandler has "
                  "been initialized orpointer of opposite PktcapFileHandler is not initialized.sessionID: %2, "
                  "direction: %3, is fwdHandlerassigned: %4, is bakHandler assigned: %5",
                  name_, static_cast<unsigned long>(sessionId), unsigned(d), bool(s.forward), bool(s.backward))
            .AddTag("errorCode:LCP02107");
        return false;
      }
      s.Side(forward) = handler;
    }
    if (!PrepareDirectory()) return false;  // never a file in a directory that is not ours
    std::string baseName;
    const int fd = directory_.CreateFile(&baseName);
    if (fd < 0) {
      // Saved at once, because the calls made for the log record may change errno.
      const int error = errno;
      HAVLO_LOG(kLogError, "%1: failed to create temp file %2 for session %3 due to %4", name_,
                CaptureDirectory::Path() + CaptureDirectory::kTemplate, static_cast<unsigned long>(sessionId),
                std::strerror(error))
          .AddTag("errorCode:LCP02107");
      return false;
    }
    auto file = std::make_shared<boost::iostreams::file_descriptor>(fd, boost::iostreams::close_handle);
    if (!file->is_open()) {
      HAVLO_LOG(kLogError, "%1: failed to open the file %2", name_, baseName).AddTag("errorCode:LCP02107");
      return false;
    }
    handler->file = file;
    handler->name = baseName;
    std::string error;
    // A pcapng file must begin with its section header, and the interface description must precede
    // the packet blocks that refer to it, so both are written before any result can be appended.
    if (handler->Write(pcapng::SectionHeaderBlock() + pcapng::InterfaceDescriptionBlock(), &error)) {
      ok = true;
    } else {
      WriteFailed(sessionId, !forward, error);
    }
  }
  // Runs after the scope above has released the sessions lock; it sends what WriteFailed queued
  // there.
  FlushInvalidations();
  return ok;
}

void LivetraceAppImpl::HandleResultPktcapMsg(const unsigned char* body, size_t length) {
  // Checked here as well as in OnReceive, since a body reassembled from fragments does not pass
  // through that check.
  const auto need = ltr::NeededBodyLength(ltr::kResultPktcap, body, length);
  if (!need) {
    HAVLO_LOG(kLogError, "%1: drop packet capture of %2 bytes that do not hold its fields", name_,
              static_cast<unsigned long>(length))
        .AddTag("errorCode:LCP02107");
    return;
  }
  {
    xal::LockGuard lock(sessionsMutex_);
    const uint64_t sessionId = ltr::U64(body, 0);
    const bool isReverse = body[12] != 0;
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) {
      HAVLO_LOG(kLogError, "%1: session %2 unregistered", name_, static_cast<unsigned long>(sessionId))
          .AddTag("errorCode:LCP02107");
      return;
    }
    PktcapActionSession& s = *it->second;
    // A reverse packet goes to the backward file only if the session has one. In a session with
    // just a forward side, packets of both directions land in the forward file.
    const bool backward = isReverse && s.backward;
    const std::shared_ptr<PktcapFileHandler> handler = backward ? s.backward : s.forward;
    if (!handler) {
      HAVLO_LOG(kLogError,
                "%1: cannot find matched PktcapFileHandler for this pcapMsg from the session, sessionID: %2, "
                "isInnerTn: %3, isReverse: %4, is pHandler assigned: %5",
                name_, static_cast<unsigned long>(sessionId), bool(s.backward), isReverse, false)
          .AddTag("errorCode:LCP02107");
      return;
    }
    if (!handler->IsOpen()) {
      HAVLO_LOG(kLogError, "%1: session %2 does not have an opened file", name_, static_cast<unsigned long>(sessionId))
          .AddTag("errorCode:LCP02107");
      return;
    }
    // One bit per field, from bit 0 up: a flags byte of 0x05 sets vlanValid and tso and leaves the
    // other five clear.
    const unsigned flags = body[26];
    pcapng::PacketFields fields;
    fields.packetId = ltr::U32(body, 8);
    fields.vlanValid = flags & 1;
    fields.vniValid = flags >> 1 & 1;
    fields.tso = flags >> 2 & 1;
    fields.csum = flags >> 3 & 1;
    fields.csumVfd = flags >> 4 & 1;
    fields.innerOffload = flags >> 5 & 1;
    fields.innerCsumVfd = flags >> 6 & 1;
    fields.vlanId = ltr::U16(body, 27);
    fields.vni = ltr::U32(body, 29);
    // The packet bytes start at offset 33, right after the u32 at 29, and their count is the u32
    // at 22.
    const std::string block = pcapng::EnhancedPacketBlock(ltr::U64(body, 14), body + 33, ltr::U32(body, 22),
                                                          pcapng::PacketComment(fields));
    std::string error;
    if (!handler->Write(block, &error)) WriteFailed(sessionId, isReverse, error);
  }
  FlushInvalidations();
}

// Closes and removes the failed side's file and queues the report without sending it, because both
// callers still hold the sessions lock. That lock is recursive, so taking it again here does not
// block. The callers must run FlushInvalidations once they have released it.
void LivetraceAppImpl::WriteFailed(uint64_t sessionId, bool backward, const std::string& error) {
  HAVLO_LOG(kLogError, "%1: Failed to write PCAP file for %2", name_, error);
  xal::LockGuard lock(sessionsMutex_);
  PendingInvalidation pending;
  pending.metadata.set_session_id(sessionId);
  pending.metadata.set_is_reverse(backward);
  CloseSessionFiles(sessionId, backward ? 2 : 1, true);
  pendingInvalidations_.push_back(std::move(pending));
}

// Sends the app's own invalidations once the sessions lock is free: the agent link's Send takes
// the link's lock, which the request road holds while it takes the sessions lock.
void LivetraceAppImpl::FlushInvalidations() {
  std::vector<PendingInvalidation> pending;
  {
    xal::LockGuard lock(sessionsMutex_);
    // The swap takes the whole queue in one step, so two threads flushing at once cannot send the
    // same entry twice.
    pending.swap(pendingInvalidations_);
  }
  for (const PendingInvalidation& p : pending) {
    ostrad::xal::lcp::LcpDpMsg message;
    auto* invalidation = message.mutable_livetrace_msg()->mutable_invalidation();
    *invalidation->mutable_metadata() = p.metadata;
    invalidation->set_reason(lt::LivetraceInvalidationMsg::INVALIDATE_PCAP_IO_FAILURE);
    // A failed send is logged and the entry is not queued again; the file is already closed by
    // then.
    if (!SendReport(message)) {
      HAVLO_LOG(kLogError, "%1: failed to send invalidation to xal-opsagent", name_).AddTag("errorCode:LCP02103");
    }
  }
}

// Feeds one fragment to the chains and acts only when it completes a body. Such a body has no
// message header, so the minimum lengths are the fixed lengths less the header. Only counter and
// packet-capture results are passed on; other types and shorter bodies are dropped without a
// record.
void LivetraceAppImpl::HandleFragMsg(const unsigned char* msg, size_t length) {
  auto body = chains_.Handle(msg, length, clock_());
  if (!body) return;
  const size_t total = body->bytes.size();
  if (body->type == ltr::kResultCounter && total >= ltr::kCounterFixedLength - ltr::kHeaderLength) {
    HandleResultCounterMsg(body->bytes.data(), total);
  } else if (body->type == ltr::kResultPktcap && total >= ltr::kPktcapFixedLength - ltr::kHeaderLength) {
    HandleResultPktcapMsg(body->bytes.data(), total);
  }
}

// Uses the same clock that stamps the chains in HandleFragMsg, as ages would mean nothing across
// two clocks.
void LivetraceAppImpl::ExpireFragmentChains() { chains_.Expire(clock_()); }

}  // namespace Havlo
