/*
 * Serves the channels and devices of the simulated kernel modules over Unix sockets, with one
 * thread polling them all. Public methods that change something or talk to a module pass a
 * function to that thread through Run and wait for its result, while records and connection status
 * are read under a mutex. Bytes from the agent are cut into frames in Read, recorded, given to the
 * module and then matched against the script's rules. Messages to the agent are recorded and
 * queued by SendToAgent, and written by Flush as the socket takes them. Timers and the modules'
 * own wake times bound how long the poll sleeps.
 */
#include "tools/dpsim/Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>

#include "platform/kdev/DeviceClient.h"
#include "platform/pyxlink/PyxlinkSocket.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "tools/dpsim/Module.h"
#include "tools/dpsim/UnixListen.h"

namespace xal::dpsim {

// The form is name=module:options. Only the first colon after '=' separates, so later ones, as in
// a MAC address, stay in the options. Without '=' the whole text is the name and the module keeps
// the default of ChannelConfig. The name becomes part of a path, hence no '/'.
std::optional<ChannelConfig> ParseChannelSpec(const std::string& spec, std::string* error) {
  ChannelConfig c;
  const size_t eq = spec.find('=');
  c.name = spec.substr(0, eq);
  if (eq != std::string::npos) {
    const std::string rest = spec.substr(eq + 1);
    const size_t colon = rest.find(':');
    c.module = rest.substr(0, colon);
    if (colon != std::string::npos) c.options = rest.substr(colon + 1);
  }
  if (c.name.empty() || c.name.find('/') != std::string::npos || c.name.size() > pyxlink::kMaxNameLength) {
    *error = "bad channel name in \"" + spec + "\"";
    return std::nullopt;
  }
  if (c.module.empty()) {
    *error = "no module named in \"" + spec + "\"";
    return std::nullopt;
  }
  return c;
}

namespace {

using Clock = std::chrono::steady_clock;

// Largest message the u16 length field allows.
constexpr size_t kMaxFrame = 65535;
// A backlog's bytes made between two offers of it to a full socket.
constexpr size_t kOfferBytes = 16384;

// The agent's connection on a channel. in holds received bytes not yet cut into frames. The id
// tells connections apart where the descriptor cannot, because the system reuses descriptor
// numbers.
struct Connection {
  int fd = -1;
  unsigned id = 0;
  Bytes in;
  Bytes out;
  size_t outSent = 0;  // the bytes at the front of out already sent
  size_t offerAt = 0;  // the backlog at which the socket is offered it (set by each flush; 0: none waits)

  bool Pending() const { return outSent < out.size(); }
  size_t Backlog() const { return out.size() - outSent; }
};

// One opener of a device: its requests in, its replies out.
struct DeviceConnection {
  int fd = -1;
  kdev::RequestReader in;
  Bytes out;
  size_t outSent = 0;
  bool Pending() const { return outSent < out.size(); }
};

struct Device {
  std::string path;  // under XAL_ROOT
  int listenFd = -1;
  std::map<int, DeviceConnection> connections;  // by descriptor
};

// What one polled descriptor is.
struct PollOwner {
  // Holds a channel name and a device index rather than pointers, because a task or an earlier
  // event may remove the channel between the poll and the handling of this entry.
  enum Kind { kWake, kChannelListen, kChannelConnection, kDeviceListen, kDeviceConnection } kind = kWake;
  std::string channel;
  size_t device = 0;
};

}  // namespace

struct Simulator::Impl final : ModuleHost {
  struct Channel;

  // A module's view of its channel.
  struct Port final : ChannelPort {
    // Both pointers stay valid for the port's life: the channel owns the port, and a std::map does
    // not move its elements.
    Impl* impl;
    Channel* chan;
    Port(Impl* i, Channel* c) : impl(i), chan(c) {}
    const std::string& Name() const override { return chan->config.name; }
    void Send(Bytes msg) override { impl->SendToAgent(*chan, std::move(msg)); }
    void Disconnect() override { impl->CloseConnection(*chan, "disconnected by the simulator"); }
  };

  struct Channel {
    ChannelConfig config;
    std::string path;
    int listenFd = -1;
    std::unique_ptr<Module> module;
    std::optional<Connection> conn;
    unsigned accepted = 0;
    std::unique_ptr<Port> port;
    std::vector<Device> devices;
  };

  // A connected VIF and the channel whose module connected it.
  struct HeldVif {
    VifEvent event;
    std::string owner;
  };

  struct Status {
    bool connected = false;
    unsigned accepted = 0;
  };

  // Thread-confined state.
  std::map<std::string, Channel> channels;
  // By due time; entries due at the same moment run in the order they were added.
  std::multimap<Clock::time_point, std::function<void()>> timers;
  Script script;
  // One flag for each entry of script.rules, by the same index; SetScript replaces both together.
  std::vector<bool> onceFired;
  unsigned nextConnId = 1;
  std::map<std::string, HeldVif> vifs;  // by VIF id
  RecordCallback recordCb;
  std::function<void()> batchEndCb;
  bool describe = true;
  bool keepRecords = true;
  bool stopping = false;

  // Shared state.
  std::thread thread;
  int wakeFd = -1;
  xal::Mutex taskMu;
  std::deque<std::function<void()>> tasks XAL_GUARDED_BY(taskMu);
  mutable xal::Mutex recMu;
  std::condition_variable recCv;
  std::vector<Record> records XAL_GUARDED_BY(recMu);
  std::map<std::string, Status> status XAL_GUARDED_BY(recMu);

  ~Impl() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  bool OnThread() const { return thread.get_id() == std::this_thread::get_id(); }

  void Wake() {
    const uint64_t one = 1;
    // An eventfd adds up its writes, so several wakes before the loop reads it count as one. The
    // loop runs all waiting tasks then, so none is lost.
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  // Runs fn on the simulator thread and waits for it (inline when already there or when
  // the thread is not running).
  template <class R>
  R Run(std::function<R()> fn) {
    // On the simulator thread, waiting for the queue would mean waiting for itself. Without a
    // running thread nobody else uses the state, so the caller may run fn directly.
    if (OnThread() || !thread.joinable()) return fn();
    // std::function needs a copyable callable and a packaged_task can only be moved, hence the
    // shared pointer.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> result = task->get_future();
    {
      xal::LockGuard lock(taskMu);
      tasks.push_back([task] { (*task)(); });
    }
    Wake();
    return result.get();
  }

  // Copies what other threads may ask about out of the thread-confined channel. To be called after
  // each change of conn or accepted, or WaitForConnection would not notice it.
  void PublishStatus(const Channel& c) {
    {
      xal::LockGuard lock(recMu);
      status[c.config.name] = Status{c.conn.has_value(), c.accepted};
    }
    recCv.notify_all();
  }

  // Hands the message's record to the callback and keeps a copy when records are kept; the
  // bytes come back for their way on.
  Bytes AddRecord(const Channel& c, Direction dir, Bytes bytes) {
    // The bytes move into the record and out again at the end, so a copy is made only when records
    // are kept.
    Record r{std::chrono::system_clock::now(), c.config.name, dir, std::move(bytes)};
    if (recordCb) recordCb(r, describe ? c.module->Describe(r.bytes) : std::string());
    if (keepRecords) {
      {
        xal::LockGuard lock(recMu);
        records.push_back(r);
      }
      recCv.notify_all();
    }
    return std::move(r.bytes);
  }

  // A remark for the callback alone, with no bytes. It is not stored, so Records and WaitFor do
  // not see it.
  void Note(const Channel& c, const std::string& text) {
    if (recordCb) recordCb(Record{std::chrono::system_clock::now(), c.config.name, Direction::kToAgent, {}}, text);
  }

  bool Bind(Channel& c, std::string* error) {
    std::error_code ec;
    // The result in ec is not looked at; whether the listen succeeds decides.
    std::filesystem::create_directories(pyxlink::ChannelDir(), ec);
    c.path = pyxlink::ChannelPath(c.config.name);
    const int fd = ListenUnix(c.path, 8, true);
    if (fd < 0) {
      *error = errno == ENAMETOOLONG ? "endpoint path too long: " + c.path
                                     : "cannot listen at " + c.path + ": " + std::strerror(errno);
      return false;
    }
    c.listenFd = fd;
    return true;
  }

  // Listens at every device of the channel's module; false with a reason (and none left).
  bool BindDevices(Channel& c, std::string* error) {
    // Devices are added in the module's own order, because their index here is what
    // OnDeviceRequest is given.
    for (const std::string& device : c.module->Devices()) {
      Device d;
      d.path = kdev::RootedDevicePath(device.c_str());
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(d.path).parent_path(), ec);
      d.listenFd = ListenUnix(d.path, 16, true);
      if (d.listenFd < 0) {
        *error = "cannot serve the device at " + d.path + ": " + std::strerror(errno);
        // Takes back the devices already bound, so that a failure leaves no socket file of this
        // channel behind.
        CloseDevices(c);
        return false;
      }
      c.devices.push_back(std::move(d));
    }
    return true;
  }

  void CloseDevices(Channel& c) {
    for (Device& d : c.devices) {
      for (auto& [fd, conn] : d.connections) ::close(fd);
      ::close(d.listenFd);
      ::unlink(d.path.c_str());
    }
    c.devices.clear();
  }

  // Finds the channel by the module's address; null when the module belongs to none in the map.
  Channel* ChannelOf(const Module& module) {
    for (auto& [name, c] : channels)
      if (c.module.get() == &module) return &c;
    return nullptr;
  }

  void AnnounceVif(const Module& from, const VifEvent& event) override {
    Channel* owner = ChannelOf(from);
    if (event.connected) {
      // A repeated connect replaces the event and makes the announcing channel the owner, which
      // decides whose removal takes the VIF away.
      vifs[event.vifId] = HeldVif{event, owner ? owner->config.name : std::string()};
    } else if (vifs.erase(event.vifId) == 0) {
      return;  // never connected
    }
    for (auto& [name, c] : channels)
      if (c.module.get() != &from) c.module->OnVif(event);
  }

  // Either the channel is fully served on return, or everything done here is undone and error
  // tells why. The module is created before the map entry, so an unknown module leaves no trace.
  bool AddChannel(const ChannelConfig& config, std::string* error) {
    if (channels.count(config.name)) {
      *error = "channel already served: " + config.name;
      return false;
    }
    std::unique_ptr<Module> module = ModuleRegistry::Create(config.module, config.options, error);
    if (!module) return false;
    Channel& c = channels[config.name];
    c.config = config;
    c.module = std::move(module);
    c.port = std::make_unique<Port>(this, &c);
    // The channel is in the map by now, so a VIF the module announces while being attached finds
    // its owner.
    c.module->Attach(*this);
    // A module added late learns of the VIFs already connected. Its own are left out, as in
    // AnnounceVif.
    for (const auto& [id, held] : vifs)
      if (held.owner != config.name) c.module->OnVif(held.event);
    for (const auto& s : script.settings) {
      // Settings come before the sockets, so an agent cannot connect to a module that is only half
      // configured.
      if (s.channel == config.name && !c.module->Configure(s.line, error)) {
        DropChannel(config.name);
        return false;
      }
    }
    // The devices first: an agent that finds the channel served finds its devices too.
    if (!BindDevices(c, error)) {
      DropChannel(config.name);
      return false;
    }
    if (!Bind(c, error)) {
      CloseDevices(c);
      DropChannel(config.name);
      return false;
    }
    PublishStatus(c);
    FireRules(c, Rule::Event::kStart, nullptr);
    return true;
  }

  // Forgets a channel that is not served (or no longer): the VIFs its module connected go.
  void DropChannel(const std::string& name) {
    // The module is destroyed here, before the others hear that its VIFs are gone.
    channels.erase(name);
    if (stopping) return;  // the datapath stops as a whole: nothing is told to go
    // The events are collected first and delivered after the loop, so a module that announces
    // something in its OnVif does not change the map being walked.
    std::vector<VifEvent> gone;
    for (auto it = vifs.begin(); it != vifs.end();) {
      if (it->second.owner == name) {
        gone.push_back(it->second.event);
        gone.back().connected = false;
        it = vifs.erase(it);
      } else {
        ++it;
      }
    }
    for (const VifEvent& e : gone)
      for (auto& [n, c] : channels) c.module->OnVif(e);
  }

  void RemoveChannel(const std::string& name) {
    auto it = channels.find(name);
    if (it == channels.end()) return;
    // Closed while the channel is still in the map, so the module gets its OnDisconnect before it
    // is destroyed.
    CloseConnection(it->second, "channel removed");
    ::close(it->second.listenFd);
    ::unlink(it->second.path.c_str());
    CloseDevices(it->second);
    {
      xal::LockGuard lock(recMu);
      status.erase(name);
    }
    DropChannel(name);
    recCv.notify_all();
  }

  // Takes one opener per poll round. If more are waiting, the listening socket stays readable and
  // the next round takes the next.
  void AcceptOpener(Channel& c, size_t index) {
    Device& d = c.devices[index];
    const int fd = ::accept4(d.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) d.connections[fd].fd = fd;
  }

  // Destroys the DeviceConnection, so no reference to it may be used afterwards.
  void CloseOpener(Device& d, int fd) {
    ::close(fd);
    d.connections.erase(fd);
  }

  // May close the opener and so destroy k. Callers must look the descriptor up again or not touch
  // k after the call.
  void FlushOpener(Device& d, DeviceConnection& k) {
    while (k.Pending()) {
      // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error instead of a signal that would
      // end the process.
      const ssize_t n = ::send(k.fd, k.out.data() + k.outSent, k.out.size() - k.outSent, MSG_NOSIGNAL);
      if (n > 0) {
        k.outSent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The rest stays queued; the loop asks for POLLOUT as long as Pending() holds.
        return;
      } else {
        CloseOpener(d, k.fd);
        return;
      }
    }
    k.out.clear();
    k.outSent = 0;
  }

  // Reads what an opener sent and answers each whole request; a frame no request may be ends
  // the connection.
  void ReadOpener(Channel& c, size_t index, int fd) {
    Device& d = c.devices[index];
    auto it = d.connections.find(fd);
    if (it == d.connections.end()) return;
    DeviceConnection& k = it->second;
    uint8_t buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      CloseOpener(d, fd);
      return;
    }
    k.in.Append(buf, static_cast<size_t>(n));
    // One read may bring several requests or part of one. An incomplete request stays in the
    // reader until more bytes arrive.
    while (std::optional<kdev::Request> request = k.in.Next()) {
      kdev::Reply reply = c.module->OnDeviceRequest(index, *request);
      // A payload too large for a reply frame is replaced by the error E2BIG, so the opener still
      // gets an answer.
      if (reply.payload.size() > kdev::kMaxPayload) reply = kdev::Reply{-1, E2BIG, {}};
      Note(c, "device " + d.path + ": command " + std::to_string(request->command) + ", " +
                  std::to_string(request->payload.size()) + " bytes: result " + std::to_string(reply.result));
      const Bytes frame = kdev::EncodeReply(reply);
      k.out.insert(k.out.end(), frame.begin(), frame.end());
    }
    if (k.in.bad()) {
      Note(c, "device " + d.path + ": malformed request, opener dropped");
      CloseOpener(d, fd);
      return;
    }
    FlushOpener(d, k);
  }

  void CloseConnection(Channel& c, const std::string& why) {
    if (!c.conn) return;
    ::close(c.conn->fd);
    // The connection is gone before the module is told. A message it sends from OnDisconnect is
    // then dropped with a note, and a nested close returns at once.
    c.conn.reset();
    PublishStatus(c);
    Note(c, why);
    c.module->OnDisconnect(*c.port);
  }

  void SendToAgent(Channel& c, Bytes msg) {
    // Nothing is queued for a later connection; a module that wants that must keep the message
    // itself.
    if (!c.conn) {
      Note(c, "not connected: message to the agent dropped");
      return;
    }
    msg = AddRecord(c, Direction::kToAgent, std::move(msg));
    // Bytes still waiting mean the socket was full: the loop sends once it takes more. Messages
    // made in one go (a session's VIF reports) are offered to the socket every kOfferBytes
    // meanwhile, so that the agent reads the first while the rest are made.
    c.conn->out.insert(c.conn->out.end(), msg.begin(), msg.end());
    // With nothing waiting offerAt is 0 and the message is sent at once. If 5000 bytes are left
    // over, offerAt becomes 21384, and messages only queue until the backlog reaches that or the
    // loop finds the socket writable.
    if (c.conn->Backlog() >= c.conn->offerAt) Flush(c);
  }

  // Sends what the socket takes. The buffer drops what was sent once it is all sent or is
  // more than half the buffer, so a long backlog is not moved for every send.
  void Flush(Channel& c) {
    while (c.conn && c.conn->Pending()) {
      Connection& k = *c.conn;
      const ssize_t n = ::send(k.fd, k.out.data() + k.outSent, k.out.size() - k.outSent, MSG_NOSIGNAL);
      if (n > 0) {
        k.outSent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        CloseConnection(c, std::string("send failed: ") + std::strerror(errno));
        return;
      }
    }
    // A failed send has closed the connection, so callers must check c.conn again after this
    // method.
    if (!c.conn) return;
    Connection& k = *c.conn;
    if (!k.Pending()) {
      k.out.clear();
      k.outSent = 0;
    } else if (k.outSent > k.out.size() / 2) {
      // With 100000 bytes in the buffer and 60000 sent, the last 40000 move to the front. With
      // 40000 sent nothing moves yet.
      k.out.erase(k.out.begin(), k.out.begin() + static_cast<ptrdiff_t>(k.outSent));
      k.outSent = 0;
    }
    k.offerAt = k.Pending() ? k.Backlog() + kOfferBytes : 0;
  }

  void Accept(Channel& c) {
    const int fd = ::accept4(c.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // A channel has one connection and the newest wins. The old one is closed first, so the module
    // sees OnDisconnect before the next OnConnect.
    CloseConnection(c, "replaced by a new connection");
    // Ids start at 1, which leaves 0 free to mean "whatever connection there is" in Perform.
    c.conn = Connection{fd, nextConnId++, {}, {}, 0, 0};
    ++c.accepted;
    PublishStatus(c);
    Note(c, "connected");
    const unsigned id = c.conn->id;
    c.module->OnConnect(*c.port);
    // The module may have closed the connection in OnConnect; its rules fire only if the same one
    // is still open.
    if (c.conn && c.conn->id == id) FireRules(c, Rule::Event::kConnect, nullptr);
  }

  void Read(Channel& c) {
    uint8_t buf[16384];
    const ssize_t n = ::recv(c.conn->fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      CloseConnection(c, n == 0 ? "closed by the agent" : std::string("recv failed: ") + std::strerror(errno));
      return;
    }
    c.conn->in.insert(c.conn->in.end(), buf, buf + n);
    const unsigned id = c.conn->id;
    size_t pos = 0;
    // The module or a rule may close the connection while a message is handled, so connection and
    // id are checked again before each frame.
    while (c.conn && c.conn->id == id && c.conn->in.size() - pos >= 4) {
      const Bytes& in = c.conn->in;
      // The length is big-endian and counts the header: 00 02 00 06 is a type 2 message of 6
      // bytes, 2 of them after the header.
      const size_t len = static_cast<size_t>(in[pos + 2] << 8 | in[pos + 3]);
      // A length below 4 could not even cover the header, and 0 would keep pos in place forever.
      if (len < 4 || len > kMaxFrame) {
        CloseConnection(c, "malformed frame: length " + std::to_string(len));
        return;
      }
      // The frame is not complete; its beginning stays in the buffer for the next read.
      if (in.size() - pos < len) break;
      // A copy of its own, because closing the connection during OnMessage frees the input buffer
      // while the rules still need the message.
      const Bytes msg = AddRecord(
          c, Direction::kFromAgent, Bytes(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + len)));
      pos += len;
      c.module->OnMessage(*c.port, msg);
      if (c.conn && c.conn->id == id) FireRules(c, Rule::Event::kMessage, &msg);
    }
    // Handled frames are removed in one go after the loop, so the rest is moved once and not for
    // each frame.
    if (c.conn && c.conn->id == id) c.conn->in.erase(c.conn->in.begin(), c.conn->in.begin() + static_cast<long>(pos));
  }

  void Perform(const std::string& channel, const Rule& rule, unsigned connId) {
    auto it = channels.find(channel);
    if (it == channels.end()) return;
    Channel& c = it->second;
    // Rules of a connect or a message carry its connection's id, so a delayed action does not hit
    // a later connection. Start rules carry 0 and act on the one open at that time.
    if (connId && (!c.conn || c.conn->id != connId)) return;  // that connection is gone
    if (rule.action == Rule::Action::kDisconnect)
      CloseConnection(c, "disconnected by the script");
    else
      SendToAgent(c, rule.payload);
  }

  void FireRules(Channel& c, Rule::Event event, const Bytes* msg) {
    // For connect and message events the caller must have checked that a connection is open. The
    // id is taken once, so after a rule disconnects, the remaining ones find their connection
    // gone.
    const unsigned connId = event == Rule::Event::kStart ? 0 : c.conn->id;
    for (size_t i = 0; i < script.rules.size(); ++i) {
      const Rule& rule = script.rules[i];
      if (rule.channel != c.config.name || rule.event != event) continue;
      if (msg && !rule.Matches(*msg)) continue;
      if (rule.once && onceFired[i]) continue;
      // Marked when the rule is triggered, not when its delay ends, so a second trigger during the
      // delay does not play a "once" rule again.
      onceFired[i] = true;
      if (rule.delay.count() == 0) {
        Perform(c.config.name, rule, connId);
        continue;
      }
      // The name is copied and looked up again when the timer fires, because the channel may have
      // been removed by then.
      const std::string name = c.config.name;
      timers.emplace(Clock::now() + rule.delay, [this, name, i, connId] { Perform(name, script.rules[i], connId); });
    }
  }

  void RunTasks() {
    std::deque<std::function<void()>> batch;
    {
      xal::LockGuard lock(taskMu);
      // Taking the whole queue under the lock and running it without lets other threads post
      // meanwhile; what they post waits for the next round.
      batch.swap(tasks);
    }
    for (auto& t : batch) t();
  }

  void RunTimers() {
    while (!timers.empty() && timers.begin()->first <= Clock::now()) {
      // Taken out of the map before it runs, so the function is free to change the timers.
      auto fn = std::move(timers.begin()->second);
      timers.erase(timers.begin());
      fn();
    }
  }

  // Each round polls, runs tasks, handles sockets, then timers and modules. fds and owners are
  // rebuilt every time and belong together by index, so each push to one needs a push to the
  // other.
  void Loop() {
    std::vector<pollfd> fds;
    std::vector<PollOwner> owners;
    while (!stopping) {
      fds.assign(1, pollfd{wakeFd, POLLIN, 0});
      owners.assign(1, PollOwner{});
      for (auto& [name, c] : channels) {
        fds.push_back({c.listenFd, POLLIN, 0});
        owners.push_back({PollOwner::kChannelListen, name, 0});
        if (c.conn) {
          // POLLOUT is asked for only while bytes wait. An idle socket is nearly always writable
          // and would keep the poll from sleeping.
          fds.push_back({c.conn->fd, static_cast<short>(POLLIN | (c.conn->Pending() ? POLLOUT : 0)), 0});
          owners.push_back({PollOwner::kChannelConnection, name, 0});
        }
        for (size_t i = 0; i < c.devices.size(); ++i) {
          fds.push_back({c.devices[i].listenFd, POLLIN, 0});
          owners.push_back({PollOwner::kDeviceListen, name, i});
          for (const auto& [fd, k] : c.devices[i].connections) {
            fds.push_back({fd, static_cast<short>(POLLIN | (k.Pending() ? POLLOUT : 0)), 0});
            owners.push_back({PollOwner::kDeviceConnection, name, i});
          }
        }
      }
      Clock::time_point next = timers.empty() ? Clock::time_point::max() : timers.begin()->first;
      for (const auto& [name, c] : channels) next = std::min(next, c.module->WakeAt());
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        // Rounded up: 0.4 ms becomes 1 ms. Rounding down would give 0 and make the loop spin until
        // the moment is reached.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        // A moment already past gives 0, and a distant one is cut to a minute, which fits the int;
        // the loop then simply computes the wait again.
        timeout = static_cast<int>(std::max<long>(0, std::min<long>(wait.count(), 60000)));
      }
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) break;
      // The counter is read before the tasks are taken. A task posted after that leaves it
      // non-zero, so the next poll returns at once.
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(wakeFd, &v, sizeof v);
      }
      RunTasks();
      for (size_t i = 1; n > 0 && i < fds.size() && !stopping; ++i) {
        if (!fds[i].revents) continue;
        // Tasks and earlier entries may have removed channels or replaced descriptors since the
        // poll, so each case compares its descriptor with the current one before acting.
        auto it = channels.find(owners[i].channel);
        if (it == channels.end()) continue;
        Channel& c = it->second;
        switch (owners[i].kind) {
          case PollOwner::kChannelListen:
            if (fds[i].fd == c.listenFd) Accept(c);
            break;
          case PollOwner::kChannelConnection:
            if (!c.conn || c.conn->fd != fds[i].fd) break;
            if (fds[i].revents & POLLOUT) Flush(c);
            // Hang-ups and errors go to Read as well: its recv returns the end or the error, and
            // that closes the connection.
            if (c.conn && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) Read(c);
            break;
          case PollOwner::kDeviceListen:
            if (owners[i].device < c.devices.size() && c.devices[owners[i].device].listenFd == fds[i].fd)
              AcceptOpener(c, owners[i].device);
            break;
          case PollOwner::kDeviceConnection: {
            if (owners[i].device >= c.devices.size()) break;
            Device& d = c.devices[owners[i].device];
            auto k = d.connections.find(fds[i].fd);
            if (k == d.connections.end()) break;
            if (fds[i].revents & POLLOUT) FlushOpener(d, k->second);
            if (d.connections.count(fds[i].fd) && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
              ReadOpener(c, owners[i].device, fds[i].fd);
            break;
          }
          case PollOwner::kWake:
            break;
        }
      }
      RunTimers();
      WakeModules();
      if (batchEndCb) batchEndCb();
    }
  }

  // OnWake must move WakeAt past now or clear it; a time left in the past makes the next poll
  // return without waiting.
  void WakeModules() {
    const Clock::time_point now = Clock::now();
    for (auto& [name, c] : channels)
      if (c.module->WakeAt() <= now) c.module->OnWake();
  }

  void Shutdown() {
    // Set before any channel goes: DropChannel then returns right after erasing and does not use
    // the name again, which here refers to the erased map key.
    stopping = true;
    while (!channels.empty()) RemoveChannel(channels.begin()->first);
    vifs.clear();
    timers.clear();
  }
};

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {
  RegisterStandardModules();
  // A failure is not reported here; Start finds the negative descriptor and refuses. Non-blocking,
  // so that the loop's read cannot hang.
  impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Simulator::~Simulator() { Stop(); }

void Simulator::SetRecordCallback(RecordCallback cb, bool withText) {
  // Waits until the simulator thread has made the change, so the former callback is no longer in
  // use when this returns.
  impl_->Run<int>([this, cb = std::move(cb), withText]() mutable {
    impl_->recordCb = std::move(cb);
    impl_->describe = withText;
    return 0;
  });
}

void Simulator::SetBatchEndCallback(std::function<void()> cb) {
  impl_->Run<int>([this, cb = std::move(cb)]() mutable {
    impl_->batchEndCb = std::move(cb);
    return 0;
  });
}

void Simulator::SetKeepRecords(bool keep) {
  impl_->Run<int>([this, keep] {
    impl_->keepRecords = keep;
    return 0;
  });
}

void Simulator::SetScript(Script script) {
  impl_->Run<int>([this, s = std::move(script)]() mutable {
    // Settings of the new script reach only channels added later, as AddChannel is what applies
    // them. Every "once" rule may fire again.
    impl_->script = std::move(s);
    impl_->onceFired.assign(impl_->script.rules.size(), false);
    return 0;
  });
}

bool Simulator::Start(std::string* error) {
  if (impl_->wakeFd < 0) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  if (impl_->thread.joinable()) return true;
  // Cleared so that the simulator can be started again after a Stop. Channels added before Start
  // are already listening, and the loop picks them up in its first round.
  impl_->stopping = false;
  impl_->thread = std::thread([this] { impl_->Loop(); });
  return true;
}

// Must be called from another thread than the simulator's, since a thread cannot join itself.
// Without a running thread it still closes all channels.
void Simulator::Stop() {
  if (impl_->thread.joinable()) {
    impl_->Run<int>([this] {
      impl_->stopping = true;
      return 0;
    });
    impl_->thread.join();
    // Their callers are blocked on a result, so these tasks must still run.
    impl_->RunTasks();  // posted while the thread was ending
  }
  impl_->Shutdown();
}

bool Simulator::AddChannel(const ChannelConfig& config, std::string* error) {
  return impl_->Run<bool>([&] { return impl_->AddChannel(config, error); });
}

void Simulator::RemoveChannel(const std::string& name) {
  impl_->Run<int>([&] {
    impl_->RemoveChannel(name);
    return 0;
  });
}

bool Simulator::ConfigureModule(const std::string& channel, const std::string& line, std::string* error) {
  return impl_->Run<bool>([&] {
    auto it = impl_->channels.find(channel);
    if (it == impl_->channels.end()) {
      *error = "no such channel: " + channel;
      return false;
    }
    return it->second.module->Configure(line, error);
  });
}

bool Simulator::CommandModule(const std::string& channel, const std::string& line, std::string* answer,
                              std::string* error) {
  return impl_->Run<bool>([&] {
    auto it = impl_->channels.find(channel);
    if (it == impl_->channels.end()) {
      *error = "no such channel: " + channel;
      return false;
    }
    // An empty error after Answer means the line was no query and goes to Configure as a setting.
    // A query that failed has filled it, and the line is not tried again.
    error->clear();
    if (auto text = it->second.module->Answer(line, error)) {
      *answer = std::move(*text);
      return true;
    }
    return error->empty() && it->second.module->Configure(line, error);
  });
}

std::optional<std::string> Simulator::ModuleState(const std::string& channel, std::string* error) {
  return impl_->Run<std::optional<std::string>>([&]() -> std::optional<std::string> {
    auto it = impl_->channels.find(channel);
    if (it == impl_->channels.end()) {
      *error = "no such channel: " + channel;
      return std::nullopt;
    }
    auto state = it->second.module->CurrentState();
    if (!state) *error = "the module of " + channel + " keeps no state";
    return state;
  });
}

// True means that a connection was open and the message was handed on; its bytes may still be
// waiting for the socket.
bool Simulator::Inject(const std::string& channel, const Bytes& msg) {
  return impl_->Run<bool>([&] {
    auto it = impl_->channels.find(channel);
    if (it == impl_->channels.end() || !it->second.conn) return false;
    impl_->SendToAgent(it->second, msg);
    return true;
  });
}

bool Simulator::InjectAll(const std::string& channel, const std::vector<Bytes>& msgs) {
  return impl_->Run<bool>([&] {
    auto it = impl_->channels.find(channel);
    if (it == impl_->channels.end() || !it->second.conn) return false;
    // All within one task, so no incoming message or timer is handled between two of them.
    for (const Bytes& m : msgs) impl_->SendToAgent(it->second, m);
    return true;
  });
}

bool Simulator::Disconnect(const std::string& channel) {
  return impl_->Run<bool>([&] {
    auto it = impl_->channels.find(channel);
    if (it == impl_->channels.end() || !it->second.conn) return false;
    impl_->CloseConnection(it->second, "disconnected by the simulator");
    return true;
  });
}

bool Simulator::Connected(const std::string& channel) const {
  // Reads the published copy, so the caller does not have to wait for the simulator thread.
  xal::LockGuard lock(impl_->recMu);
  auto it = impl_->status.find(channel);
  return it != impl_->status.end() && it->second.connected;
}

unsigned Simulator::ConnectionCount(const std::string& channel) const {
  xal::LockGuard lock(impl_->recMu);
  auto it = impl_->status.find(channel);
  // Counts every connection accepted since the channel was added, closed and replaced ones
  // included. An unknown or removed channel gives 0.
  return it == impl_->status.end() ? 0 : it->second.accepted;
}

std::vector<Record> Simulator::Records() const {
  xal::LockGuard lock(impl_->recMu);
  return impl_->records;
}

std::vector<Record> Simulator::Records(const std::string& channel, Direction direction) const {
  std::vector<Record> out;
  xal::LockGuard lock(impl_->recMu);
  for (const auto& r : impl_->records)
    if (r.channel == channel && r.direction == direction) out.push_back(r);
  return out;
}

void Simulator::ClearRecords() {
  xal::LockGuard lock(impl_->recMu);
  impl_->records.clear();
}

bool Simulator::WaitFor(const std::function<bool(const std::vector<Record>&)>& pred,
                        std::chrono::milliseconds deadline) {
  xal::UniqueLock lock(impl_->recMu);
  // pred runs with recMu held, at the start and after each notification. It should judge by the
  // vector it is given and not call methods that lock the same mutex, such as Records.
  return lock.WaitFor(impl_->recCv, deadline, [&]() XAL_REQUIRES(impl_->recMu) { return pred(impl_->records); });
}

bool Simulator::WaitForConnection(const std::string& channel, unsigned count, std::chrono::milliseconds deadline) {
  xal::UniqueLock lock(impl_->recMu);
  return lock.WaitFor(impl_->recCv, deadline, [&]() XAL_REQUIRES(impl_->recMu) {
    auto it = impl_->status.find(channel);
    // Both must hold at once: a count of 2 waits until a second connection has been accepted and
    // one is open.
    return it != impl_->status.end() && it->second.connected && it->second.accepted >= count;
  });
}

}  // namespace xal::dpsim
