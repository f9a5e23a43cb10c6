#include "runtime/SendCork.h"

#include <utility>
#include <vector>

namespace Havlo {
namespace {

struct Deferred {
  const void* key;
  std::function<void()> wake;
};

thread_local int tlDepth = 0;
thread_local std::vector<Deferred> tlDeferred;

}  // namespace

SendCork::SendCork() { ++tlDepth; }

SendCork::~SendCork() {
  if (--tlDepth != 0) return;
  // A wake may open and close a cork of its own: it starts from an empty list.
  while (!tlDeferred.empty()) {
    std::vector<Deferred> wakes;
    wakes.swap(tlDeferred);
    for (Deferred& d : wakes) d.wake();
  }
}

bool SendCork::Corked() { return tlDepth > 0; }

bool SendCork::Holds(const void* key) {
  for (const Deferred& d : tlDeferred) {
    if (d.key == key) return true;
  }
  return false;
}

void SendCork::Keep(const void* key, std::function<void()> wake) { tlDeferred.push_back({key, std::move(wake)}); }

}  // namespace Havlo
