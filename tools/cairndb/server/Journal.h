// The server's journal: every committed transaction as one record, replayed at start.
//
// A record is a 4-byte big-endian length, a 4-byte big-endian CRC-32 of the body, and the body
// (a serialised JournalRecord). Load accepts a file whose last record was cut short by a crash
// (it reports that and the record is dropped); any other damage is an error, so that a server
// never starts on a journal it cannot read completely.
//
// Contract: not thread-safe; the server's loop owns it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/rpc/Status.h"

namespace xal::cairndb::server {

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Reads every record of path (a missing file has none). tornTail is set when the last record
  // was incomplete.
  static xal::rpc::Status Load(const std::string& path, std::vector<ostrad::xal::cairndb::wire::JournalRecord>* records,
                               bool* tornTail);

  // Writes records to a new file that then replaces path, and opens it for appending.
  xal::rpc::Status Rewrite(const std::string& path,
                           const std::vector<ostrad::xal::cairndb::wire::JournalRecord>& records);

  // Appends one record and flushes it to the kernel (and to the disk when sync is set).
  xal::rpc::Status Append(const ostrad::xal::cairndb::wire::JournalRecord& record);
  // The same as appending a record of transactionId and requests, without copying them into one.
  xal::rpc::Status Append(uint64_t transactionId,
                          const google::protobuf::RepeatedPtrField<ostrad::xal::cairndb::ModifyRequestMsg>& requests);

  void SetSync(bool sync) { sync_ = sync; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  xal::rpc::Status AppendBytes(const std::string& bytes);

  int fd_ = -1;
  uint64_t size_ = 0;
  std::string path_;
  bool sync_ = false;
};

}  // namespace xal::cairndb::server
