/*
 * Builds the request messages sent to the converter and parses its replies. The builders return
 * the bytes without the 0xF0 start byte, while the parsers expect it at index 0, so each field
 * sits one index later in a received message. Eight-bit values travel as two data bytes, since
 * MIDI keeps the top bit of a data byte clear.
 */
#include <controlpanel/SysEx.h>

#include <cmath>

namespace QoI::sysex {

namespace {
std::vector<uint8_t> header(int deviceByte, uint8_t command) {
    return {kManufacturer, uint8_t(deviceByte), 0x00, 0x01, 0x6A, command};
}
}  // namespace

std::vector<uint8_t> deviceInquiryRequest(int portPosition) {
    auto bytes = header(kInquiryDevice, kCommandInquiryReply);
    bytes.push_back(0x00);
    bytes.push_back(uint8_t(0x30 | (portPosition & 0x0F)));
    return bytes;
}

std::vector<uint8_t> statusRequest(int deviceNumber) {
    auto bytes = header(0x30 | (deviceNumber & 0x0F), kCommandStatusRequest);
    bytes.push_back(0x00);
    return bytes;
}

std::vector<uint8_t> inputLevelChange(int levelCode, int deviceNumber) {
    auto bytes = header(0x30 | (deviceNumber & 0x0F), kCommandParameterChange);
    bytes.push_back(kParameterInputLevel);
    const auto pair = toSevenBitPair(levelCode);
    bytes.insert(bytes.end(), pair.begin(), pair.end());
    return bytes;
}

// The first byte carries bit 7 alone and the second the low seven bits: 191 becomes 1 and 63.
// Higher bits of the value are dropped.
std::array<uint8_t, 2> toSevenBitPair(int value) {
    return {uint8_t((value >> 7) & 0x01), uint8_t(value & 0x7F)};
}

int fromSevenBitPair(uint8_t first, uint8_t second) { return ((int(first) << 7) | int(second)) & 0xFF; }

// The cast drops the fraction: -20.3 dB gives 150.4, so code 150, which levelDbFromCode() turns
// into -20.5.
int levelCodeFromDb(double levelDb) {
    // The level is taken at single precision before the product is truncated.
    return int((double(float(levelDb)) + 95.5) * 2.0);
}

double levelDbFromCode(int code) { return code * 0.5 - 95.5; }

std::optional<uint8_t> messageCommand(std::span<const uint8_t> m) {
    // Byte 6 is read, so a header of six bytes alone carries no command.
    if (m.size() < 7) return std::nullopt;
    if (m[0] != 0xF0 || m[1] != kManufacturer || m[3] != 0x00 || m[4] != 0x01 || m[5] != 0x6A) return std::nullopt;
    return m[6];
}

std::optional<InquiryReply> parseInquiryReply(std::span<const uint8_t> m, size_t openOutputs) {
    if (m.size() < kInquiryReplyMinBytes) return std::nullopt;  // a short reply carries no version
    const uint8_t echo = m[9];
    const int position = echo & 0x0F;
    const int device = m[2] & 0x0F;
    // An echo of 0x32 names position 2, which needs at least three open outputs.
    if ((echo & 0xF0) != 0x30 || size_t(position) >= openOutputs || device > 3) return std::nullopt;
    InquiryReply r{};
    r.deviceNumber = device;
    r.portPosition = position;
    for (int i = 0; i < 3; ++i) r.version[i] = uint8_t(fromSevenBitPair(m[10 + 2 * i], m[11 + 2 * i]));
    r.suffix[0] = m[16];
    r.suffix[1] = m[17];
    return r;
}

// The header is not checked here; messageCommand() does that.
std::optional<StatusReply> parseStatusReply(std::span<const uint8_t> m) {
    if (m.size() < kStatusReplyMinBytes) return std::nullopt;
    const int device = m[2] & 0x0F;
    if (device > 3) return std::nullopt;
    return StatusReply{device, m[8], fromSevenBitPair(m[9], m[10])};
}

}  // namespace QoI::sysex
