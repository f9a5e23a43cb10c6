// The far end of one stream connection for a fuzz input: connects (TCP on loopback or a Unix
// socket path), writes the input, closes its sending side and reads until the other side
// closes. An input that leaves the other side waiting for ever is a hang: the peer aborts
// after a minute.
#pragma once

#include <cstdint>
#include <string>

namespace Havlo::fuzz {

// Waits until fd is readable (or writable); a minute without is a hang and aborts. Interrupted
// waits (libFuzzer's timers) go on.
void WaitReadable(int fd);
void WaitWritable(int fd);

// -1 when the connection cannot be made.
int ConnectLoopback(uint16_t port);
int ConnectUnix(const std::string& path);

// Writes bytes (all of them, unless the other side stops reading) and half-closes.
void WriteAndHalfClose(int fd, const uint8_t* data, size_t size);
// Reads until end of stream; returns what was read (up to limit bytes, the rest discarded).
std::string ReadToEnd(int fd, size_t limit = 1 << 20);

// Connect, write, read to the end, close. False when the connection could not be made.
bool Converse(int fd, const uint8_t* data, size_t size, std::string* reply = nullptr);

}  // namespace Havlo::fuzz
