#pragma once
// The one LM-2 USB connection of the process: an exclusive lock marks the device taken, a reader
// thread copies incoming bytes (at most 64 per read) into a 512-byte ring, and the owner takes them
// byte by byte and writes commands. The five lm2Usb* calls are made from one owner thread (the
// stream handler's, the GUI thread); the reader thread touches only the ring, under its lock.
//
// The device is reached through a platform backend: the device file named in the settings
// (group "external_source", key "lm2_usb_device"), or the one a test installs.

#include <cstdint>

namespace platform {
class Lm2UsbBackend;
}

// Starts a connection. False, leaving nothing open, when the device is taken (by this process or
// another) or cannot be opened.
bool lm2UsbOpen();
// Ends the connection and releases the device; nothing when none is open. A reader thread that
// does not end within a bounded time is left behind (and logged) rather than waited for forever.
void lm2UsbClose();
// Why the last lm2UsbOpen failed, in words for the user (what is missing or taken); empty after a
// successful open.
const char *lm2UsbLastError();
// Whether unread bytes are in the ring.
bool lm2UsbDataAvailable();
// Takes the oldest unread byte. With the ring empty it waits until a byte arrives or the reader
// has ended (then 0); callers ask lm2UsbDataAvailable first.
uint8_t lm2UsbReadByte();
// Sends count bytes; false when no connection is open or the device refused them.
bool lm2UsbWrite(uint32_t count, const uint8_t *bytes);

// Whether the open connection's reader thread has ended on its own (the device went away or a
// read failed): no more bytes will arrive until the connection is closed and opened again.
bool lm2UsbReaderLost();

// Uses backend for every later connection (null: the device file of the settings). The caller
// keeps ownership and keeps it alive until it is replaced and no connection uses it.
void lm2UsbInstallBackend(platform::Lm2UsbBackend *backend);
// How long lm2UsbClose waits for the reader thread to end, in milliseconds.
void lm2UsbSetCloseTimeout(int milliseconds);
