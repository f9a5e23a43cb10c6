// The IPFIX observer's host firewall rule file and its host commands.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/HostCommand.h"
#include "runtime/Logger.h"
#include "trace/ipfix/IpfixConfigObserver.h"
#include "trace/ipfix/IpfixRecord.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Replaces the file with the text: written to a fresh file beside it and renamed over it, so
// that a reader never sees half a document. The error text on failure.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
  // The temporary name sits in the target's own directory, so the rename below stays within one
  // file system, where it swaps the file in a single step.
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  // O_EXCL fails when the name already exists, which is why a leftover from an interrupted run is
  // unlinked first.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    // A write may take fewer bytes than asked, so each round continues at the count already
    // written.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // close comes first because it can still report a write error; the rename is then skipped and
  // the previous rule file stays in place.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Collects the collector ports in two tiers, transport node first and logical switch ports only as
// a fallback, and acts only when the set differs from the one last handled. In each record only
// the front profile counts.
void IpfixConfigObserver::UpdateIpfixFirewall() {
  std::set<int> ports;
  ProfileUpdates records = EffectiveProfiles(xal::upm::kEntityTransportNode);
  for (const auto& record : records) {
    if (record.profiles.empty() || record.profiles.front().profile_type() != 1) continue;
    GenerateIpfixFirewallPortList(ports, record.profiles.front().ipfix_switch_profile());
    // The first matching record ends the search even when its profile lists no collectors; ports
    // is then still empty and the fallback runs.
    break;
  }
  if (ports.empty()) {
    // Unlike the loop above, this one merges the ports of all records that have a profile; the set
    // drops duplicates.
    for (const auto& record : EffectiveProfiles(xal::upm::kEntityLogicalSwitchPort)) {
      if (record.profiles.empty()) continue;
      GenerateIpfixFirewallPortList(ports, record.profiles.front().ipfix_switch_profile());
    }
  }
  // Sets are ordered, so the comparison does not depend on the order of the profiles. Without it
  // each call would rewrite the file and queue host commands again.
  if (ports == _firewallPorts) return;
  HAVLO_LOG(kLogInfo, "UpdateIpfixFirewall: collecter ports changed");
  SetIpfixFirewall(ports);
  _firewallPorts = std::move(ports);
}

void IpfixConfigObserver::GenerateIpfixFirewallPortList(std::set<int>& ports, const db::IpfixSwitchProfileMsg& profile) {
  if (profile.collectors().empty()) {
    HAVLO_LOG(kLogWarn, "GenerateIpfixFirewallPortList: no collector port retrieved");
    return;
  }
  HAVLO_LOG(kLogDebug, "GenerateIpfixFirewallPortList: Collect all ports from collector in switch profile");
  // The mask keeps the low 16 bits: 4739 stays 4739, while 70000 becomes 4464.
  for (const auto& collector : profile.collectors()) ports.insert(static_cast<int>(collector.port() & 0xffff));
}

void IpfixConfigObserver::SetIpfixFirewall(const std::set<int>& ports) {
  if (ports.empty()) {
    // The flag keeps repeated empty sets from queuing the disable command again; a successful file
    // write below clears it.
    if (!_firewallDisabled) {
      QueueFirewallCommand(&IpfixConfigObserver::DisableIpfixFirewall);
      _firewallDisabled = true;
    }
    return;
  }
  std::string error;
  if (!ReplaceFile(ruleFile_, ipfix::RuleSetDocument(ports), &error)) {
    HAVLO_LOG(kLogError, "SetIpfixFirewall: Failed to write ipfix firewall rule to file %1: %2", Outside(ruleFile_),
              error)
        .AddTag("errorCode:LCP01601");
    return;
  }
  HAVLO_LOG(kLogDebug, "SetIpfixFirewall: Write ipfix firewall rule to file %1", Outside(ruleFile_));
  _firewallDisabled = false;
  // Queued only after the new file is in place, because a drain that is already running may pick
  // the command up at once.
  QueueFirewallCommand(&IpfixConfigObserver::EnableIpfixFirewall);
}

// Appends the command and makes sure one work item drains the list. Commands run in the order they
// were queued, never two at a time.
void IpfixConfigObserver::QueueFirewallCommand(Command command) {
  {
    xal::LockGuard lock(commandMutex_);
    commands_.push_back(command);
    // An item is already queued or running and will reach this command, since it clears draining_
    // only when it finds the list empty under the same mutex.
    if (draining_) return;
    draining_ = true;
  }
  boost::shared_ptr<WorkItem> item(
      new WorkItemImpl<IpfixConfigObserver>(&IpfixConfigObserver::RunFirewallCommands, this));
  if (enqueue_(item)) return;
  // Never run here: the caller holds the process-wide mutex and a host command may take long.
  // The commands wait, in order, for the item of the next command queued.
  size_t waiting = 0;
  {
    xal::LockGuard lock(commandMutex_);
    // Left set, this flag would make later calls return early, and the waiting commands would
    // never get an item.
    draining_ = false;
    waiting = commands_.size();
  }
  HAVLO_LOG(kLogError, "QueueFirewallCommand: Failed to queue ipfix firewall commands, %1 waiting",
            static_cast<unsigned long>(waiting))
      .AddTag("errorCode:LCP01601");
}

void IpfixConfigObserver::RunFirewallCommands() {
  for (;;) {
    Command command;
    {
      xal::LockGuard lock(commandMutex_);
      // The empty check and the clearing of draining_ share one lock. Otherwise a command added
      // between them would see the flag still set and be left without an item.
      if (commands_.empty()) {
        draining_ = false;
        return;
      }
      // The command is copied out and run after the lock is released, so others can be queued
      // during a slow host command; this same loop then picks them up.
      command = commands_.front();
      commands_.pop_front();
    }
    (this->*command)();
  }
}

// The two steps are independent: a failed refresh is logged and the enable command still runs.
void IpfixConfigObserver::EnableIpfixFirewall() {
  if (SystemCommand(kIpfixFirewallRefresh) == 0) {
    HAVLO_LOG(kLogDebug, "EnableIpfixFirewall: Refreshed firewall rules for ipfix");
  } else {
    HAVLO_LOG(kLogError, "EnableIpfixFirewall: Failed to refresh ipfix firewall config").AddTag("errorCode:LCP01601");
  }
  if (SystemCommand(kIpfixFirewallEnable) == 0) {
    HAVLO_LOG(kLogDebug, "EnableIpfixFirewall: Enabled firewall rules for ipfix");
  } else {
    HAVLO_LOG(kLogError, "EnableIpfixFirewall: Failed to enable ipfix firewall config").AddTag("errorCode:LCP01601");
  }
}

void IpfixConfigObserver::DisableIpfixFirewall() {
  if (SystemCommand(kIpfixFirewallDisable) == 0) {
    HAVLO_LOG(kLogDebug, "DisableIpfixFirewall: Disabled firewall rules for ipfix");
  } else {
    HAVLO_LOG(kLogError, "DisableIpfixFirewall: Failed to disable ipfix firewall config").AddTag("errorCode:LCP01601");
  }
}

}  // namespace Havlo
