// xal::cairndb::ModifyBody: the requests of one Modify as the bytes of their frame, built a
// request at a time: the bytes the list form of CairnDbClient::Modify sends for the same
// requests, without holding them as messages.
//
// Contract: a plain value (one owner); Take empties it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "ostrad/xal/cairndb.pb.h"

namespace xal::cairndb {

class ModifyBody {
 public:
  ModifyBody() = default;
  ModifyBody(ModifyBody&& other) noexcept
      : requests_(std::exchange(other.requests_, std::string())), count_(std::exchange(other.count_, 0)) {}
  ModifyBody& operator=(ModifyBody&& other) noexcept {
    requests_ = std::exchange(other.requests_, std::string());
    count_ = std::exchange(other.count_, 0);
    return *this;
  }
  ModifyBody(const ModifyBody&) = delete;
  ModifyBody& operator=(const ModifyBody&) = delete;

  void Add(const ostrad::xal::cairndb::ModifyRequestMsg& request);
  std::size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // The frame's deterministic serialisation without its request id.
  std::string Take();

 private:
  std::string requests_;  // each request as a field of the frame's modify
  std::size_t count_ = 0;
};

}  // namespace xal::cairndb
