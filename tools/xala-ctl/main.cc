// xala-ctl: plays the node's operations agent on the agent link (see README.md).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/xala-ctl/MessageText.h"
#include "platform/xallog/UnixAddress.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ctl = xal::xalactl;

const char* kUsage =
    "Usage: xala-ctl [--socket PATH] [--expect N] [--timeout SECONDS] [FILE|-]\n"
    "       xala-ctl --help\n"
    "Plays the node's operations agent on the agent link: connects to the agent's socket\n"
    "(default $XAL_ROOT/var/run/ostrad/xal-agent/xala_link), sends the messages of FILE (- for\n"
    "standard input; none when no FILE is given) and prints each message the agent sends back,\n"
    "one line of text format after \"RECV \", until N have come (--expect, default 0) or the\n"
    "timeout (default 10 s) has passed.\n"
    "FILE holds agent-link messages (ostrad.xal.lcp.LcpDpMsg of platform/proto/ostrad/xal/lcp.proto)\n"
    "in protobuf text format, each ended by a line SEND (the last may end with the file), e.g.\n"
    "  pathsonde_msg { packet_out_request { src_port { hi: 0x4000 lo: 0x8000000000000001 }\n"
    "    packet: \"\\x02\\x00\" } }\n"
    "  SEND\n"
    "Exit status: 0 done, 1 not connected, a send failed or fewer than N messages came, 2 usage.\n";

int Usage(const std::string& why) {
  std::cerr << "xala-ctl: " << why << "\n" << kUsage;
  return 2;
}

// False means the file could not be opened. An empty file gives an empty text, which parses to no
// messages.
bool ReadAll(const std::string& file, std::string* text) {
  std::ostringstream s;
  if (file == "-") {
    s << std::cin.rdbuf();
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    s << in.rdbuf();
  }
  *text = s.str();
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE that would
    // end the program. send may take only part of the bytes, hence the loop; errno is left for the
    // caller's message.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Waits for bytes until the deadline; the number read, 0 at the connection's end or the deadline.
size_t ReadSome(int fd, uint8_t* out, size_t size, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each turn, so a wait broken by a signal does not extend the deadline. The
    // cast cuts off fractions: with less than a millisecond left, the time counts as over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    // The int cast holds because main limits the timeout to 86400 seconds, that is 86400000 ms.
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive error also gives 0, so the caller sees the deadline, the connection's end and a
    // failure alike.
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* root = std::getenv("XAL_ROOT");
  std::string socketPath = std::string(root ? root : "") + "/var/run/ostrad/xal-agent/xala_link";
  long expect = 0;
  double timeout = 10;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "-h" || a == "--help" || a == "help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--socket" && hasValue) {
      socketPath = argv[++i];
    } else if (a == "--expect" && hasValue) {
      char* end = nullptr;
      expect = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || expect < 0) return Usage("--expect takes a count");
    } else if (a == "--timeout" && hasValue) {
      char* end = nullptr;
      timeout = std::strtod(argv[++i], &end);
      // Written as a negated range so that "nan", which strtod accepts, is refused too: every
      // comparison with it is false.
      if (*end != '\0' || !(timeout >= 0 && timeout <= 86400)) return Usage("--timeout takes seconds");
    } else if (file.empty() && (a == "-" || a[0] != '-')) {
      file = a;
    } else {
      return Usage("unknown argument " + a);
    }
  }

  // The whole file is parsed before connecting, so an error in its last message means that none of
  // them is sent.
  std::vector<ostrad::xal::lcp::LcpDpMsg> messages;
  if (!file.empty()) {
    std::string text, error;
    if (!ReadAll(file, &text)) {
      std::cerr << "xala-ctl: cannot read " << file << "\n";
      return 2;
    }
    if (!ctl::ParseMessages(text, &messages, &error)) {
      std::cerr << "xala-ctl: " << file << ": " << error << "\n";
      return 2;
    }
  }

  sockaddr_un un;
  if (!xal::UnixAddress(socketPath, &un)) return Usage("socket path too long");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
    std::cerr << "xala-ctl: cannot connect to " << socketPath << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  for (const auto& m : messages) {
    if (!WriteAll(fd, ctl::Frame(m))) {
      std::cerr << "xala-ctl: the agent closed the link: " << std::strerror(errno) << "\n";
      ::close(fd);
      return 1;
    }
  }
  // The clock starts once everything is sent, and this one deadline covers all the awaited
  // messages together, not each of them. A timeout of 2.5 gives 2500 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
  long received = 0;
  ctl::FrameReader reader;
  uint8_t buffer[65536];
  // With the default of 0 the loop is skipped and the program ends right after sending, without
  // reading anything.
  while (received < expect) {
    // The reader is emptied before the socket is read again, since one read may bring several
    // frames. Waiting first could run into the deadline with a whole message already in the
    // buffer.
    if (std::optional<ostrad::xal::lcp::LcpDpMsg> msg = reader.Next()) {
      // endl flushes each line, so a program reading through a pipe sees a message as soon as it
      // comes.
      std::cout << "RECV " << ctl::MessageLine(*msg) << std::endl;
      ++received;
      continue;
    }
    if (reader.bad()) {
      std::cerr << "xala-ctl: " << reader.why() << "\n";
      break;
    }
    const size_t n = ReadSome(fd, buffer, sizeof buffer, deadline);
    if (n == 0) break;
    reader.Append(buffer, n);
  }
  ::close(fd);
  // Reached alike after the deadline, a closed connection or a bad stream: messages printed before
  // that stay printed, and the status tells that they were too few.
  if (received < expect) {
    std::cerr << "xala-ctl: " << received << " of " << expect << " messages came\n";
    return 1;
  }
  return 0;
}
