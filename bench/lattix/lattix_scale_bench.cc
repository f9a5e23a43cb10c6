// The container interface service at scale (scale benchmarks, ScaleReport.h): its CIF cache
// with an observer on the five types the service's configuration service watches, at 100,
// 1,000 and 10,000 containers; each container a child of one of 10 parent VIFs per 100
// containers, with its switch (one per 100 containers, each with a link port and the router
// port subnet of its gateway) and its address binding.
//
//   LattixFullSync/<containers>: a full sync that brings every container again after one that
//     took them away; objects: the update items.
//   LattixOneChange/<containers>: one container's address binding changed (and back).
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <cstdio>
#include <list>

#include "bench/scale/ScaleReport.h"
#include "lattix/CacheCIFConfigTable.h"
#include "tests/support/lattix/CifUpdates.h"

namespace xal::Lattix {
namespace {

using Items = std::list<CIFConfigUpdateMsg>;
using test::Id;
using test::Item;

std::string Uuid(uint32_t kind, uint64_t n) {
  char text[64];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012llx", kind, static_cast<unsigned long long>(n));
  return text;
}

class Counter : public CacheCIFConfigTableObserver {
 public:
  void ProcessCacheUpdateMsg(std::list<CIFConfigUpdateMsg>& updates) override { items += updates.size(); }
  uint64_t items = 0;
};

class Containers {
 public:
  explicit Containers(uint64_t containers) : containers_(containers) {
    Havlo::Logger::logLevel = Havlo::kLogError;
    library_log_level = Havlo::kLogError;
    for (uint16_t type : {UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, UPDATE_MSG_TYPE_LSP_ADDR_BINDING,
                          UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, UPDATE_MSG_TYPE_LRP_SUBNET, UPDATE_MSG_TYPE_LSP_SWITCH_ID})
      cache_->RegisterObserver(type, &counter_);
    for (uint64_t s = 0; s < containers / 100; ++s) {
      const uint32_t gateway = 0x0a000001u + static_cast<uint32_t>(s << 8);
      all_.push_back(Item(Id(Uuid(0x2222, s)), UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, true,
                          test::LinkAttachment(Uuid(0x3333, s))));
      all_.push_back(Item(Id(Uuid(0x2222, s)), UPDATE_MSG_TYPE_LSP_SWITCH_ID, true, Id(Uuid(0x4444, s))));
      all_.push_back(Item(Id(Uuid(0x3333, s)), UPDATE_MSG_TYPE_LRP_SUBNET, true, test::Subnet({gateway}, {}, 24)));
    }
    for (uint64_t c = 0; c < containers; ++c) {
      const std::string lsp = Id(Uuid(0x1111, c));
      all_.push_back(Item(lsp, UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, true,
                          test::VifAttachment(kAttachmentChild, "cif-" + std::to_string(c), "vm-" + std::to_string(c / 10),
                                              static_cast<uint32_t>(10 + c % 100), "ns.pod-" + std::to_string(c))));
      all_.push_back(Item(lsp, UPDATE_MSG_TYPE_LSP_SWITCH_ID, true, Id(Uuid(0x4444, c / 100))));
      all_.push_back(Binding(c, 0));
    }
    SyncAll();
  }
  ~Containers() { cache_->UnregisterObserver(&counter_); }
  CIFConfigUpdateMsg Binding(uint64_t c, uint32_t offset) const {
    const uint32_t ip = 0x0a000000u + static_cast<uint32_t>((c / 100) << 8) + 10 + static_cast<uint32_t>(c % 100) + offset;
    return Item(Id(Uuid(0x1111, c)), UPDATE_MSG_TYPE_LSP_ADDR_BINDING, true, test::Binding(0x020000000000ull + c, ip, 24));
  }
  void SyncNothing() {
    Items none;
    cache_->UpdateCache(none, true);
  }
  void SyncAll() {
    Items copy = all_;
    cache_->UpdateCache(copy, true);
  }
  void Change(Items items) { cache_->UpdateCache(items, false); }
  uint64_t Count() const { return containers_; }
  size_t ItemCount() const { return all_.size(); }
  uint64_t Seen() const { return counter_.items; }

 private:
  uint64_t containers_;
  Counter counter_;
  boost::intrusive_ptr<CacheCIFConfigTable> cache_{new CacheCIFConfigTable()};
  Items all_;
};

void LattixFullSync(benchmark::State& state) {
  Containers c(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    c.SyncNothing();
    state.ResumeTiming();
    c.SyncAll();
  }
  Havlo::bench::SetScale(state, static_cast<double>(c.Count()), static_cast<double>(c.ItemCount()));
}
BENCHMARK(LattixFullSync)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void LattixOneChange(benchmark::State& state) {
  Containers c(static_cast<uint64_t>(state.range(0)));
  const uint64_t changed = c.Count() / 2;
  uint32_t offset = 0;
  const uint64_t before = c.Seen();
  for (auto _ : state) {
    offset ^= 1;
    c.Change({c.Binding(changed, offset * 200)});
  }
  if (c.Seen() == before) state.SkipWithError("no notification");
  Havlo::bench::SetScale(state, static_cast<double>(c.Count()), 1);
}
BENCHMARK(LattixOneChange)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace xal::Lattix
