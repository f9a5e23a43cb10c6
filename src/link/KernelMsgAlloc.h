// Heap blocks for kernel messages. Every message handed to a kernel channel is a block of
// the C allocator (the channel frees it with free()); running out of memory for one ends
// the process, as every kernel message builder of the agent does.
//
// Contract: any thread. AllocKernelMsg never returns null.
#pragma once

#include <cstddef>

namespace Havlo {

// A zero-filled block of size bytes (at least one byte is allocated).
unsigned char* AllocKernelMsg(size_t size);

// Writes "HAVLO_ALLOC_FAIL : Havlo error: no memory!" to the system log at LOG_ERR and ends
// the process with status 1 the way start-up's failures do (runtime/ProcessExit.h: streams
// flushed, _exit, no static destructors).
[[noreturn]] void KernelMsgAllocFailed();

}  // namespace Havlo
