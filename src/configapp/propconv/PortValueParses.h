// The parses of a port's LogSwitchPortConfigMsg values while one port is at hand (one port's
// build, the records of one object), kept by their bytes: the same bytes are parsed once.
#pragma once

#include <array>
#include <string>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

class PortValueParses {
 public:
  // What a slot keeps: a port's attachment, switch ID and admin state values.
  enum Slot { kAttachment, kSwitchId, kAdminState, kSlots };

  // The message ParseFromString leaves in `local` for value, and its answer in *ok. While open,
  // the message kept for these bytes (a slot keeps the first value it is given until the
  // memo is cleared: what it has handed out stays as it was).
  const ostrad::xal::cairndb::LogSwitchPortConfigMsg& Parse(Slot slot, const std::string& value,
                                                            ostrad::xal::cairndb::LogSwitchPortConfigMsg& local,
                                                            bool* ok = nullptr);
  bool open() const { return open_ != 0; }
  // Forgets the values (their storage is kept for the next ones); only while none is held.
  void Clear();

  // Keeps the memo open for its life; the outermost scope clears it first when `fresh`.
  class Scope {
   public:
    Scope(PortValueParses& m, bool fresh) : m_(m) {
      if (m_.open_++ == 0 && fresh) m_.Clear();
    }
    ~Scope() { --m_.open_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PortValueParses& m_;
  };

 private:
  struct Entry {
    bool set = false;
    bool ok = false;
    std::string bytes;
    ostrad::xal::cairndb::LogSwitchPortConfigMsg msg;
  };
  std::array<Entry, kSlots> entries_;
  int open_ = 0;
};

}  // namespace Havlo
