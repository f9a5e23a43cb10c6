// xal-dpsim: the datapath simulator program. Serves the named kernel channels (and their
// modules' devices) under $XAL_ROOT until SIGTERM or SIGINT (it refuses to start without a
// root: it binds sockets where the kernel's devices live), writes one line per message (and per
// connection event) to stdout or a record file, and takes commands on an optional control
// socket, one per line:
//   send <channel> <hex>     disconnect <channel>     module <channel> <setting>
//   add <channel spec>       remove <channel>
// each answered by "ok" or "error: <reason>"; "module <channel> state" answers the module's
// state text, then "ok", and a module's question (pelq's "verdict") its answer, then "ok".
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/xallog/ThreadAnnotations.h"
#include "tools/dpsim/Module.h"
#include "tools/dpsim/Simulator.h"
#include "tools/dpsim/UnixListen.h"

namespace {

using namespace xal::dpsim;

void Usage(std::ostream& os) {
  os << "Usage: xal-dpsim --channel <name>[=<module>[:<options>]] ... [--script <file>]\n"
        "                 [--record <file>] [--dump] [--ctl <socket path>]\n"
        "Plays the kernel side of the agent's kernel channels, each served at\n"
        "$XAL_ROOT/var/run/ostrad/xal-havlo/pyxlink/<name> by the module named (default raw),\n"
        "and the devices of those kernel modules, each at its path under $XAL_ROOT.\n"
        "  --channel   a channel to serve; options are the module's settings separated by ','\n"
        "  --script    what to send or when to disconnect, and module settings (tools/dpsim/Script.h)\n"
        "  --record    where each message and connection event is written (default standard output)\n"
        "  --dump      also write each message's readable text\n"
        "  --ctl       a control socket: send, disconnect, module, add, remove (one per line);\n"
        "              \"module <channel> state\" answers the module's state text, then \"ok\",\n"
        "              and a module's question (pelq's verdict) its answer, then \"ok\"\n"
        "XAL_ROOT must name an existing directory: the simulator writes nothing outside it.\n"
        "Modules, and what each plays:\n";
  std::size_t width = 0;
  for (const auto& n : ModuleRegistry::Names()) width = std::max(width, n.size());
  // Each module's line, wrapped at 80 columns under its start.
  const std::size_t indent = width + 4;
  for (const auto& n : ModuleRegistry::Names()) {
    std::string line = "  " + n + std::string(width - n.size() + 2, ' ');
    std::istringstream words(ModuleRegistry::Plays(n));
    std::string word;
    bool first = true;
    while (words >> word) {
      if (!first && line.size() + 1 + word.size() > 80) {
        os << line << '\n';
        line = std::string(indent, ' ');
        first = true;
      }
      line += (first ? "" : " ") + word;
      first = false;
    }
    os << line << '\n';
  }
}

std::string TimeText(std::chrono::system_clock::time_point t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(text + n, sizeof text - n, ".%06lldZ", static_cast<long long>(us % 1000000));
  return text;
}

class Output {
 public:
  Output(std::ostream& os, bool dump) : os_(os), dump_(dump) {}
  void Write(const Record& r, const std::string& text) {
    xal::LockGuard lock(mu_);
    line_ = Time(r.time);
    line_ += ' ';
    line_ += r.channel;
    if (r.bytes.empty()) {
      line_ += " -- ";
      line_ += text;
      line_ += '\n';
    } else {
      line_ += r.direction == Direction::kFromAgent ? " agent->kernel len=" : " kernel->agent len=";
      char len[24];
      line_.append(len, std::to_chars(len, len + sizeof len, r.bytes.size()).ptr);
      line_ += ' ';
      AppendHex(r.bytes.data(), r.bytes.size(), &line_);
      line_ += '\n';
      if (dump_ && !text.empty()) {
        line_ += text;
        if (text.back() != '\n') line_ += '\n';
      }
    }
    os_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  }
  // At the end of each of the simulator's batches and once it has stopped.
  void Flush() {
    xal::LockGuard lock(mu_);
    os_.flush();
  }

 private:
  xal::Mutex mu_;
  std::ostream& os_ XAL_GUARDED_BY(mu_);
  const bool dump_;
  std::string line_ XAL_GUARDED_BY(mu_);  // the record's line under way
  std::string time_ XAL_GUARDED_BY(mu_);
  long long timeSecond_ XAL_GUARDED_BY(mu_) = -1;  // of what time_ holds up to its microseconds

  // TimeText, its date and second formatted once per second.
  const std::string& Time(std::chrono::system_clock::time_point t) XAL_REQUIRES(mu_) {
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    const long long second = us / 1000000;
    if (us < 0 || second != timeSecond_) {
      time_ = TimeText(t);
      timeSecond_ = us < 0 ? -1 : second;
      return time_;
    }
    // The microseconds' six digits, before the closing 'Z'.
    long long micros = us % 1000000;
    for (size_t i = time_.size() - 2, n = 0; n < 6; --i, ++n, micros /= 10) time_[i] = static_cast<char>('0' + micros % 10);
    return time_;
  }
};

// Whether path is the null device: what is written there is dropped, so it need not be made.
bool IsNullDevice(const std::string& path) {
  struct stat file {}, null {};
  return ::stat(path.c_str(), &file) == 0 && S_ISCHR(file.st_mode) && ::stat("/dev/null", &null) == 0 &&
         file.st_rdev == null.st_rdev;
}

std::string Execute(Simulator& sim, const std::string& line) {
  std::istringstream in(line);
  std::string cmd, channel, rest;
  in >> cmd >> channel;
  std::getline(in >> std::ws, rest);
  std::string error;
  if (cmd == "send") {
    auto bytes = ParseHex(rest);
    if (!bytes || bytes->size() < 4) return "error: send needs a message of at least 4 hex bytes";
    return sim.Inject(channel, *bytes) ? "ok" : "error: not connected: " + channel;
  }
  if (cmd == "disconnect") return sim.Disconnect(channel) ? "ok" : "error: not connected: " + channel;
  if (cmd == "module" && rest == "state") {
    const auto state = sim.ModuleState(channel, &error);
    if (!state) return "error: " + error;
    return *state + (state->empty() || state->back() == '\n' ? "" : "\n") + "ok";
  }
  if (cmd == "module") {
    std::string answer;
    if (!sim.CommandModule(channel, rest, &answer, &error)) return "error: " + error;
    return answer + (answer.empty() || answer.back() == '\n' ? "" : "\n") + "ok";
  }
  if (cmd == "add") {
    auto config = ParseChannelSpec(channel, &error);
    return config && sim.AddChannel(*config, &error) ? "ok" : "error: " + error;
  }
  if (cmd == "remove") {
    sim.RemoveChannel(channel);
    return "ok";
  }
  return "error: unknown command: " + cmd;
}

// Serves the control socket until `stop` is set.
void ServeControl(Simulator& sim, int listenFd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    std::string buf;
    char chunk[4096];
    while (!stop) {
      pollfd c{fd, POLLIN, 0};
      if (::poll(&c, 1, 200) == 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        const std::string reply = Execute(sim, buf.substr(0, nl)) + "\n";
        buf.erase(0, nl + 1);
        [[maybe_unused]] ssize_t w = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }
}


}  // namespace

int main(int argc, char** argv) {
  RegisterStandardModules();
  std::vector<ChannelConfig> channels;
  std::string scriptPath, recordPath, ctlPath, error;
  bool dump = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      Usage(std::cout);
      return 0;
    }
    if (a == "--dump") {
      dump = true;
    } else if ((a == "--channel" || a == "--script" || a == "--record" || a == "--ctl") && (v = value())) {
      if (a == "--channel") {
        auto c = ParseChannelSpec(v, &error);
        if (!c) {
          std::cerr << "xal-dpsim: " << error << '\n';
          return 2;
        }
        channels.push_back(*c);
      } else {
        (a == "--script" ? scriptPath : a == "--record" ? recordPath : ctlPath) = v;
      }
    } else {
      Usage(std::cerr);
      return 2;
    }
  }
  if (channels.empty()) {
    Usage(std::cerr);
    return 2;
  }
  // Every channel and device endpoint is a path under the root: without one they would be bound
  // in the machine's own /dev and /var/run.
  const char* root = std::getenv("XAL_ROOT");
  struct stat rootDir {};
  if (root == nullptr || *root == '\0' || ::stat(root, &rootDir) != 0 || !S_ISDIR(rootDir.st_mode)) {
    std::cerr << "xal-dpsim: XAL_ROOT must name an existing directory to serve the channels and devices under"
              << (root == nullptr || *root == '\0' ? " (it is not set)" : std::string(" (") + root + " is none)")
              << "; for example XAL_ROOT=$(mktemp -d) xal-dpsim ...\n";
    return 2;
  }

  // Signals are taken by sigwait below; every thread started from here inherits the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::ofstream recordFile;
  if (!recordPath.empty()) {
    recordFile.open(recordPath, std::ios::app);
    if (!recordFile) {
      std::cerr << "xal-dpsim: cannot open " << recordPath << '\n';
      return 1;
    }
  }
  Output out(recordPath.empty() ? std::cout : recordFile, dump);

  Simulator sim;
  if (!IsNullDevice(recordPath))
    sim.SetRecordCallback([&out](const Record& r, const std::string& text) { out.Write(r, text); }, dump);
  sim.SetKeepRecords(false);  // streamed to the record file, never read back
  sim.SetBatchEndCallback([&out] { out.Flush(); });
  if (!scriptPath.empty()) {
    std::ifstream f(scriptPath);
    std::stringstream text;
    text << f.rdbuf();
    auto script = f ? ParseScript(text.str(), &error) : std::nullopt;
    if (!script) {
      std::cerr << "xal-dpsim: " << scriptPath << ": " << (f ? error : "cannot read") << '\n';
      return 1;
    }
    sim.SetScript(std::move(*script));
  }
  if (!sim.Start(&error)) {
    std::cerr << "xal-dpsim: " << error << '\n';
    return 1;
  }
  for (const auto& c : channels) {
    if (!sim.AddChannel(c, &error)) {
      std::cerr << "xal-dpsim: " << error << '\n';
      return 1;
    }
  }
  std::atomic<bool> stop{false};
  std::thread control;
  int ctlFd = -1;
  if (!ctlPath.empty()) {
    ctlFd = ListenUnix(ctlPath, 4, false);
    if (ctlFd < 0) {
      std::cerr << "xal-dpsim: cannot listen at " << ctlPath << ": " << std::strerror(errno) << '\n';
      return 1;
    }
    control = std::thread(ServeControl, std::ref(sim), ctlFd, std::cref(stop));
  }
  std::cerr << "xal-dpsim: serving";
  for (const auto& c : channels) std::cerr << ' ' << c.name << '=' << c.module;
  std::cerr << std::endl;

  int sig = 0;
  sigwait(&sigs, &sig);
  stop = true;
  if (control.joinable()) control.join();
  if (ctlFd >= 0) {
    ::close(ctlFd);
    ::unlink(ctlPath.c_str());
  }
  sim.Stop();
  out.Flush();
  return 0;
}
