// Test apps for start-up's app table: one fake per app kind, built through the same
// factories as the real apps, each recording what is done to it in a shared journal
// ("create config {cfg=...}", "start config", "stop vxlan", "release qrtb", ...).
//
// Contract: header-only; one journal per test, used from the test's thread (and, for
// FakeConfigApp::IsCairndbConnected, any thread).
#pragma once

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup/AppTable.h"
#include "tests/support/dfw/FakeDfwOwner.h"
#include "trace/pathsonde/ObservationBuilder.h"

namespace Havlo::test {

// Entries keep the order in which the apps sharing this journal called Add, so a test can check
// the order of steps across apps. The fakes hold the journal by reference and still write to it
// from their destructors, so it must outlive them.
class AppJournal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // The entries that start with prefix, without it.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> out;
    // Entries() locks, copies and unlocks before the loop starts. Holding mutex_ here as well
    // would lock a non-recursive mutex twice in one thread.
    for (const auto& e : Entries())
      if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// What every fake does: journal its life and, when its config says so, fail like a real app
// whose subtree lacks "pyxlink.path".
template <class Interface>
class FakeApp : public xal::RefCounted<FakeApp<Interface>, Interface> {
 public:
  // Two keys of config matter: marker is appended to the create entry, and fail picks where the
  // app throws. Kind "vxlan" with marker "a" journals "create vxlan a"; without a marker there is
  // no trailing blank.
  FakeApp(AppJournal& journal, std::string kind, const ptree& config = ptree())
      : journal_(journal), kind_(std::move(kind)) {
    std::string text = config.get<std::string>("marker", "");
    journal_.Add("create " + kind_ + (text.empty() ? "" : " " + text));
    // The create entry is already written at this point. As the constructor does not finish, the
    // destructor does not run, so a failed creation leaves a create entry with no matching
    // release.
    if (config.get<std::string>("fail", "") == "create") throw std::runtime_error("No such node (pyxlink.path)");
    failOnStart_ = config.get<std::string>("fail", "") == "start";
  }
  ~FakeApp() override { journal_.Add("release " + kind_); }

 protected:
  // Derived fakes call this from their Start. The entry goes in before the throw, so a failing
  // start is still journaled.
  void Started() {
    journal_.Add("start " + kind_);
    if (failOnStart_) throw std::runtime_error("No such node (pyxlink.path)");
  }
  void Stopped() { journal_.Add("stop " + kind_); }
  AppJournal& journal_;
  std::string kind_;
  bool failOnStart_ = false;
};

// The override compiles only for interfaces that declare UpdateDesiredState; the other fakes build
// on FakeApp directly. Updates are dropped without a journal entry.
template <class Interface>
class FakeComponentApp : public FakeApp<Interface> {
 public:
  using FakeApp<Interface>::FakeApp;
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>&, bool) override {}
};

// Takes its config at Start, not at construction: the factory below passes no ptree, so
// failOnStart_ stays false and Start reads marker and fail itself instead of calling Started.
class FakeConfigApp : public FakeComponentApp<ConfigApp> {
 public:
  using FakeComponentApp::FakeComponentApp;
  void Start(const ptree& config) override {
    const std::string text = config.get<std::string>("marker", "");
    journal_.Add("start config" + (text.empty() ? "" : " " + text));
    if (config.get<std::string>("fail", "") == "start") throw std::runtime_error("No such node (pyxlink.path)");
  }
  void StartDPLink() override { journal_.Add("dplink config"); }
  void Stop() override { Stopped(); }
  bool IsCairndbConnected() override { return connected; }
  void SimulateOutOfSync() override { journal_.Add("out of sync config"); }
  bool GetQVSwitchIdByLsp(const std::string&, std::string*) override { return false; }
  void GetUplinks(std::list<ConfigAppUplink>*) override {}
  std::list<ConfigAppSwitchPort> GetLsPortList() override { return {}; }
  // A test sets this to play the connection coming up or going away. It is atomic because
  // IsCairndbConnected may read it from another thread.
  std::atomic<bool> connected{false};
};

class FakeL2App : public FakeComponentApp<L2App> {
 public:
  using FakeComponentApp::FakeComponentApp;
  void Start() override { Started(); }
  void StartPeriodicTimer() override { journal_.Add("timer vxlan"); }
  void Stop() override { Stopped(); }
  void SendMsgToDP(const unsigned char*) override {}
  void SendMsgListToDP(std::list<unsigned char*>&) override {}
  void SendUpdateMsgListToDP(std::list<unsigned char*>&) override {}
  bool GetSwitchIDByVNI(uint32_t, uint32_t*) override { return false; }
  bool GetSwitchIDByRoutingDomain(const ostrad::xal::cairndb::UuidMsg&, uint32_t*) override { return false; }
  void RegisterBFDCallbacks(BfdSyncCallback, BfdVniJoinCallback, BfdLsVniCallback) override
      XAL_REQUIRES(processMutex) {}
  void GetRoutingDomainLSMap(RoutingDomainLSMap&) override {}
  void SimulateOutOfSync() override {}
};

// Maps Start and Stop onto the journaling helpers. Base is a parameter because some kinds sit on
// FakeApp and others on FakeComponentApp; this-> is required because the helpers come from a
// dependent base.
template <class Interface, class Base>
class FakeStartStop : public Base {
 public:
  using Base::Base;
  void Start() override { this->Started(); }
  void Stop() override { this->Stopped(); }
};

using FakeL3App = FakeStartStop<L3App, FakeApp<L3App>>;
class FakeSIApp : public FakeStartStop<SIApp, FakeComponentApp<SIApp>> {
 public:
  using FakeStartStop::FakeStartStop;
  bool GetSelectedServicePaths(std::vector<SiPathEntry>*, uint32_t) override { return false; }
  bool GetOrderedServicePaths(std::vector<SiPathEntry>*, uint32_t, uint32_t) override { return false; }
};
class FakeBfdApp : public FakeStartStop<BFDTableApp, FakeComponentApp<BFDTableApp>> {
 public:
  using FakeStartStop::FakeStartStop;
  void GetBFDTable(std::list<BFDSessionInfo>*) const override {}
};
class FakePathsondeApp : public FakeStartStop<PathsondeApp, FakeComponentApp<PathsondeApp>> {
 public:
  using FakeStartStop::FakeStartStop;
  bool SendMsgToDP(unsigned char*) override { return false; }
  void SendUpdateToController(const unsigned char*, size_t) override {}
  const ObservationBuilder& Builder() const override { return builder_; }
  bool FindSwitchPort(uint64_t, uint64_t, uint64_t*, uint64_t*) override { return false; }

 private:
  ObservationBuilder builder_{"PathsondeApp", nullptr, nullptr};
};
using FakeLivetraceApp = FakeStartStop<LivetraceApp, FakeApp<LivetraceApp>>;

class FakeDfwMain : public FakeApp<DfwMain> {
 public:
  using FakeApp::FakeApp;
  // The ptree is ignored, unlike in FakeConfigApp. FakeAppFactories builds this fake without a
  // config, so a fail key passed to Start does not make it throw.
  void Start(const ptree&) override { Started(); }
  void Stop() override {
    Stopped();
    // After a stop, CameBack calls nobody, and whatever the callbacks captured is released without
    // waiting for this object's destruction.
    comebackListeners.clear();
  }
  void NotifyUpdate() override {}
  void UpdateRuntimeStatus(uint32_t, const std::string&, const std::list<Uuid>&) override {}
  bool IsNtpReady() override { return true; }
  DfwSpanConfig& GetSpanConfig() override { return spans_; }
  DfwFilterRepo& GetFilterRepo() override { return filters_; }
  bool GetMacsetOptimization() const override { return false; }
  uint64_t GetGenerationNumber() const override { return 0; }
  void SetRuleAlarmCount(const std::string&, uint32_t) override {}
  DfwCliView* CliView() override { return nullptr; }
  void AddComebackListener(std::function<void()> listener) override { comebackListeners.push_back(std::move(listener)); }
  // What the real app calls once the firewall module came back.
  void CameBack() {
    // Listeners run on the caller's thread in order of registration. They must not add a listener
    // or stop this app, since changing the vector would invalidate the running iteration.
    for (const auto& listener : comebackListeners) listener();
  }
  std::vector<std::function<void()>> comebackListeners;

 private:
  RecordingSpanConfig spans_;
  FakeFilterRepo filters_;
};

// Overrides no Stop, so it journals create, start, device back and release, but no stop entry.
class FakeLbApp : public FakeComponentApp<LbApp> {
 public:
  using FakeComponentApp::FakeComponentApp;
  void Start() override { Started(); }
  void FirewallDeviceBack() override { journal_.Add("device back " + kind_); }
};

// The intrusion-detection app is a class of its own, not an interface: without a dispatcher and
// a config table its start refuses and its stop does nothing, so only its life is journaled.
class FakeIdsApp : public IDSApp {
 public:
  explicit FakeIdsApp(AppJournal& journal) : IDSApp(nullptr, nullptr, nullptr), journal_(journal) {
    journal_.Add("create ids");
  }
  ~FakeIdsApp() override { journal_.Add("release ids"); }

 private:
  AppJournal& journal_;
};

// Factories of every kind, journaling into journal.
inline AppFactories FakeAppFactories(AppJournal& journal) {
  // The lambdas capture journal by reference, so it must outlive the returned table as well as the
  // apps. Factories that receive a ptree pass it on, so marker and fail take effect at
  // construction there; config, dfw, lb, bfd and ids get none.
  AppFactories f;
  f.config = [&journal](const AppShared&) { return boost::intrusive_ptr<ConfigApp>(new FakeConfigApp(journal, "config")); };
  f.vxlan = [&journal](const ptree& c, const AppShared&) {
    return boost::intrusive_ptr<L2App>(new FakeL2App(journal, "vxlan", c));
  };
  f.qrtb = [&journal](const ptree& c, const AppShared&) {
    return boost::intrusive_ptr<L3App>(new FakeL3App(journal, "qrtb", c));
  };
  f.dfw = [&journal](const AppShared&) { return boost::intrusive_ptr<DfwMain>(new FakeDfwMain(journal, "dfw")); };
  f.lb = [&journal](const AppShared&) { return boost::intrusive_ptr<LbApp>(new FakeLbApp(journal, "lb")); };
  f.pathsonde = [&journal](const ptree& c, const AppShared&, const boost::intrusive_ptr<ConfigApp>& configApp) {
    // Enforces the creation order. The logic_error stands apart from the runtime_error of a
    // configured failure, and as it comes before construction, no create entry is written.
    if (!configApp) throw std::logic_error("pathsonde created without a config app");
    return boost::intrusive_ptr<PathsondeApp>(new FakePathsondeApp(journal, "pathsonde", c));
  };
  f.bfd = [&journal](const AppShared&, const boost::intrusive_ptr<L2App>& l2App) {
    if (!l2App) throw std::logic_error("bfd created without an overlay app");
    return boost::intrusive_ptr<BFDTableApp>(new FakeBfdApp(journal, "bfd"));
  };
  f.si = [&journal](const ptree& c, const AppShared&) {
    return boost::intrusive_ptr<SIApp>(new FakeSIApp(journal, "si", c));
  };
  f.livetrace = [&journal](const ptree& c, const AppShared&, const boost::intrusive_ptr<PathsondeApp>& ps) {
    // Together with the check in f.pathsonde this fixes the order config, pathsonde, livetrace.
    if (!ps) throw std::logic_error("livetrace created without a pathsonde app");
    return boost::intrusive_ptr<LivetraceApp>(new FakeLivetraceApp(journal, "livetrace", c));
  };
  f.ids = [&journal](const AppShared&) { return boost::intrusive_ptr<IDSApp>(new FakeIdsApp(journal)); };
  return f;
}

}  // namespace Havlo::test
