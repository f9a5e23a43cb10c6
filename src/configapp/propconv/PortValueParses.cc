/*
 * Remembers one parse per slot, so that asking again for the same bytes while a scope is open
 * costs a comparison instead of a parse.
 */
#include "configapp/propconv/PortValueParses.h"

namespace Havlo {

const ostrad::xal::cairndb::LogSwitchPortConfigMsg& PortValueParses::Parse(
    Slot slot, const std::string& value, ostrad::xal::cairndb::LogSwitchPortConfigMsg& local, bool* ok) {
  Entry* e = open_ != 0 ? &entries_[slot] : nullptr;
  if (e != nullptr && !e->set) {
    e->bytes.assign(value);
    e->ok = e->msg.ParseFromString(value);
    e->set = true;
  }
  // A slot filled with other bytes is not overwritten, since earlier callers may still hold its
  // message.
  if (e != nullptr && e->bytes == value) {
    if (ok != nullptr) *ok = e->ok;
    return e->msg;
  }
  const bool parsed = local.ParseFromString(value);
  if (ok != nullptr) *ok = parsed;
  return local;
}

void PortValueParses::Clear() {
  for (Entry& e : entries_) e.set = false;
}

}  // namespace Havlo
