// The common shape of the load-balancer object handlers: the texts of one object type and the
// parse that starts every handler.
//
// Contract: header-only, dispatcher thread. A value that does not parse logs the type's parse
// text with "errorCode:LCP01802" and gives null.
#pragma once

#include <memory>
#include <string>

#include "link/MessageLogText.h"
#include "runtime/Logger.h"

namespace Havlo {

struct LbHandlerTexts {
  const char* get;      // trace
  const char* parse;    // error
  const char* content;  // debug, %1 the message
  const char* update;   // debug
  const char* del;      // debug
  const char* created;  // debug
  const char* save;     // info, %1 the key
  const char* found;    // info
  const char* removed;  // info
  const char* stillLinked = nullptr;  // error, profiles only: %1 the key, %2 the linked servers
};

template <class Msg>
std::unique_ptr<Msg> ParseForHandler(const std::string& value, const LbHandlerTexts& texts) {
  auto msg = std::make_unique<Msg>();
  HAVLO_LOG(kLogTrace, texts.get);
  if (!msg->ParseFromString(value)) {
    HAVLO_LOG(kLogError, texts.parse).AddTag("errorCode:LCP01802");
    return nullptr;
  }
  HAVLO_LOG(kLogDebug, texts.content, MessageLogText(*msg));
  return msg;
}

}  // namespace Havlo
