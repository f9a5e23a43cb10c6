// The IPFIX app: owns the IPFIX observer, subscribes to the profile-update service for IPFIX
// switch profiles of switch ports and of the transport node, answers the CLI's two profile
// queries and forwards the property converter's per-port request.
//
// Contract:
// - The property converter creates it in its constructor (through the factory the config app
//   gives), starts it before its own profile subscriptions and stops it first.
// - `_observer` is set at construction and released by stop(); both that release and every
//   read (profile callbacks on the service's thread, the CLI's queries, the converter's
//   forwarder) happen under the process-wide recursive mutex, so a call after stop finds no
//   observer and does nothing.
// - The subscriptions are not withdrawn at stop; their callbacks hold a reference to the app.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <list>
#include <string>
#include <vector>

#include "configapp/propconv/Collaborators.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "runtime/GlobalLock.h"
#include "runtime/RefCount.h"
#include "trace/ipfix/IpfixConfigObserver.h"

namespace Havlo {

struct IpfixAppDeps {
  IpfixObserverDeps observer;
  ProfileSubscriber subscribe;  // the database client's profile subscriptions; empty: none
};

class IpfixApp : public RefCounter<IpfixApp>, public IIpfixApp {
 public:
  explicit IpfixApp(IpfixAppDeps deps);
  ~IpfixApp() override;
  IpfixApp(const IpfixApp&) = delete;
  IpfixApp& operator=(const IpfixApp&) = delete;

  // The app as the converter's collaborator: the shared pointer holds one reference.
  static std::shared_ptr<IIpfixApp> Create(IpfixAppDeps deps);

  void start() override;
  void stop() override;
  void UpmCallback(xal::upm::EntityType entityType, const std::list<xal::upm::ProfileUpdate>& updates, bool fullSync);

  bool GetPortIpfixConfigUpdate(const ostrad::xal::cairndb::UuidMsg& portId, QVSEntityUpdate& update) override;
  void NoteRestated(uint64_t hi, uint64_t lo) override;
  void GetIpfixEffectiveProfiles(std::vector<xal::upm::ProfileUpdate>& out) override;
  void GetEffectiveProfileByEntity(uint32_t entityType, const std::string& entityId,
                                   std::vector<ostrad::xal::cairndb::ProfileMsg>& out) override;

  // The observer, null after stop (tests; the caller holds the process-wide mutex).
  const boost::intrusive_ptr<IpfixConfigObserver>& Observer() const XAL_REQUIRES(processMutex) { return _observer; }

 private:
  boost::intrusive_ptr<IpfixConfigObserver> _observer XAL_GUARDED_BY(processMutex);
  boost::shared_ptr<xal::upm::UPMService> _upmService;
  ProfileSubscriber subscribe_;
};

}  // namespace Havlo
