#include "ids/IDSUntar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ids/IdsFiles.h"
#include "ids/IdsLog.h"

namespace Havlo {

namespace {

constexpr const char* kUntarTag = "errorCode:IDSERR_UNTAR";
constexpr size_t kBlock = 512;

// Reads one block; the number of bytes read (less than 512 at the end or on an error).
int ReadBlock(gzFile reader, char* block) {
  size_t got = 0;
  while (got < kBlock) {
    const int n = gzread(reader, block + got, static_cast<unsigned>(kBlock - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

bool ChecksumOk(const char* block) {
  uint32_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? 32u : static_cast<unsigned char>(block[i]);
  return sum == IDSUntar::parse_octal(block + 148, 8);
}

bool AllZero(const char* block) {
  for (size_t i = 0; i < kBlock; ++i)
    if (block[i] != 0) return false;
  return true;
}

// Reads and discards the data of an entry of `size` bytes; false after the short-read record.
bool SkipData(gzFile reader, uint64_t size) {
  char block[kBlock];
  while (size > 0) {
    const int n = ReadBlock(reader, block);
    if (n != static_cast<int>(kBlock)) {
      IDS_LOG(kLogError, "ids: IDSUntar: Short read on file: Expected %1, got %2\n", 512, n).AddTag(kUntarTag);
      return false;
    }
    size -= std::min<uint64_t>(size, kBlock);
  }
  return true;
}

// The target directory, opened (and created with its parents, 0755) by the first entry that
// needs it. Its path is the caller's (the configuration directory may well be a link); what lies
// below it is the archive's, and is walked without following any link.
class TargetDir {
 public:
  explicit TargetDir(const char* path) : path_(path) {}
  ~TargetDir() {
    if (fd_ >= 0) ::close(fd_);
  }
  TargetDir(const TargetDir&) = delete;
  TargetDir& operator=(const TargetDir&) = delete;
  // The descriptor, or -1 with errno.
  int Get() {
    if (fd_ >= 0) return fd_;
    int err = 0;
    if (!IDSUntar::create_dir_path(path_, 0755, &err)) {
      errno = err;
      return -1;
    }
    fd_ = ::open(path_, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd_;
  }
  const char* path() const { return path_; }

 private:
  const char* path_;
  int fd_ = -1;
};

// The part of full below the target: full is target + "/" + rel, or target + rel when the target
// ends with "/".
std::string_view BelowTarget(const char* target, const char* full) {
  const size_t t = std::strlen(target);
  const std::string_view f(full);
  if (f.size() <= t) return {};
  return f.substr(t > 0 && target[t - 1] == '/' ? t : t + 1);
}

// Where an entry's walk stopped: the target, or the target followed by the components up to and
// including the one at index `failed`.
std::string WalkedTo(const char* target, const std::vector<std::string>& comps, size_t failed) {
  std::string at(target);
  for (size_t i = 0; i <= failed && i < comps.size(); ++i) {
    if (at.empty() || at.back() != '/') at += "/";
    at += comps[i];
  }
  return at;
}

void RefuseLink(const std::string& full, const std::string& link) {
  IDS_LOG(kLogError, "ids: IDSUntar: Refusing %1: %2 is a symbolic link\n", Outside(full), Outside(link))
      .AddTag(kUntarTag);
}

// Opens the parent directory of the entry's last component below the target, creating what is
// missing; -1 with errno (after the refusal record when a symbolic link was met).
int OpenEntryParent(TargetDir& target, const std::string& full, const std::vector<std::string>& comps) {
  const int base = target.Get();
  if (base < 0) return -1;
  size_t failed = 0;
  const int dir = idsfiles::OpenDirsAt(base, comps, comps.size() - 1, true, &failed);
  if (dir < 0 && errno == ELOOP) {
    RefuseLink(full, WalkedTo(target.path(), comps, failed));
    errno = ELOOP;
  }
  return dir;
}

}  // namespace

uint32_t IDSUntar::parse_octal(const char* field, size_t width) {
  size_t i = 0;
  while (i < width && (field[i] < '0' || field[i] > '7')) ++i;
  uint32_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + static_cast<uint32_t>(field[i] - '0');
  return value;
}

void IDSUntar::get_full_path(const char* target, const char* name, char (&out)[kPathBuffer]) {
  out[0] = '\0';
  std::string n(name);
  if (!n.empty() && n[0] == '/') {
    n.erase(0, 1);
  } else if (n.compare(0, 2, "./") == 0) {
    n.erase(0, 2);
  }
  const std::string t(target);
  const std::string full = (!t.empty() && t.back() == '/') ? t + n : t + "/" + n;
  if (full.size() >= kPathBuffer) {
    // A cut path would name another file.
    IDS_LOG(kLogError, "ids: IDSUntar: get_full_path too long (%1 characters): %2\n",
            static_cast<unsigned long>(full.size()), Outside(full))
        .AddTag(kUntarTag);
    return;
  }
  if (full.find("../") != std::string::npos ||
      (full.size() >= 3 && full.compare(full.size() - 3, 3, "/..") == 0)) {
    IDS_LOG(kLogError, "ids: IDSUntar: get_full_path contained relative paths: %1\n", Outside(full))
        .AddTag(kUntarTag);
    return;
  }
  std::memcpy(out, full.c_str(), full.size() + 1);
}

bool IDSUntar::create_dir_path(const char* path, mode_t mode, int* error) {
  std::string p(path);
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (::mkdir(p.c_str(), mode) == 0 || errno == EEXIST) return true;
  const size_t cut = p.rfind('/');
  if (cut == std::string::npos) {
    *error = errno;
    return false;
  }
  const std::string parent = p.substr(0, cut);
  if (!parent.empty() && !create_dir_path(parent.c_str(), 0755, error)) return false;
  if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) {
    *error = errno;
    return false;
  }
  return true;
}


int IDSUntar::untar_tgz(const char* path, const char* target, const IdsUntarLimits& limits) {
  // The archive is read only when it is no symbolic link.
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  gzFile reader = gzdopen(fd, "rb");
  if (reader == nullptr) {
    ::close(fd);
    return -1;
  }
  const int result = untar_stream(reader, target, limits);
  gzclose(reader);
  return result;
}

int IDSUntar::untar_stream(gzFile reader, const char* target, const IdsUntarLimits& limits) {
  IDS_LOG(kLogDebug, "ids: IDSUntar: Entry Extracting to: %1\n", Outside(target));
  char block[kBlock];
  uint32_t entries = 0;
  uint64_t total = 0;
  TargetDir targetDir(target);
  for (;;) {
    const int n = ReadBlock(reader, block);
    if (n != static_cast<int>(kBlock)) {
      IDS_LOG(kLogError, "ids: IDSUntar: Short read on file: read %1, got %2\n", 512, n).AddTag(kUntarTag);
      return -1;
    }
    if (AllZero(block)) {
      IDS_LOG(kLogDebug, "ids: IDSUntar: End of file\n");
      return 0;
    }
    if (!ChecksumOk(block)) {
      IDS_LOG(kLogError, "ids: IDSUntar: Checksum failure\n").AddTag(kUntarTag);
      return -1;
    }
    // The name within its 100-byte field.
    char name[101];
    std::memcpy(name, block, 100);
    name[100] = '\0';
    const uint32_t rawSize = parse_octal(block + 124, 12);
    const uint64_t size = rawSize >= 0x80000000u ? 0 : rawSize;
    const char type = block[156];
    if (++entries > limits.maxEntries || total + size > limits.maxTotalBytes) {
      IDS_LOG(kLogError, "ids: IDSUntar: Archive exceeds %1 entries or %2 bytes at %3\n", limits.maxEntries,
              static_cast<unsigned long long>(limits.maxTotalBytes), Outside(name))
          .AddTag(kUntarTag);
      return -1;
    }
    total += size;
    const auto skip = [&](const char* text) {
      IDS_LOG(kLogDebug, text, Outside(name));
      return SkipData(reader, size);
    };
    bool ok = true;
    switch (type) {
      case '0':
      case '\0':
      case '7': {
        char full[kPathBuffer];
        get_full_path(target, name, full);
        IDS_LOG(kLogDebug, "ids: IDSUntar: Extracting file %1, base_dir: %2, full_path: %3\n", Outside(name),
                Outside(target), Outside(full));
        // Every component is opened below the target without following a link, the missing
        // directories created with 0755.
        const std::vector<std::string> comps = idsfiles::Components(BelowTarget(target, full));
        int fd = -1;
        if (full[0] != '\0' && !comps.empty()) {
          const int dir = OpenEntryParent(targetDir, full, comps);
          if (dir >= 0) {
            fd = ::openat(dir, comps.back().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno == ELOOP) RefuseLink(full, full);
            ::close(dir);
          }
        }
        if (fd < 0) {
          IDS_LOG(kLogError, "ids: IDSUntar: File creation failure for: %1\n", Outside(full)).AddTag(kUntarTag);
          return -1;
        }
        uint64_t left = size;
        while (left > 0) {
          const int got = ReadBlock(reader, block);
          if (got != static_cast<int>(kBlock)) {
            IDS_LOG(kLogError, "ids: IDSUntar: Short read on file: Expected %1, got %2\n", 512, got).AddTag(kUntarTag);
            ::close(fd);
            return -1;
          }
          const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kBlock));
          left -= want;
          if (::write(fd, block, want) != static_cast<ssize_t>(want)) {
            IDS_LOG(kLogError, "ids: IDSUntar: Failed fwrite: %1\n", errno).AddTag(kUntarTag);
            ok = SkipData(reader, left);
            left = 0;
          }
        }
        ::close(fd);
        break;
      }
      case '5': {
        if (std::strcmp(name, "./") == 0) {
          IDS_LOG(kLogDebug, "ids: IDSUntar: Ignoring creating ./ directory\n");
          break;
        }
        char full[kPathBuffer];
        get_full_path(target, name, full);
        IDS_LOG(kLogDebug, "ids: IDSUntar: Extracting dir %1, base_dir: %2, full_path: %3\n", Outside(name),
                Outside(target), Outside(full));
        if (full[0] == '\0') break;
        // The parents as for a file; the directory itself with the header's mode (one that
        // exists already, of whatever kind, is left as it is: nothing is written through it).
        const std::vector<std::string> comps = idsfiles::Components(BelowTarget(target, full));
        int err = 0;
        if (comps.empty()) {
          if (targetDir.Get() < 0) err = errno;
        } else if (const int dir = OpenEntryParent(targetDir, full, comps); dir < 0) {
          err = errno;
        } else {
          if (::mkdirat(dir, comps.back().c_str(), static_cast<mode_t>(parse_octal(block + 100, 8) & 07777)) != 0 &&
              errno != EEXIST)
            err = errno;
          ::close(dir);
        }
        if (err != 0) {
          IDS_LOG(kLogError, "ids: IDSUntar: Dir creation failure for: %1, err: %2\n", Outside(full), err)
              .AddTag(kUntarTag);
          return -1;
        }
        break;
      }
      case '1': ok = skip("ids: IDSUntar: Ignoring Extracting hardlink %1\n"); break;
      case '2': ok = skip("ids: IDSUntar: Ignoring symlink %1\n"); break;
      case '3': ok = skip("ids: IDSUntar: Ignoring character device %1\n"); break;
      case '4': ok = skip("ids: IDSUntar: Ignoring block device %1\n"); break;
      case '6': ok = skip("ids: IDSUntar: Ignoring FIFO %1\n"); break;
      default:
        IDS_LOG(kLogDebug, "ids: IDSUntar: Ignoring unsupported type %1 (%2)\n", Outside(name),
                Outside(std::string_view(&type, 1)));
        ok = SkipData(reader, size);
        break;
    }
    if (!ok) return -1;
  }
}

}  // namespace Havlo
