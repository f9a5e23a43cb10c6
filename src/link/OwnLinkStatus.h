// What an app's channel status callback makes of a report: a report of another channel, or of
// a status other than up and down, is ignored; its own channel's up or down is written as the
// app's own record; an up after a down is told from the first (LinkComeback).
//
// Contract: header-only; called from a channel's status callback (the channel mutex held), so
// what it does besides logging is the caller's.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "link/DataplaneLink.h"
#include "runtime/Logger.h"

namespace Havlo {

// An app's records of its channel going up and down; both take the same arguments.
struct LinkStatusTexts {
  const char* up;
  const char* down;
};

// %1 the app's name.
inline constexpr LinkStatusTexts kPyxlinkUpDownTexts{"%1: pyxlink up", "%1: pyxlink down"};
// %1 the handler's name, %2 the channel's.
inline constexpr LinkStatusTexts kUpDownNotificationTexts{"%1: Received %2 up notification",
                                                          "%1: Received %2 down notification"};

// The status `link` reports when it is `own` going up or down; nullopt otherwise.
inline std::optional<DataplaneLink::LinkStatus> OwnLinkStatus(const DataplaneLink* link, const DataplaneLink* own,
                                                              DataplaneLink::LinkStatus status) {
  if (link != own || (status != DataplaneLink::kLinkUp && status != DataplaneLink::kLinkDown)) return std::nullopt;
  return status;
}

// OwnLinkStatus; an up or down of `own` is also written with its text of `texts` and the
// arguments `a` at `level`, gated by `gate` (Logger::logLevel or a unit's own level).
template <class... A>
std::optional<DataplaneLink::LinkStatus> LogOwnLinkStatus(const DataplaneLink* link, const DataplaneLink* own,
                                                          DataplaneLink::LinkStatus status,
                                                          const std::atomic<int32_t>& gate, LogLevel level,
                                                          const LinkStatusTexts& texts, const A&... a) {
  const auto reported = OwnLinkStatus(link, own, status);
  if (reported) {
    HAVLO_LOG_AT(gate, level, *reported == DataplaneLink::kLinkUp ? texts.up : texts.down, a...);
  }
  return reported;
}

// Tells a channel's first up from an up after it went down: the kernel's side of the channel
// came back, possibly restarted with nothing of what the app gave it. Fed with what
// OwnLinkStatus (or LogOwnLinkStatus) made of each report; any thread.
class LinkComeback {
 public:
  // True for an up that follows a down; false for the first up, a down and anything else.
  bool CameBack(std::optional<DataplaneLink::LinkStatus> reported) {
    if (!reported) return false;
    if (*reported == DataplaneLink::kLinkDown) {
      wentDown_.store(true);
      return false;
    }
    return wentDown_.exchange(false);
  }

 private:
  std::atomic<bool> wentDown_{false};
};

// For apps that send only while their channel is up: an up or down of `own` (a report without
// a channel is ignored) is kept in `state` before it is written as LogOwnLinkStatus writes it.
template <class... A>
void KeepOwnLinkStatus(const DataplaneLink* link, const DataplaneLink* own, DataplaneLink::LinkStatus status,
                       std::atomic<int>& state, LogLevel level, const LinkStatusTexts& texts, const A&... a) {
  if (link == nullptr) return;
  if (const auto reported = OwnLinkStatus(link, own, status)) state.store(*reported);
  LogOwnLinkStatus(link, own, status, Logger::logLevel, level, texts, a...);
}

}  // namespace Havlo
