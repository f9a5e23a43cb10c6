// Command lists of the firewall library: what one evaluation does to a filter (rule sets, the
// root rule set, address sets, containers, IP-reputation chunks).
//
// Contract: a command list owns its commands, in the order added; a create command owns the
// rule, address or chunk list handed to it. A rule list or address list made with
// borrowed = true refers to rules or addresses that stay owned elsewhere and must outlive the
// evaluation; with false it owns them. A container command owns its elements: addElement
// takes the pointer and sets it to null. Commands are made with a null port (the port is
// given when the list is evaluated). Lists are built and evaluated by one thread at a time.
// describe() is the library's one-line text of a command, for dumps and tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pelqfw/FwDeviceAbi.h"
#include "platform/pelqfw/PelqAddress.h"
#include "platform/pelqfw/PelqAttribute.h"
#include "platform/pelqfw/PelqRule.h"

namespace PelqFirewall {

// Rule-set id: the name NUL-padded, at most 63 characters.
struct FWRuleSetID_t {
  char id[64];
};
// Address-set id: the name NUL-padded, at most 37 characters.
struct FWAddrSetID_t {
  char id[38];
};

// Ids from names, cut to the field; the texts of ids, up to their first NUL.
FWRuleSetID_t MakeRuleSetID(const std::string& name);
FWAddrSetID_t MakeAddrSetID(const std::string& name);
std::string RuleSetIDText(const FWRuleSetID_t& id);
std::string AddrSetIDText(const FWAddrSetID_t& id);
// The dashed text of a 16-byte object id: its two halves, high then low, in native byte order.
std::string FwObjectIdText(const uint8_t id[16]);

class CPelqFWRuleList {
 public:
  explicit CPelqFWRuleList(bool borrowed) : borrowed_(borrowed) {}
  ~CPelqFWRuleList();
  CPelqFWRuleList(const CPelqFWRuleList&) = delete;
  CPelqFWRuleList& operator=(const CPelqFWRuleList&) = delete;
  void addRule(CPelqFWRule* rule) { rules_.push_back(rule); }
  const std::vector<CPelqFWRule*>& rules() const { return rules_; }

 private:
  bool borrowed_;
  std::vector<CPelqFWRule*> rules_;
};

class CPelqFWAddressList {
 public:
  explicit CPelqFWAddressList(bool borrowed) : borrowed_(borrowed) {}
  ~CPelqFWAddressList();
  CPelqFWAddressList(const CPelqFWAddressList&) = delete;
  CPelqFWAddressList& operator=(const CPelqFWAddressList&) = delete;
  void addAddress(CPelqFWAddress* address) { addresses_.push_back(address); }
  const std::vector<CPelqFWAddress*>& addresses() const { return addresses_; }

 private:
  bool borrowed_;
  std::vector<CPelqFWAddress*> addresses_;
};

// One IP-reputation chunk: `count` 16-byte entries at address `data` (the caller's memory
// with borrowed = true; it must stay unchanged until the list is evaluated).
class CPelqFWIpRepChunkList {
 public:
  CPelqFWIpRepChunkList(const uint8_t id[16], int32_t bucket, bool borrowed, int32_t count, uint64_t data);
  const uint8_t* id() const { return id_; }
  int32_t bucket() const { return bucket_; }
  int32_t count() const { return count_; }
  uint64_t data() const { return data_; }
  bool borrowed() const { return borrowed_; }

 private:
  uint8_t id_[16];
  int32_t bucket_;
  bool borrowed_;
  int32_t count_;
  uint64_t data_;
};

enum class FWCmdType : uint8_t {
  kCreateRuleSet,
  kDestroyRuleSet,
  kSetRootRuleSet,
  kCreateAddrSet,
  kCreateContainer,
  kDestroyAddrSet,
  kCreateIpRepChunk,
  kDestroyIpRepChunk,
};

class CPelqFWCmd {
 public:
  virtual ~CPelqFWCmd() = default;
  CPelqFWCmd(const CPelqFWCmd&) = delete;
  CPelqFWCmd& operator=(const CPelqFWCmd&) = delete;
  virtual FWCmdType type() const = 0;
  virtual std::string describe() const = 0;
  const qvs_port_* port() const { return port_; }

 protected:
  explicit CPelqFWCmd(const qvs_port_* port) : port_(port) {}

 private:
  const qvs_port_* port_;
};

class CPelqFWCmdCreateRuleSet : public CPelqFWCmd {
 public:
  CPelqFWCmdCreateRuleSet(const qvs_port_* port, const FWRuleSetID_t& id, const FWRuleSetID_t& parent,
                          CPelqFWRuleList* rules);
  FWCmdType type() const override { return FWCmdType::kCreateRuleSet; }
  std::string describe() const override;
  std::string name() const { return RuleSetIDText(id_); }
  std::string parent() const { return RuleSetIDText(parent_); }
  const CPelqFWRuleList& rules() const { return *rules_; }

 private:
  FWRuleSetID_t id_;
  FWRuleSetID_t parent_;
  std::unique_ptr<CPelqFWRuleList> rules_;
};

class CPelqFWCmdDestroyRuleSet : public CPelqFWCmd {
 public:
  CPelqFWCmdDestroyRuleSet(const qvs_port_* port, const FWRuleSetID_t& id) : CPelqFWCmd(port), id_(id) {}
  FWCmdType type() const override { return FWCmdType::kDestroyRuleSet; }
  std::string describe() const override { return "destroy ruleset " + name(); }
  std::string name() const { return RuleSetIDText(id_); }

 private:
  FWRuleSetID_t id_;
};

class CPelqFWCmdSetRootRuleSet : public CPelqFWCmd {
 public:
  CPelqFWCmdSetRootRuleSet(const qvs_port_* port, const FWRuleSetID_t& layer3, const FWRuleSetID_t& layer2);
  // Detaches the filter's root rule sets.
  explicit CPelqFWCmdSetRootRuleSet(const qvs_port_* port);
  FWCmdType type() const override { return FWCmdType::kSetRootRuleSet; }
  std::string describe() const override;
  bool detach() const { return detach_; }
  std::string layer3() const { return RuleSetIDText(layer3_); }
  std::string layer2() const { return RuleSetIDText(layer2_); }

 private:
  bool detach_;
  FWRuleSetID_t layer3_{};
  FWRuleSetID_t layer2_{};
};

class CPelqFWCmdCreateAddrSet : public CPelqFWCmd {
 public:
  CPelqFWCmdCreateAddrSet(const qvs_port_* port, const FWAddrSetID_t& id, uint32_t setType,
                          CPelqFWAddressList* addresses);
  FWCmdType type() const override { return FWCmdType::kCreateAddrSet; }
  std::string describe() const override;
  std::string name() const { return AddrSetIDText(id_); }
  uint32_t setType() const { return setType_; }
  const CPelqFWAddressList& addresses() const { return *addresses_; }

 private:
  FWAddrSetID_t id_;
  uint32_t setType_;
  std::unique_ptr<CPelqFWAddressList> addresses_;
};

class CPelqFWCmdCreateContainer : public CPelqFWCmd {
 public:
  // The name is cut to 37 characters.
  CPelqFWCmdCreateContainer(const qvs_port_* port, const char* name, uint32_t containerType);
  ~CPelqFWCmdCreateContainer() override;
  FWCmdType type() const override { return FWCmdType::kCreateContainer; }
  std::string describe() const override;
  // Takes the element and sets the pointer to null; a null element is ignored.
  void addElement(CPelqFWL7Attribute*& element);
  void setLastModifiedTime(uint64_t time) {
    lastModified_ = time;
    hasLastModified_ = true;
  }
  const std::string& name() const { return name_; }
  uint32_t containerType() const { return containerType_; }
  const std::vector<CPelqFWL7Attribute*>& elements() const { return elements_; }
  bool hasLastModifiedTime() const { return hasLastModified_; }
  uint64_t lastModifiedTime() const { return lastModified_; }

 private:
  std::string name_;
  uint32_t containerType_;
  std::vector<CPelqFWL7Attribute*> elements_;
  uint64_t lastModified_ = 0;
  bool hasLastModified_ = false;
};

class CPelqFWCmdDestroyAddrSet : public CPelqFWCmd {
 public:
  CPelqFWCmdDestroyAddrSet(const qvs_port_* port, uint32_t flags, const FWAddrSetID_t& id)
      : CPelqFWCmd(port), flags_(flags), id_(id) {}
  FWCmdType type() const override { return FWCmdType::kDestroyAddrSet; }
  std::string describe() const override { return "destroy addrset " + name(); }
  std::string name() const { return AddrSetIDText(id_); }
  uint32_t flags() const { return flags_; }

 private:
  uint32_t flags_;
  FWAddrSetID_t id_;
};

class CPelqFWCmdCreateIpRepChunk : public CPelqFWCmd {
 public:
  CPelqFWCmdCreateIpRepChunk(const qvs_port_* port, const uint8_t id[16], CPelqFWIpRepChunkList* chunk,
                             int32_t bucket);
  FWCmdType type() const override { return FWCmdType::kCreateIpRepChunk; }
  std::string describe() const override;
  const CPelqFWIpRepChunkList& chunk() const { return *chunk_; }
  int32_t bucket() const { return bucket_; }

 private:
  std::unique_ptr<CPelqFWIpRepChunkList> chunk_;
  int32_t bucket_;
};

class CPelqFWCmdDestroyIpRepChunk : public CPelqFWCmd {
 public:
  CPelqFWCmdDestroyIpRepChunk(const qvs_port_* port, uint32_t index) : CPelqFWCmd(port), index_(index) {}
  FWCmdType type() const override { return FWCmdType::kDestroyIpRepChunk; }
  std::string describe() const override { return "destroy chunk " + std::to_string(index_); }
  uint32_t index() const { return index_; }

 private:
  uint32_t index_;
};

class CPelqFWCmdList {
 public:
  CPelqFWCmdList() = default;
  ~CPelqFWCmdList();
  CPelqFWCmdList(const CPelqFWCmdList&) = delete;
  CPelqFWCmdList& operator=(const CPelqFWCmdList&) = delete;
  // Takes the command; a null command is ignored.
  void addCmd(CPelqFWCmd* command);
  const std::vector<CPelqFWCmd*>& commands() const { return commands_; }
  std::size_t size() const { return commands_.size(); }
  // describe() of every command, in order.
  std::vector<std::string> describeAll() const;

 private:
  std::vector<CPelqFWCmd*> commands_;
};

}  // namespace PelqFirewall
