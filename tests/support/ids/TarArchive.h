// Tar archives for the bundle tests: ustar header blocks with their checksums, data padded to
// whole blocks, an end block, written plain or through zlib's gzip writer.
//
// Contract: header-only; values are built on the test's thread.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace Havlo::test {

class TarArchive {
 public:
  // One entry; name is written as given (at most 100 bytes, without a NUL when it fills them).
  TarArchive& Entry(const std::string& name, char type, const std::string& data = {}, int checksumDelta = 0,
                    const char* sizeField = nullptr) {
    std::string h(512, '\0');
    std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(h.data() + 100, 8, "%07o", type == '5' ? 0755 : 0644);
    if (sizeField != nullptr) {
      std::memcpy(h.data() + 124, sizeField, std::min<size_t>(std::strlen(sizeField), 12));
    } else {
      std::snprintf(h.data() + 124, 12, "%011o", static_cast<unsigned>(data.size()));
    }
    h[156] = type;
    std::memcpy(h.data() + 257, "ustar", 5);
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h.data() + 148, 8, "%06o", sum + checksumDelta);
    bytes_ += h;
    bytes_ += data;
    bytes_.append((512 - data.size() % 512) % 512, '\0');
    return *this;
  }
  TarArchive& File(const std::string& name, const std::string& data) { return Entry(name, '0', data); }
  TarArchive& Dir(const std::string& name) { return Entry(name, '5'); }
  TarArchive& End() {
    bytes_.append(1024, '\0');
    return *this;
  }
  const std::string& Bytes() const { return bytes_; }

  // Writes the archive to path, gzip-compressed unless plain; cut drops that many bytes of
  // the written file from its end.
  bool Write(const std::string& path, bool plain = false, size_t cut = 0) const {
    std::string out = bytes_;
    if (!plain) out = Gzip(bytes_);
    if (cut > out.size()) cut = out.size();
    out.resize(out.size() - cut);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
  }

  static std::string Gzip(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

 private:
  std::string bytes_;
};

}  // namespace Havlo::test
