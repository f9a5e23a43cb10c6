/*
 * Stores records in a file, each behind a length and a checksum, and reads them back. Load parses
 * an existing file without opening it for writing; Rewrite then replaces the file and leaves the
 * descriptor open for Append. Both Encode variants end in Frame, and the writes go through
 * WriteAll. size_ tracks the end of the last complete record, which is where AppendBytes cuts the
 * file back to after a failed write.
 */
#include "tools/cairndb/server/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cairndb/Framing.h"

namespace xal::cairndb::server {

using xal::rpc::AppStatus;
using xal::rpc::Status;
namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;

namespace {

// Upper bound of a body length that Load believes: 1 GiB.
constexpr std::size_t kMaxRecordBytes = 1u << 30;

uint32_t Crc(const char* data, std::size_t n) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n)));
}

// Most significant byte first: 258 becomes the bytes 0, 0, 1, 2. GetU32 is the inverse.
void PutU32(uint32_t v, std::string& out) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

uint32_t GetU32(const unsigned char* p) {
  // Each byte is widened to uint32_t before the shift; as a plain int, a first byte of 128 or more
  // would not fit after shifting by 24.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The record's frame: length and CRC-32 of the body that follows them in out.
void Frame(std::string& out) {
  // out must begin with 8 placeholder bytes. An out of 108 bytes gets length 100 and the checksum
  // of those 100 bytes; the header itself is not covered by it.
  const std::size_t len = out.size() - 8;
  std::string head;
  PutU32(static_cast<uint32_t>(len), head);
  PutU32(Crc(out.data() + 8, len), head);
  out.replace(0, 8, head);
}

std::string Encode(const wire::JournalRecord& record) {
  std::string out(8, '\0');
  out += SerializeDeterministic(record);
  Frame(out);
  return out;
}

// The bytes of Encode(record) for a record of only transactionId and requests: the fields in
// number order, each request serialised as it would be inside the record.
std::string Encode(uint64_t transactionId, const pb::RepeatedPtrField<db::ModifyRequestMsg>& requests) {
  wire::JournalRecord head;
  head.set_transaction_id(transactionId);
  std::string out(8, '\0');
  out += SerializeDeterministic(head);
  {
    // The inner block matters: the streams hand back unused buffer space when they are destroyed,
    // so out has its final size only after it, and Frame measures that size.
    pb::io::StringOutputStream stream(&out);
    pb::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    constexpr uint32_t kRequestsTag =
        (wire::JournalRecord::kRequestsFieldNumber << 3) | pb::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    for (const auto& r : requests) {
      coded.WriteTag(kRequestsTag);
      // ByteSizeLong also fills the cached sizes that SerializeWithCachedSizes relies on, so it
      // has to run first.
      coded.WriteVarint32(static_cast<uint32_t>(r.ByteSizeLong()));
      r.SerializeWithCachedSizes(&coded);
    }
  }
  Frame(out);
  return out;
}

Status WriteAll(int fd, const std::string& bytes, bool sync, const std::string& path) {
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done. An interrupted call is
  // repeated; a return of 0 counts as failure, which keeps the loop from spinning.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AppStatus::INTERNAL("cannot write journal " + path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) return AppStatus::INTERNAL("cannot sync journal " + path + ": " + std::strerror(errno));
  return Status::Ok();
}

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

Status Journal::Load(const std::string& path, std::vector<wire::JournalRecord>* records, bool* tornTail) {
  *tornTail = false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    if (errno == ENOENT) return Status::Ok();
    return AppStatus::INTERNAL("cannot open journal " + path + ": " + std::strerror(errno));
  }
  std::string data;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  // fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
  // before the file is closed.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) return AppStatus::INTERNAL("cannot read journal " + path);

  std::size_t pos = 0;
  while (pos < data.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
    const std::size_t left = data.size() - pos;
    if (left < 8) {
      *tornTail = true;
      break;
    }
    const uint32_t len = GetU32(p);
    // Checked before the remaining size: a garbled huge length would otherwise look like a cut-off
    // last record, and everything behind it would be dropped silently.
    if (len > kMaxRecordBytes) {
      return AppStatus::INTERNAL("journal " + path + ": record at offset " + std::to_string(pos) + " claims " +
                                 std::to_string(len) + " bytes");
    }
    // A length of 100 with 60 bytes left is a record whose write was interrupted. It is not added
    // to records.
    if (left - 8 < len) {
      *tornTail = true;
      break;
    }
    const std::string body = data.substr(pos + 8, len);
    wire::JournalRecord r;
    // A record that is complete in length but fails its checksum is an error even at the very end
    // of the file.
    if (Crc(body.data(), body.size()) != GetU32(p + 4) || !r.ParseFromString(body)) {
      return AppStatus::INTERNAL("journal " + path + ": record at offset " + std::to_string(pos) + " is damaged");
    }
    records->push_back(std::move(r));
    pos += 8 + len;
  }
  return Status::Ok();
}

// The new content is written beside the journal and synced before the rename, so path does not
// come to name a half-written file. On an error fd_, size_ and path_ keep their values; a leftover
// .new file is truncated by the next attempt.
Status Journal::Rewrite(const std::string& path, const std::vector<wire::JournalRecord>& records) {
  const std::string tmp = path + ".new";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return AppStatus::INTERNAL("cannot create " + tmp + ": " + std::strerror(errno));
  uint64_t size = 0;
  for (const auto& r : records) {
    const std::string bytes = Encode(r);
    Status s = WriteAll(fd, bytes, false, tmp);
    if (!s.ok()) {
      ::close(fd);
      return s;
    }
    size += bytes.size();
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return AppStatus::INTERNAL("cannot write " + tmp + ": " + std::strerror(errno));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::close(fd);
    return AppStatus::INTERNAL("cannot replace " + path + ": " + std::strerror(errno));
  }
  // The descriptor stays valid across the rename and is positioned behind the last record, so
  // appends continue in the file now called path.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  size_ = size;
  path_ = path;
  return Status::Ok();
}

Status Journal::Append(const wire::JournalRecord& record) {
  // A journal that was never opened accepts records and drops them; this is how the server runs
  // without a journal file.
  if (fd_ < 0) return Status::Ok();
  return AppendBytes(Encode(record));
}

Status Journal::Append(uint64_t transactionId, const pb::RepeatedPtrField<db::ModifyRequestMsg>& requests) {
  if (fd_ < 0) return Status::Ok();
  return AppendBytes(Encode(transactionId, requests));
}

Status Journal::AppendBytes(const std::string& bytes) {
  Status s = WriteAll(fd_, bytes, sync_, path_);
  if (!s.ok()) {
    // Leave no partial record behind: the transaction is refused, so the journal must not hold it.
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 || ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) {
      s.text += "; the journal could not be cut back";
    }
    return s;
  }
  size_ += bytes.size();
  return s;
}

}  // namespace xal::cairndb::server
