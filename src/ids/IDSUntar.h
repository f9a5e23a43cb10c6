// Havlo::IDSUntar: the reader of the IDS bundles' gzip-compressed tar archives (uncompressed tar
// passes through the gzip reader as it is).
//
// It creates regular files and directories only, below one target directory: entry names are
// read within their 100-byte field, a leading "/" or "./" is dropped, a path that climbs out
// ("../" anywhere, or a trailing "/..") or would not fit in 255 characters is refused, and links,
// devices and FIFOs are skipped with their data. Every component of an entry's path is opened
// from the target directory's descriptor without following a symbolic link: an entry that meets
// one fails the archive. The target's own path is the caller's; an archive file that is a link
// is not read. An archive may hold at most `maxEntries` entries and `maxTotalBytes` bytes of data;
// beyond either it is refused. Every header is checked (checksum) and every read is checked
// for its length.
//
// Contract: stateless; any thread. A failed extraction leaves what it wrote before in place.
#pragma once

#include <sys/types.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace Havlo {

struct IdsUntarLimits {
  uint64_t maxTotalBytes = 256ull * 1024 * 1024;
  uint32_t maxEntries = 4096;
};

class IDSUntar {
 public:
  static constexpr size_t kPathBuffer = 256;

  // 0 success, -1 failure.
  static int untar_tgz(const char* path, const char* target, const IdsUntarLimits& limits = {});
  static int untar_stream(gzFile reader, const char* target, const IdsUntarLimits& limits = {});
  // out is empty when the path is refused.
  static void get_full_path(const char* target, const char* name, char (&out)[kPathBuffer]);
  static bool create_dir_path(const char* path, mode_t mode, int* error);
  static uint32_t parse_octal(const char* field, size_t width);
};

}  // namespace Havlo
