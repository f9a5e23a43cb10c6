#include "platform/rcf/RcfLib.h"

#include <pcap/pcap.h>

#include "platform/xallog/ThreadAnnotations.h"

namespace xal {

namespace {

constexpr int kSnapLength = 65535;

// pcap_compile keeps parser state of its own across calls in older releases: one at a time. The
// mutex guards that state, which is libpcap's, so nothing here is marked as guarded by it.
xal::Mutex& CompileMutex() {
  static xal::Mutex m;
  return m;
}

}  // namespace

struct RcfLib::Dead {
  pcap_t* handle = nullptr;
};

RcfLib::RcfLib() = default;

RcfLib::~RcfLib() {
  if (dead_ != nullptr) {
    if (dead_->handle != nullptr) pcap_close(dead_->handle);
    delete dead_;
  }
}

bool RcfLib::Init() {
  if (dead_ != nullptr) return dead_->handle != nullptr;
  dead_ = new Dead;
  dead_->handle = pcap_open_dead(DLT_EN10MB, kSnapLength);
  if (dead_->handle == nullptr) {
    error_ = "cannot open a compiler handle";
    return false;
  }
  return true;
}

bool RcfLib::SetFilterRules(const ostrad::xal::rcf::RcfRuleMsg& rule) {
  code_.clear();
  error_.clear();
  if (dead_ == nullptr || dead_->handle == nullptr) {
    error_ = "filter compiler not initialised";
    return false;
  }
  bpf_program program{};
  xal::LockGuard lock(CompileMutex());
  if (pcap_compile(dead_->handle, &program, rule.text().c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
    error_ = pcap_geterr(dead_->handle);
    return false;
  }
  code_.reserve(size_t(program.bf_len) * 8);
  for (u_int i = 0; i < program.bf_len; ++i) {
    const bpf_insn& in = program.bf_insns[i];
    const uint32_t k = in.k;
    const unsigned char b[8] = {static_cast<unsigned char>(in.code >> 8), static_cast<unsigned char>(in.code),
                                in.jt, in.jf, static_cast<unsigned char>(k >> 24), static_cast<unsigned char>(k >> 16),
                                static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k)};
    code_.insert(code_.end(), b, b + 8);
  }
  pcap_freecode(&program);
  if (code_.empty()) error_ = "empty byte code";
  return true;
}

uint32_t RcfLib::FormatBuffer(unsigned char*& code) {
  code = code_.empty() ? nullptr : code_.data();
  return static_cast<uint32_t>(code_.size());
}

}  // namespace xal
