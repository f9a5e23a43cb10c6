#include "platform/pelqfw/FwDeviceCalls.h"

#include <cstring>

#include "platform/pelqfw/PelqDevice.h"

namespace PelqFirewall {

const char* FwCommandName(FWCmdType type) {
  switch (type) {
    case FWCmdType::kCreateRuleSet: return "create ruleset";
    case FWCmdType::kDestroyRuleSet: return "destroy ruleset";
    case FWCmdType::kSetRootRuleSet: return "set root ruleset";
    case FWCmdType::kCreateAddrSet: return "create addrset";
    case FWCmdType::kCreateContainer: return "create container";
    case FWCmdType::kDestroyAddrSet: return "destroy addrset";
    case FWCmdType::kCreateIpRepChunk: return "create chunk";
    case FWCmdType::kDestroyIpRepChunk: return "destroy chunk";
  }
  return "?";
}

namespace {

FwEvalCommand EvalCommandOf(const CPelqFWCmd& c) {
  FwEvalCommand e;
  e.type = c.type();
  switch (c.type()) {
    case FWCmdType::kCreateRuleSet: {
      const auto& cmd = static_cast<const CPelqFWCmdCreateRuleSet&>(c);
      e.name = cmd.name();
      e.parent = cmd.parent();
      for (const CPelqFWRule* r : cmd.rules().rules()) {
        if (r == nullptr) {
          e.refusal = "null rule";
          break;
        }
        e.texts.push_back(r->toString());
        for (std::string& n : r->referencedNames()) e.references.push_back(std::move(n));
      }
      break;
    }
    case FWCmdType::kDestroyRuleSet:
      e.name = static_cast<const CPelqFWCmdDestroyRuleSet&>(c).name();
      break;
    case FWCmdType::kSetRootRuleSet: {
      const auto& cmd = static_cast<const CPelqFWCmdSetRootRuleSet&>(c);
      e.detach = cmd.detach();
      e.layer3 = cmd.layer3();
      e.layer2 = cmd.layer2();
      break;
    }
    case FWCmdType::kCreateAddrSet: {
      const auto& cmd = static_cast<const CPelqFWCmdCreateAddrSet&>(c);
      e.name = cmd.name();
      e.setType = cmd.setType();
      for (const CPelqFWAddress* a : cmd.addresses().addresses()) {
        if (a == nullptr) {
          e.refusal = "null address";
          break;
        }
        e.texts.push_back(a->toString());
      }
      break;
    }
    case FWCmdType::kCreateContainer: {
      const auto& cmd = static_cast<const CPelqFWCmdCreateContainer&>(c);
      e.name = cmd.name();
      e.setType = cmd.containerType();
      for (const CPelqFWL7Attribute* a : cmd.elements()) e.texts.push_back(a->toString());
      if (cmd.hasLastModifiedTime()) e.lastModified = cmd.lastModifiedTime();
      break;
    }
    case FWCmdType::kDestroyAddrSet:
      e.name = static_cast<const CPelqFWCmdDestroyAddrSet&>(c).name();
      break;
    case FWCmdType::kCreateIpRepChunk: {
      const auto& cmd = static_cast<const CPelqFWCmdCreateIpRepChunk&>(c);
      const CPelqFWIpRepChunkList& list = cmd.chunk();
      std::memcpy(e.chunkId.data(), list.id(), e.chunkId.size());
      e.bucket = cmd.bucket();
      if (list.count() < 0 || (list.count() > 0 && list.data() == 0)) {
        e.refusal = "bad chunk data";
        break;
      }
      // The chunk's entries are the caller's memory, read now as the device would copy them in.
      const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(list.data()));
      if (list.count() > 0) e.entries.assign(data, data + static_cast<size_t>(list.count()) * kFwIpRepEntryBytes);
      break;
    }
    case FWCmdType::kDestroyIpRepChunk:
      e.index = static_cast<const CPelqFWCmdDestroyIpRepChunk&>(c).index();
      break;
  }
  return e;
}

}  // namespace

std::vector<FwEvalCommand> EvalCommandsOf(const CPelqFWCmdList& list) {
  std::vector<FwEvalCommand> out;
  out.reserve(list.size());
  for (const CPelqFWCmd* c : list.commands()) out.push_back(EvalCommandOf(*c));
  return out;
}

}  // namespace PelqFirewall
