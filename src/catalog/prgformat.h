#pragma once
// Fixed facts of the ECU description file (.prg) layout, shared by the reader (PRGUtils) and by our
// own writer under tools/prgwriter, so both always agree on them. Header only, Qt Core only.

#include <QtGlobal>

namespace PrgFormat {

// Every scrambled byte of every .prg file is stored XOR this key.
constexpr quint8 ScrambleKey = 0xF7;

// Header fields: absolute positions of the 32-bit little-endian integers that locate the structures.
constexpr qint64 TableDirectoryOffset = 132;
constexpr qint64 JobDirectoryOffset = 136;
constexpr qint64 InfoBlockOffset = 144;
// Smallest header that holds all three fields.
constexpr qint64 HeaderSize = InfoBlockOffset + 4;
// Stored at InfoBlockOffset when the file carries no info block.
constexpr qint32 NoInfoBlock = -1;

constexpr int JobEntrySize = 68;
constexpr int TableEntrySize = 80;
constexpr int NameFieldSize = 64;
// Byte positions inside a table entry.
constexpr int TableEntryBodyPos = 64;
constexpr int TableEntryReserved = 68;
constexpr int TableEntryColumns = 72;
constexpr int TableEntryRows = 76;
// A table field ends after this many bytes even without its terminator.
constexpr int MaxFieldLength = 1024;

inline char scramble(char plain)
{
    return char(quint8(plain) ^ ScrambleKey);
}
inline char descramble(char stored)
{
    return char(quint8(stored) ^ ScrambleKey);
}

} // namespace PrgFormat
