// Havlo::SendCork: a scope on one thread in which queues that hand messages to a sender thread
// hold the sender's wake-up and give it when the outermost scope closes, so that a burst the
// thread produces costs one wake-up instead of one per message.
//
// Contract: corks nest per thread; only the outermost one's close runs the deferred wakes, in
// the order they were first deferred, each once, on the thread that opened it. A queue asks
// Corked() before it wakes its sender; when corked it calls Defer with its own key (the same
// key is kept once per outermost scope) and a wake that holds what it needs to run later (a
// counted reference, not a raw pointer). A queue still wakes its sender itself when enough
// waits, so a long burst keeps the sender busy in parallel. A scope is never moved between
// threads. No lock is taken; the wakes run with whatever locks the closing scope's owner holds.
#pragma once

#include <functional>

namespace Havlo {

class SendCork {
 public:
  SendCork();
  ~SendCork();
  SendCork(const SendCork&) = delete;
  SendCork& operator=(const SendCork&) = delete;

  // Whether this thread is inside a cork.
  static bool Corked();
  // Keeps makeWake() for the outermost close, unless a wake for key is already kept (then
  // makeWake is not called); false when the thread is not corked.
  template <class MakeWake>
  static bool Defer(const void* key, MakeWake&& makeWake) {
    if (!Corked()) return false;
    if (!Holds(key)) Keep(key, makeWake());
    return true;
  }

 private:
  static bool Holds(const void* key);
  static void Keep(const void* key, std::function<void()> wake);
};

}  // namespace Havlo
