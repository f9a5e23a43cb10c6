// Havlo::UuidKey: the serialised form of a uuid message, the bytes the caches hold as its id,
// without a heap block for the usual sizes. A plain value for the span of one lookup.
#pragma once

#include <string>
#include <string_view>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

class UuidKey {
 public:
  explicit UuidKey(const ostrad::xal::cairndb::UuidMsg& id) {
    const size_t size = id.ByteSizeLong();
    if (size <= sizeof(buffer_) && id.SerializeToArray(buffer_, static_cast<int>(size))) {
      view_ = std::string_view(buffer_, size);
    } else {
      spill_ = id.SerializeAsString();
      view_ = spill_;
    }
  }
  UuidKey(const UuidKey&) = delete;
  UuidKey& operator=(const UuidKey&) = delete;
  std::string_view View() const { return view_; }

 private:
  char buffer_[40];
  std::string spill_;
  std::string_view view_;
};

}  // namespace Havlo
