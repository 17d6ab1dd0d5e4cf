// The device's System Exclusive messages and the panel's constant tables.
#include <controlpanel/SysEx.h>
#include <controlpanel/Tables.h>

#include <asio/ex/Rates.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace QoI;
using SysexBytes = std::vector<uint8_t>;

// The request builders return the bytes between F0 and F7, without those two. An inquiry ends in
// 0x30 plus the port position, so position 15 gives 0x3F. The other two requests carry 0x30 plus
// the device number in their second byte: 0x32 for device 2, 0x31 for device 1.
TEST(SysExMessages, RequestsCarryTheirBytes) {
    EXPECT_EQ(sysex::deviceInquiryRequest(0), (SysexBytes{0x6A, 0x7F, 0x00, 0x01, 0x6A, 0x50, 0x00, 0x30}));
    EXPECT_EQ(sysex::deviceInquiryRequest(15), (SysexBytes{0x6A, 0x7F, 0x00, 0x01, 0x6A, 0x50, 0x00, 0x3F}));
    EXPECT_EQ(sysex::statusRequest(2), (SysexBytes{0x6A, 0x32, 0x00, 0x01, 0x6A, 0x01, 0x00}));
    EXPECT_EQ(sysex::inputLevelChange(251, 1), (SysexBytes{0x6A, 0x31, 0x00, 0x01, 0x6A, 0x41, 0x01, 0x01, 0x7B}));
}

// A level code counts half decibels: code = (dB + 95.5) * 2, so -95 dB gives 1 and 0 dB gives 191.
// A data byte holds seven bits, so the code travels as code / 128 and code % 128: 251 becomes 1
// and 123 (0x7B).
TEST(SysExMessages, LevelCodesAndSevenBitPairs) {
    struct Case {
        double db;
        int code;
        uint8_t high, low;
    };
    for (const Case c : {Case{-95.0, 1, 0x00, 0x01}, Case{30.0, 251, 0x01, 0x7B}, Case{-48.0, 95, 0x00, 0x5F},
                         Case{0.0, 191, 0x01, 0x3F}}) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(sysex::levelCodeFromDb(c.db), c.code);
        const auto pair = sysex::toSevenBitPair(c.code);
        EXPECT_EQ(pair[0], c.high);
        EXPECT_EQ(pair[1], c.low);
    }
    // The pair 0x01, 0x7F is 128 + 127 = 255, the largest code a pair can hold, and 255 / 2 - 95.5
    // gives 32.0 dB.
    EXPECT_DOUBLE_EQ(sysex::levelDbFromCode(sysex::fromSevenBitPair(0x01, 0x7F)), 32.0);
    EXPECT_DOUBLE_EQ(sysex::levelDbFromCode(0x5F), -48.0);
    // Only bit 0 of the first byte counts.
    EXPECT_EQ(sysex::fromSevenBitPair(0x7F, 0x00), 0x80);
}

// Unlike the builders, the parsers take the whole message with its F0 in front. The maker's byte
// is then at index 1, the device byte at index 2 and the command at index 6, which is why a span
// of six bytes has no command.
TEST(SysExMessages, CommandOnlyForTheDevicesHeader) {
    const SysexBytes status{0xF0, 0x6A, 0x35, 0x00, 0x01, 0x6A, 0x51, 0x00, 0x02, 0x00, 0x5F, 0xF7};
    EXPECT_EQ(sysex::messageCommand(status), 0x51);
    SysexBytes other = status;
    other[1] = 0x41;  // another manufacturer
    EXPECT_FALSE(sysex::messageCommand(other));
    EXPECT_FALSE(sysex::messageCommand(std::span(status).first(6)));  // no command byte
    // A status reply of device 5 names no record; one cut short carries no level.
    EXPECT_FALSE(sysex::parseStatusReply(status));
    // The same bytes with device byte 0x31 instead of 0x35 are accepted, so it was the device
    // number alone that made the first message fail.
    SysexBytes device1 = status;
    device1[2] = 0x31;
    const auto reply = sysex::parseStatusReply(device1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->deviceNumber, 1);
    EXPECT_EQ(reply->inputSource, 2);
    EXPECT_EQ(reply->inputLevelCode, 0x5F);
    // Ten bytes end with the high half of the level (0x00); the low half 0x5F at index 10 is cut
    // off.
    EXPECT_FALSE(sysex::parseStatusReply(std::span(device1).first(10)));
}

// The reply repeats at index 9 the port byte of the inquiry, here 0x31 for position 1. The second
// argument is the number of open ports, so with 2 the positions 0 and 1 are accepted.
TEST(SysExMessages, InquiryReplyNeedsAnEchoOfAnOpenPort) {
    const SysexBytes reply{0xF0, 0x6A, 0x32, 0x00, 0x01, 0x6A, 0x50, 0x00, 0x00, 0x31,
                      0x00, 0x01, 0x00, 0x01, 0x00, 0x00, '0',  'D',  0xF7};
    const auto r = sysex::parseInquiryReply(reply, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->deviceNumber, 2);
    EXPECT_EQ(r->portPosition, 1);
    EXPECT_EQ(r->version[0], 1);
    EXPECT_EQ(r->version[2], 0);
    EXPECT_EQ(r->suffix[1], 'D');
    EXPECT_FALSE(sysex::parseInquiryReply(reply, 1));                    // port 1 is not open
    // Seventeen bytes stop after the suffix character '0' at index 16, so the 'D' is missing.
    EXPECT_FALSE(sysex::parseInquiryReply(std::span(reply).first(17), 2));  // no suffix
    SysexBytes badEcho = reply;
    // 0x21 has the same low four bits as 0x31. It is refused because the upper half must be 3 as
    // well, not just the position in range.
    badEcho[9] = 0x21;
    EXPECT_FALSE(sysex::parseInquiryReply(badEcho, 2));
}

// The segments are not evenly spaced: 24 of them cover the 6 dB from -24 to -18, and 144 cover the
// 18 dB from there to 0. Below the first threshold of -32.25 dB the index is -1, and above the
// last one it stays at 201.
TEST(PanelTables, LevelSegments) {
    struct Case {
        float db;
        int index;
    };
    for (const Case c : {Case{-200.0f, -1}, Case{-32.3f, -1}, Case{-32.25f, 0}, Case{-24.0f, 22}, Case{-18.0f, 46},
                         Case{-0.125f, 189}, Case{0.0f, 190}, Case{1.5f, 196}, Case{2.75f, 201}, Case{40.0f, 201}}) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(segmentIndex(c.db), c.index);
    }
    const auto& t = LevelSegmentTable();
    // The colours change exactly at 0 dB (segment 190) and at 1.5 dB (segment 196).
    EXPECT_EQ(t[189].colour, 0xFF00FFFFu);
    EXPECT_EQ(t[190].colour, 0xFFFFFF00u);
    EXPECT_EQ(t[196].colour, 0xFFFF0000u);
    EXPECT_FLOAT_EQ(t[201].thresholdDb, 2.75f);
}

TEST(PanelTables, FilmStripsSourcesAndRates) {
    const auto strip = findKnobFilmStrip("VELUM_knob_124X124_101");
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->frames, 101);
    EXPECT_EQ(strip->frameHeight, 124);
    EXPECT_FALSE(findKnobFilmStrip("VELUM_KNOB_124X124_101"));  // names compare exactly
    EXPECT_FALSE(findKnobFilmStrip("VXminiKnob"));
    EXPECT_STREQ(inputSourceText(2), "PHONO [RIAA]");
    // A source number without a name gives an empty string, not a null pointer, so the result can
    // be shown directly.
    EXPECT_STREQ(inputSourceText(4), "");
    EXPECT_STREQ(PcmRateTable[0].text, "44100 Hz");
    EXPECT_STREQ(PcmRateTable[7].text, "384000 Hz");
    // Every rate the multi-channel driver takes in DSD is listed, ascending,
    // with the driver's own label where it has one.
    ASSERT_EQ(DsdRateTable.size(), varn_asio::ex::kDsdRates.size());
    for (size_t i = 0; i < DsdRateTable.size(); ++i) {
        EXPECT_TRUE(std::find(varn_asio::ex::kDsdRates.begin(), varn_asio::ex::kDsdRates.end(),
                              DsdRateTable[i].rateHz) != varn_asio::ex::kDsdRates.end());
        if (i > 0) {
            EXPECT_LT(DsdRateTable[i - 1].rateHz, DsdRateTable[i].rateHz);
        }
        EXPECT_TRUE(isDsdRate(DsdRateTable[i].rateHz));
    }
    EXPECT_STREQ(DsdRateTable[1].text, "3.0720MHz");
    EXPECT_STREQ(DsdRateTable[4].text, "11.2896MHz");
    EXPECT_STREQ(DsdRateTable[8].text, "45.1584MHz");
    EXPECT_STREQ(DsdRateTable[9].text, "49.1520MHz");
    EXPECT_FALSE(isDsdRate(352800));
    EXPECT_EQ(HoldDurationTable[7].holdMs, -1);
}

}  // namespace
