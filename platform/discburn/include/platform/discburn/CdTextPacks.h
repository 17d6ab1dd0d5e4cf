#pragma once
// CD-Text as it lies in the lead-in of an audio CD: packs of 18 bytes (type,
// track, sequence, block and character flags, 12 text bytes, CRC). The
// writer makes one English block of single-byte (ISO 8859-1) titles and
// performers with its size information; the burners hand the packs to the
// drive, or store them beside a disc image.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Lumivex {

inline constexpr size_t kCdTextPackBytes = 18;
using CdTextPack = std::array<uint8_t, kCdTextPackBytes>;

inline constexpr uint8_t kCdTextTitle = 0x80, kCdTextPerformer = 0x81, kCdTextSizeInfo = 0x8F;
inline constexpr uint8_t kCdTextLanguageEnglish = 9, kCdTextLanguageJapanese = 105;
// The most bytes one title or performer keeps (its terminator aside).
inline constexpr size_t kCdTextFieldBytes = 160;

// The CRC of bytes 0-15 (CRC-16 CCITT, stored inverted, big-endian).
uint16_t cdTextCrc(const uint8_t* bytes, size_t count);

// Entry 0 is the disc, entries 1..n the tracks; texts are single bytes,
// each cut to kCdTextFieldBytes. Empty when there is no text at all (a disc
// without CD-Text).
std::vector<CdTextPack> buildCdTextPacks(const std::vector<std::string>& titles,
                                         const std::vector<std::string>& performers);

// ISO 8859-1 bytes to UTF-8.
std::string latin1ToUtf8(const std::string& bytes);

}  // namespace Lumivex
