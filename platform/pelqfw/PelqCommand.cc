/*
 * Builds the firewall commands, the lists they carry and the text that describes each one. A
 * command given no list makes an empty borrowed one, so describe() can read its list without a
 * null check. Rule and address lists delete their contents unless borrowed, while containers
 * delete their elements and a command list deletes its commands. CPelqFWCmdList keeps commands in
 * the order they were added, and describeAll() reports them in that order.
 */
#include "platform/pelqfw/PelqCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace PelqFirewall {

namespace {

template <std::size_t N>
void CopyName(char (&field)[N], const std::string& name) {
  // Zeroing first and copying at most N - 1 bytes leaves a terminator in the field even when the
  // name is cut.
  std::memset(field, 0, N);
  std::memcpy(field, name.data(), std::min(name.size(), N - 1));
}

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  // Bounded by the field size, so an id filled to its last byte without a terminator is still read
  // within its bytes.
  return std::string(field, strnlen(field, N));
}


}  // namespace

FWRuleSetID_t MakeRuleSetID(const std::string& name) {
  FWRuleSetID_t id;
  CopyName(id.id, name);
  return id;
}

FWAddrSetID_t MakeAddrSetID(const std::string& name) {
  FWAddrSetID_t id;
  CopyName(id.id, name);
  return id;
}

std::string FwObjectIdText(const uint8_t id[16]) {
  // The 16 bytes are the id's two halves, high then low, each in native byte order.
  uint64_t hi, lo;
  // memcpy avoids any alignment demand on id. On a little-endian host id[7] therefore supplies the
  // first two digits. A hi of 0x0011223344556677 prints as 00112233-4455-6677.
  std::memcpy(&hi, &id[0], 8);
  std::memcpy(&lo, &id[8], 8);
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xffff), static_cast<unsigned long long>(hi & 0xffff),
                static_cast<unsigned long long>(lo >> 48), static_cast<unsigned long long>(lo & 0xffffffffffffull));
  return buf;
}

std::string RuleSetIDText(const FWRuleSetID_t& id) { return FieldText(id.id); }
std::string AddrSetIDText(const FWAddrSetID_t& id) { return FieldText(id.id); }

// A borrowed list leaves its rules to their owner; otherwise each rule must be heap-allocated and
// appear in only one owning list.
CPelqFWRuleList::~CPelqFWRuleList() {
  if (!borrowed_)
    for (CPelqFWRule* r : rules_) delete r;
}

CPelqFWAddressList::~CPelqFWAddressList() {
  if (!borrowed_)
    for (CPelqFWAddress* a : addresses_) delete a;
}

CPelqFWIpRepChunkList::CPelqFWIpRepChunkList(const uint8_t id[16], int32_t bucket, bool borrowed, int32_t count,
                                             uint64_t data)
    : bucket_(bucket), borrowed_(borrowed), count_(count), data_(data) {
  // The size comes from the member because the id parameter is really a pointer, and sizeof on it
  // would give the pointer's size.
  std::memcpy(id_, id, sizeof id_);
}

CPelqFWCmdCreateRuleSet::CPelqFWCmdCreateRuleSet(const qvs_port_* port, const FWRuleSetID_t& id,
                                                 const FWRuleSetID_t& parent, CPelqFWRuleList* rules)
    : CPelqFWCmd(port), id_(id), parent_(parent), rules_(rules ? rules : new CPelqFWRuleList(true)) {}

std::string CPelqFWCmdCreateRuleSet::describe() const {
  return "create ruleset " + name() + " (" + std::to_string(rules_->rules().size()) + " rules)";
}

CPelqFWCmdSetRootRuleSet::CPelqFWCmdSetRootRuleSet(const qvs_port_* port, const FWRuleSetID_t& layer3,
                                                   const FWRuleSetID_t& layer2)
    : CPelqFWCmd(port), detach_(false), layer3_(layer3), layer2_(layer2) {}

// The detaching form names no layers; describe() tests detach_ first and leaves the layer names
// out.
CPelqFWCmdSetRootRuleSet::CPelqFWCmdSetRootRuleSet(const qvs_port_* port) : CPelqFWCmd(port), detach_(true) {}

std::string CPelqFWCmdSetRootRuleSet::describe() const {
  return detach_ ? std::string("set root") : "set root " + layer3() + " " + layer2();
}

CPelqFWCmdCreateAddrSet::CPelqFWCmdCreateAddrSet(const qvs_port_* port, const FWAddrSetID_t& id, uint32_t setType,
                                                 CPelqFWAddressList* addresses)
    : CPelqFWCmd(port), id_(id), setType_(setType), addresses_(addresses ? addresses : new CPelqFWAddressList(true)) {}

std::string CPelqFWCmdCreateAddrSet::describe() const {
  return "create addrset " + name() + " type " + std::to_string(setType_) + " (" +
         std::to_string(addresses_->addresses().size()) + " addresses)";
}

// The name may be an unterminated field, as at most kFwAddrSetNameMax bytes are read; null becomes
// an empty name.
CPelqFWCmdCreateContainer::CPelqFWCmdCreateContainer(const qvs_port_* port, const char* name, uint32_t containerType)
    : CPelqFWCmd(port), name_(name ? std::string(name, strnlen(name, kFwAddrSetNameMax)) : std::string()),
      containerType_(containerType) {}

CPelqFWCmdCreateContainer::~CPelqFWCmdCreateContainer() {
  for (CPelqFWL7Attribute* e : elements_) delete e;
}

// Takes ownership and clears the caller's pointer, so the element is not deleted twice. The
// pointer is cleared only after push_back, so if that throws the caller still owns the element.
// Null is ignored.
void CPelqFWCmdCreateContainer::addElement(CPelqFWL7Attribute*& element) {
  if (element == nullptr) return;
  elements_.push_back(element);
  element = nullptr;
}

std::string CPelqFWCmdCreateContainer::describe() const {
  std::string out = "create container " + name_ + " type " + std::to_string(containerType_) + " (" +
                    std::to_string(elements_.size()) + " elements)";
  // Shown only when a time was set, which keeps an unset time distinct from a time of zero.
  if (hasLastModified_) out += " lastmod " + std::to_string(lastModified_);
  return out;
}

// id is used only to build the empty list when chunk is null; otherwise the chunk's own id is the
// one described. The bucket described is the command's.
CPelqFWCmdCreateIpRepChunk::CPelqFWCmdCreateIpRepChunk(const qvs_port_* port, const uint8_t id[16],
                                                       CPelqFWIpRepChunkList* chunk, int32_t bucket)
    : CPelqFWCmd(port), chunk_(chunk ? chunk : new CPelqFWIpRepChunkList(id, bucket, true, 0, 0)), bucket_(bucket) {}

std::string CPelqFWCmdCreateIpRepChunk::describe() const {
  return "create chunk " + FwObjectIdText(chunk_->id()) + " bucket " + std::to_string(bucket_) + " count " +
         std::to_string(chunk_->count());
}

// The list owns what addCmd() was given, so a command must be heap-allocated and added once, to
// one list.
CPelqFWCmdList::~CPelqFWCmdList() {
  for (CPelqFWCmd* c : commands_) delete c;
}

// Null is ignored. Unlike addElement(), this leaves the caller's pointer set, and the caller must
// not delete through it afterwards.
void CPelqFWCmdList::addCmd(CPelqFWCmd* command) {
  if (command != nullptr) commands_.push_back(command);
}

std::vector<std::string> CPelqFWCmdList::describeAll() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const CPelqFWCmd* c : commands_) out.push_back(c->describe());
  return out;
}

}  // namespace PelqFirewall
