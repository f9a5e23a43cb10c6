// The live-trace request road: a create or delete request from the operations agent checked
// field by field, its filter compiled, built into one kernel message and sent.
#include <cstdlib>
#include <cstring>

#include "link/KernelMsgAlloc.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"
#include "trace/livetrace/FilterText.h"
#include "trace/livetrace/LivetraceAppImpl.h"
#include "trace/livetrace/LtrMessages.h"

namespace Havlo {

namespace {

using Status = lt::LivetraceStatusMsg;

// Fills the u16 sample count and the flags byte of one sampled block body.
template <class Config>
bool SampledBody(const std::string& name, const Config& config, unsigned char* body, bool samplingRequired) {
  // The direction is bit 0 of the third body byte, and the other bits of that byte are left as
  // they were. It is required in all sampled blocks, even where sampling is optional.
  if (!config.has_direction()) {
    HAVLO_LOG(kLogError, "%1: missing direction", name);
    return false;
  }
  if (config.direction() == lt::DIRECTION_FORWARD) {
    body[2] &= ~1u;
  } else if (config.direction() == lt::DIRECTION_BACKWARD) {
    body[2] |= 1u;
  } else {
    HAVLO_LOG(kLogError, "%1: invalid direction %2", name, int(config.direction()));
    return false;
  }
  if (!config.has_sampling_config()) {
    // Success without a sampling config leaves the count bytes as the allocation gave them.
    if (!samplingRequired) return true;
    HAVLO_LOG(kLogError, "%1: missing sampling config", name);
    return false;
  }
  const lt::LivetraceSamplingConfigMsg& sampling = config.sampling_config();
  if (!sampling.has_sampling_type()) {
    HAVLO_LOG(kLogError, "%1: missing sampling type", name);
    return false;
  }
  if (sampling.sampling_type() != lt::SAMPLING_FIRST_N) {
    HAVLO_LOG(kLogError, "%1: unsupported sampling type %2", name, int(sampling.sampling_type()));
    return false;
  }
  if (!sampling.has_first_n_args()) {
    HAVLO_LOG(kLogError, "%1: missing arguments for first-N sampling", name);
    return false;
  }
  if (!sampling.first_n_args().has_number()) {
    HAVLO_LOG(kLogError, "%1: missing sampling number", name);
    return false;
  }
  ltr::Put16(body, 0, static_cast<uint16_t>(sampling.first_n_args().number()));
  return true;
}

// The slot (its low byte at body offset slotAt, at most 31) and the session id (body offset 0)
// of a create or delete request.
template <class Request>
bool SlotAndSession(const std::string& name, const Request& request, unsigned char* body, size_t slotAt) {
  if (!request.has_slot()) {
    HAVLO_LOG(kLogError, "%1: missing slot in request", name);
    return false;
  }
  body[slotAt] = static_cast<unsigned char>(request.slot());
  if (body[slotAt] > 31) {
    HAVLO_LOG(kLogError, "%1: invalid slot number %2", name, unsigned(body[slotAt]));
    return false;
  }
  if (!request.has_metadata()) {
    HAVLO_LOG(kLogError, "%1: missing metadata in request", name);
    return false;
  }
  if (!request.metadata().has_session_id()) {
    HAVLO_LOG(kLogError, "%1: missing session ID in request", name);
    return false;
  }
  ltr::Put64(body, 0, request.metadata().session_id());
  return true;
}

// The block header at `at`; the body follows it.
unsigned char* Block(unsigned char* msg, size_t at, uint16_t type, uint16_t length) {
  // The length counts the 4 header bytes too: a count block of 5 has one body byte, and a sampled
  // block of 7 has the u16 count and a flags byte.
  ltr::Put16(msg, at, type);
  ltr::Put16(msg, at + 2, length);
  return msg + at + 4;
}

}  // namespace

// A null message means the request was refused; where a status is due BuildLtrMsg has already sent
// it, so returning here avoids a second reply. Deletes get no status, whether or not they are
// sent.
void LivetraceAppImpl::HandleLivetraceMsg(const google::protobuf::Message& message) {
  lt::LivetraceMsg copy;
  copy.CopyFrom(message);
  unsigned char* msg = BuildLtrMsg(copy);
  if (msg == nullptr) return;
  // The send takes ownership of msg even when it fails, so it is not freed here.
  const bool sent = SendMsgToDP(msg);
  if (copy.has_request()) {
    SendStatusToOpsAgent(copy.request().metadata(), sent ? Status::SUCCESS_DELIVERED : Status::CONNECTION_ERROR);
  }
}

// Works in two passes: the filter is compiled and the total size summed first, then one block of
// that size is allocated and filled in the same order. If a message carries both a request and a
// delete, only the request is handled.
unsigned char* LivetraceAppImpl::BuildLtrMsg(const lt::LivetraceMsg& message) {
  if (!message.has_request() && !message.has_delete_request()) {
    HAVLO_LOG(kLogError, "%1: livetraceMsg does not have request or delete msg", name_);
    return nullptr;
  }
  if (message.has_request()) {
    const lt::LivetraceRequestMsg& request = message.request();
    const lt::LivetraceMetadataMsg& metadata = request.metadata();
    if (!request.has_action_config()) {
      HAVLO_LOG(kLogError, "%1: request has no action config", name_);
      SendStatusToOpsAgent(metadata, Status::LCP_FAILURE);
      return nullptr;
    }
    const lt::LivetraceActionConfigMsg& actions = request.action_config();
    const bool count = actions.has_count_action_config(), trace = actions.has_trace_action_config(),
               pktcap = actions.has_pktcap_action_config(), stats = actions.has_datapath_stats_action_config();
    std::optional<ostrad::xal::rcf::RcfRuleMsg> rule;
    // A fields filter takes precedence; a ready-made rule is used only when there is none.
    if (request.has_fields_filter()) {
      rule.emplace();
      if (!BuildFilterRule(name_, request.fields_filter(), *rule)) {
        SendStatusToOpsAgent(metadata, Status::LCP_FAILURE);
        return nullptr;
      }
    } else if (request.has_rule()) {
      rule = request.rule();
    }
    // A rule without any action is accepted; only a request with neither is refused.
    if (!rule && !count && !trace && !pktcap && !stats) {
      HAVLO_LOG(kLogError, "%1: request does not specify any actions", name_);
      SendStatusToOpsAgent(metadata, Status::LCP_FAILURE);
      return nullptr;
    }
    // Held from the compile until its code is copied, with a rule only: the analysis follows no
    // lock taken in one branch and given up in a later one, so this one is a plain lock (over the
    // wrapper, whose owner record the assert below reads).
    std::unique_lock<xal::RecursiveMutex> filterLock(filterMutex_, std::defer_lock);
    unsigned char* code = nullptr;
    uint32_t codeLength = 0;
    // Runs before the filter lock is taken, so an oversized rule does not make other requests
    // wait. It sends its own INVALID_FILTER reply, hence the bare return.
    if (rule && !FilterWithinBounds(*rule, metadata)) return nullptr;
    if (rule) {
      filterLock.lock();
      filterMutex_.AssertHeld();
      if (!rcf_->SetFilterRules(*rule)) {
        HAVLO_LOG(kLogError, "%1: rcf filter rule parse error", name_).AddTag("errorCode:LCP02109");
        // Copied while the filter lock is held, so the text belongs to this rule and not to one
        // compiled by a later request.
        const std::string error = rcf_->ErrorText();
        SendStatusToOpsAgent(metadata, Status::INVALID_FILTER, &*rule, &error);
        return nullptr;
      }
      codeLength = rcf_->FormatBuffer(code);
      if (codeLength == 0) {
        HAVLO_LOG(kLogError, "%1: rcf format byte code length is 0", name_).AddTag("errorCode:LCP02110");
        const std::string error = rcf_->ErrorText();
        SendStatusToOpsAgent(metadata, Status::INVALID_FILTER, &*rule, &error);
        return nullptr;
      }
    }
    // Must match the blocks appended below byte for byte. For example, 80 bytes of filter code
    // with a count and a packet-capture action add 84 + 5 + 7 = 96 bytes to the fixed part.
    const size_t total = ltr::kCreateFixedLength + (rule ? 4 + size_t(codeLength) : 0) + (count ? 5 : 0) +
                         (trace ? 7 : 0) + (pktcap ? 7 : 0) + (stats ? 7 : 0);
    // Tested on the full size_t sum, before it is narrowed to the header's 16-bit length field.
    if (total > ltr::kMaxMessageLength) {
      HAVLO_LOG(kLogError, "%1: filter byte code of %2 bytes makes the create message longer than %3 bytes", name_,
                codeLength, static_cast<unsigned long>(ltr::kMaxMessageLength))
          .AddTag("errorCode:LCP02110");
      const std::string error = "filter too long";
      SendStatusToOpsAgent(metadata, Status::INVALID_FILTER, &*rule, &error);
      return nullptr;
    }
    unsigned char* msg = AllocKernelMsg(total);
    ltr::Put16(msg, 0, ltr::kCreate);
    ltr::Put16(msg, 2, static_cast<uint16_t>(total));
    // From the allocation on, each refusal in this branch must go through this lambda, which frees
    // the block and sends the status. A filter lock still held is released by its unique_lock on
    // return.
    auto fail = [&] {
      std::free(msg);
      SendStatusToOpsAgent(metadata, Status::LCP_FAILURE);
      return nullptr;
    };
    // The body starts after the 4-byte header. It is filled before the action blocks because
    // CreatePktcapFile reads the session id and direction from it.
    if (!BuildLtrCreateMsg(request, msg + 4)) return fail();
    size_t at = ltr::kCreateFixedLength;
    if (rule) {
      if (code == nullptr) return fail();
      std::memcpy(Block(msg, at, ltr::kFilterBlock, static_cast<uint16_t>(4 + codeLength)), code, codeLength);
      at += 4 + codeLength;
      // The code has been copied, so the library's buffer is no longer needed. Unlocking here also
      // means that CreatePktcapFile does not take the sessions lock inside the filter lock.
      filterLock.unlock();
    }
    if (count) {
      if (!BuildCountAction(actions.count_action_config(), Block(msg, at, ltr::kCountBlock, 5))) return fail();
      at += 5;
    }
    if (trace) {
      if (!BuildSampledAction(actions.trace_action_config(), Block(msg, at, ltr::kTraceBlock, 7), true)) return fail();
      at += 7;
    }
    if (pktcap) {
      // The order of the two calls matters: no file is created for an action whose config is
      // refused. The file exists before the message is sent, so the first captured packet finds
      // its session.
      if (!BuildSampledAction(actions.pktcap_action_config(), Block(msg, at, ltr::kPktcapBlock, 7), true) ||
          !CreatePktcapFile(msg + 4))
        return fail();
      at += 7;
    }
    if (stats) {
      // The last argument makes sampling optional for statistics. As this is the last block, the
      // write position is not advanced; a block added after it would need that.
      if (!BuildSampledAction(actions.datapath_stats_action_config(), Block(msg, at, ltr::kDatapathStatsBlock, 7),
                              false))
        return fail();
    }
    return msg;
  }
  const lt::LivetraceDeleteMsg& request = message.delete_request();
  const uint64_t sessionId = request.has_metadata() ? request.metadata().session_id() : 0;
  {
    // The files are closed and removed before the delete message is checked, so this happens even
    // when the slot turns out to be missing or invalid. Packets that still arrive for the session
    // are then logged as unregistered and dropped. The lock is released before the message is
    // built.
    xal::LockGuard lock(sessionsMutex_);
    auto it = sessions_.find(sessionId);
    if (it != sessions_.end()) {
      for (bool forward : {true, false}) {
        if (it->second->IsFileOpen(forward)) it->second->CloseFile(forward);
        it->second->RemoveFile(forward, directory_);
      }
      sessions_.erase(it);
    }
  }
  unsigned char* msg = AllocKernelMsg(ltr::kDeleteLength);
  ltr::Put16(msg, 0, ltr::kDelete);
  ltr::Put16(msg, 2, ltr::kDeleteLength);
  if (!BuildLtrDeleteMsg(request, msg + 4)) {
    std::free(msg);
    return nullptr;
  }
  return msg;
}

// Applies the cheap byte limit first, which also bounds the text that FilterTermCount has to scan.
// Both limits are inclusive: 65535 bytes and, by default, 256 terms pass, while 65536 bytes or 257
// terms are refused. On refusal it sends the status itself, so the caller must not send another.
bool LivetraceAppImpl::FilterWithinBounds(const ostrad::xal::rcf::RcfRuleMsg& rule,
                                          const lt::LivetraceMetadataMsg& metadata) {
  std::string error;
  const size_t length = rule.text().size();
  if (length > kMaxFilterTextLength) {
    HAVLO_LOG(kLogError, "%1: rcf filter rule of %2 bytes is longer than %3, not compiled", name_,
              static_cast<unsigned long>(length), static_cast<unsigned long>(kMaxFilterTextLength))
        .AddTag("errorCode:LCP02109");
    error = "filter text of " + std::to_string(length) + " bytes is longer than the " +
            std::to_string(kMaxFilterTextLength) + " a create message holds";
  } else if (const size_t terms = FilterTermCount(rule.text()); terms > filterTermLimit_) {
    HAVLO_LOG(kLogError, "%1: rcf filter rule of %2 terms is longer than %3, not compiled", name_,
              static_cast<unsigned long>(terms), static_cast<unsigned long>(filterTermLimit_))
        .AddTag("errorCode:LCP02109");
    error = "filter of " + std::to_string(terms) + " terms is longer than the " + std::to_string(filterTermLimit_) +
            " the filter compiler is given";
  } else {
    return true;
  }
  SendStatusToOpsAgent(metadata, Status::INVALID_FILTER, &rule, &error);
  return false;
}

// Fills the fixed 44-byte body: session id at 0, switch id halves at 8 and 16, source port halves
// at 24 and 32, timeout at 40, slot at 42, direction at 43. A false return leaves it partly
// filled, and the caller discards it.
bool LivetraceAppImpl::BuildLtrCreateMsg(const lt::LivetraceRequestMsg& request, unsigned char* body) {
  // The text form is escaped and bounded already.
  HAVLO_LOG(kLogInfo, "%1: received LivetraceRequestMsg: %2", name_, PBMsgToString(request, 0, 0));
  if (!SlotAndSession(name_, request, body, 42)) return false;
  // Three states, so that an unset flag stays distinct: 0 not stated, 1 forward, 2 reverse.
  // CreatePktcapFile chooses the file's side from this byte.
  body[43] = !request.metadata().has_is_reverse() ? 0 : request.metadata().is_reverse() ? 2 : 1;
  if (!request.has_src_port() || !request.src_port().has_hi() || !request.src_port().has_lo()) {
    HAVLO_LOG(kLogError, "%1: invalid source port", name_);
    return false;
  }
  ltr::Put64(body, 24, request.src_port().hi());
  ltr::Put64(body, 32, request.src_port().lo());
  uint64_t switchHi = 0, switchLo = 0;
  // The request names only the port; the switch id is looked up from it. A missing pathsonde app
  // is treated like a port that is not found, and the request is refused.
  if (!pathsonde_ || !pathsonde_->FindSwitchPort(request.src_port().hi(), request.src_port().lo(), &switchHi, &switchLo)) {
    HAVLO_LOG(kLogError, "%1: failed to query QVS ID from LS ID", name_);
    return false;
  }
  ltr::Put64(body, 8, switchHi);
  ltr::Put64(body, 16, switchLo);
  if (!request.has_timeout()) {
    HAVLO_LOG(kLogError, "%1: missing timeout in request", name_);
    return false;
  }
  ltr::Put16(body, 40, static_cast<uint16_t>(request.timeout()));
  // Copied out with memcpy because the fields need not be aligned in the message. The record shows
  // the message bytes read in the host's byte order, so its numbers can differ from those in the
  // request.
  uint64_t raw[5];
  std::memcpy(raw, body, 8);
  std::memcpy(raw + 1, body + 24, 8);
  std::memcpy(raw + 2, body + 32, 8);
  std::memcpy(raw + 3, body + 8, 8);
  std::memcpy(raw + 4, body + 16, 8);
  uint16_t timeout;
  std::memcpy(&timeout, body + 40, 2);
  HAVLO_LOG(kLogDebug,
            "%1: LTR_CreateMsg slot: %2, session id: %3, qvp id 64MSB: %4, qvp id 64LSB: %5, qvs id 64MSB: %6, qvs id "
            "64LSB: %7, timeout: %8, direction: %9",
            name_, unsigned(body[42]), static_cast<unsigned long>(raw[0]), static_cast<unsigned long>(raw[1]),
            static_cast<unsigned long>(raw[2]), static_cast<unsigned long>(raw[3]), static_cast<unsigned long>(raw[4]),
            unsigned(timeout), unsigned(body[43]));
  return true;
}

// The body is 9 bytes: the session id at 0 and the slot at 8. A refusal here is only logged;
// BuildLtrMsg frees the block and no status goes to the agent.
bool LivetraceAppImpl::BuildLtrDeleteMsg(const lt::LivetraceDeleteMsg& request, unsigned char* body) {
  HAVLO_LOG(kLogInfo, "%1: received LivetraceDeleteMsg: %2", name_, PBMsgToString(request, 0, 0));
  return SlotAndSession(name_, request, body, 8);
}

// The body is a single byte with the direction in bit 1 (0x02 for backward), unlike the sampled
// blocks, which use bit 0 of their third byte. The masks leave the other bits alone.
bool LivetraceAppImpl::BuildCountAction(const lt::LivetraceCountActionConfigMsg& config, unsigned char* body) {
  if (!config.has_direction()) {
    HAVLO_LOG(kLogError, "%1: missing direction", name_);
    return false;
  }
  if (config.direction() == lt::DIRECTION_FORWARD) {
    body[0] &= ~2u;
  } else if (config.direction() == lt::DIRECTION_BACKWARD) {
    body[0] |= 2u;
  } else {
    HAVLO_LOG(kLogError, "%1: invalid direction %2", name_, int(config.direction()));
    return false;
  }
  return true;
}

// Defined in this source file and not in the header, so it can be instantiated only here, for the
// three config types BuildLtrMsg passes; a caller elsewhere would not link without an explicit
// instantiation.
template <class Config>
bool LivetraceAppImpl::BuildSampledAction(const Config& config, unsigned char* body, bool samplingRequired) {
  return SampledBody(name_, config, body, samplingRequired);
}

}  // namespace Havlo
