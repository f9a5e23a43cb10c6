// Capture files of live-trace sessions: the capture directory, one pcapng file per session and
// direction, and the sessions that own them.
//
// The directory "/tmp/livetrace/pktcap/" (under XAL_ROOT) sits below a world-writable
// directory, so it and its parent "livetrace" are taken only when they are real directories
// owned by the agent's user, each opened below the one before without following a symlink: the
// agent makes what is missing, leaves both with mode 0700 (no other user can swap the capture
// directory or reach its files), and refuses a symlink or a directory of another user. Removal takes only
// the files the agent made and the directories it made, when they are left empty; nothing is
// removed through a symlink.
//
// Contract: not thread-safe; the live-trace app guards every call with its sessions lock.
#pragma once

#include <boost/iostreams/device/file_descriptor.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace Havlo {

class CaptureDirectory {
 public:
  static constexpr const char* kPath = "/tmp/livetrace/pktcap/";
  static constexpr const char* kTemplate = "ltr_pcap.XXXXXX";

  // The directory under XAL_ROOT, with its trailing '/'.
  static std::string Path();

  // Makes (or checks) the directory; false with the reason when it cannot be used.
  bool Prepare(std::string* reason);
  // A new empty owner-only file from the template; its descriptor (-1 with errno on failure)
  // and its base name.
  int CreateFile(std::string* baseName);
  // Removes one file the agent made (nothing for another name).
  void RemoveFile(const std::string& baseName);
  // Removes every file the agent made, then the directories it made when empty.
  void RemoveAll();

 private:
  std::set<std::string> made_;
  bool madeDir_ = false, madeParent_ = false;
};

class PktcapFileHandler {
 public:
  std::shared_ptr<boost::iostreams::file_descriptor> file;
  std::string name;  // base name, empty until the file is created

  bool IsOpen() const { return file && file->is_open(); }
  // Writes the bytes and flushes them to disk; false with the system's text on a failure.
  bool Write(const std::string& bytes, std::string* error);
  // Flushes to disk and closes.
  void Close();
};

class PktcapActionSession {
 public:
  std::shared_ptr<PktcapFileHandler> forward, backward;

  std::shared_ptr<PktcapFileHandler>& Side(bool isForward) { return isForward ? forward : backward; }
  bool IsFileOpen(bool isForward) const {
    const auto& h = isForward ? forward : backward;
    return h && h->IsOpen();
  }
  void CloseFile(bool isForward);
  void RemoveFile(bool isForward, CaptureDirectory& directory);
};

}  // namespace Havlo
