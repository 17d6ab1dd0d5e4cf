#pragma once
// The multi-channel device's System Exclusive messages: what the panel sends,
// how the device's replies are recognised and decoded, and the level and
// seven-bit pair codings. Messages are built from their data bytes; received
// ones are examined with their framing bytes (byte 0 is 0xF0).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace QoI::sysex {

inline constexpr uint8_t kManufacturer = 0x6A;
inline constexpr uint8_t kInquiryDevice = 0x7F;
inline constexpr uint8_t kCommandInquiryReply = 0x50;
inline constexpr uint8_t kCommandStatusReply = 0x51;
inline constexpr uint8_t kCommandStatusRequest = 0x01;
inline constexpr uint8_t kCommandParameterChange = 0x41;
inline constexpr uint8_t kParameterInputLevel = 0x01;
// Replies are read from a working buffer of this size; longer messages are cut.
inline constexpr size_t kWorkingBufferBytes = 100;
// The shortest replies that carry every field the panel reads.
inline constexpr size_t kInquiryReplyMinBytes = 18;
inline constexpr size_t kStatusReplyMinBytes = 11;

// Data bytes (no F0/F7) of the panel's three requests.
std::vector<uint8_t> deviceInquiryRequest(int portPosition);
std::vector<uint8_t> statusRequest(int deviceNumber);
std::vector<uint8_t> inputLevelChange(int levelCode, int deviceNumber);

// An eight-bit value as two seven-bit bytes and back (only bit 0 of the first counts).
std::array<uint8_t, 2> toSevenBitPair(int value);
int fromSevenBitPair(uint8_t first, uint8_t second);

// Input level in dB (-95.0 .. 30.0, steps of 0.5) to the code sent, and the
// code received back to dB.
int levelCodeFromDb(double levelDb);
double levelDbFromCode(int code);

// Byte 6 of a message of the device's header (bytes 0, 1, 3, 4, 5 compared).
std::optional<uint8_t> messageCommand(std::span<const uint8_t> message);

struct InquiryReply {
    int deviceNumber;
    int portPosition;
    uint8_t version[3];
    uint8_t suffix[2];
};
// None for a reply too short, a bad echo or a device number above 3; the
// echo must name one of openOutputs ports.
std::optional<InquiryReply> parseInquiryReply(std::span<const uint8_t> message, size_t openOutputs);

struct StatusReply {
    int deviceNumber;
    int inputSource;
    int inputLevelCode;
};
std::optional<StatusReply> parseStatusReply(std::span<const uint8_t> message);

}  // namespace QoI::sysex
