// A fresh XAL_ROOT for one test: a new directory under /tmp, exported as XAL_ROOT while the
// object lives and removed (with everything below it) afterwards.
//
// Contract: one per test at a time (XAL_ROOT is process-wide). Header-only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Havlo::test {

class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/xal-root-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
    const char* old = ::getenv("XAL_ROOT");
    if (old != nullptr) {
      previous_ = old;
      hadPrevious_ = true;
    }
    ::setenv("XAL_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    if (hadPrevious_) {
      ::setenv("XAL_ROOT", previous_.c_str(), 1);
    } else {
      ::unsetenv("XAL_ROOT");
    }
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // The path of an absolute system path under this root.
  std::string Under(const std::string& absolute) const { return path_ + absolute; }

  // Writes a file below the root, creating its directories; returns its full path.
  std::string WriteFile(const std::string& absolute, const std::string& content) const {
    const std::string full = Under(absolute);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::trunc) << content;
    return full;
  }

  static std::string ReadFile(const std::string& full) {
    std::ifstream in(full);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace Havlo::test
