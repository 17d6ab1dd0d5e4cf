/*
 * Tests the audio helpers by value: byte order, text and path handling, PCM packing and
 * conversion, gain ramps and DSD bit work. Tables pair an input with the bytes, text or return
 * code it must give, and longer runs are compared with a plain one-item rule worked out in the
 * test. Guard values around some outputs show writes outside the requested range. Two tests choose
 * a vector kernel set, which outlasts the call, so a local object's destructor puts the best set
 * back.
 */
#include <shared/audiofile/AudioHelpers.h>

#include <gtest/gtest.h>
#include <platform/vector/VectorKernels.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <vector>

using namespace audiofile;

TEST(ByteOrder, ReadWriteBothOrders) {
    const uint8_t b[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(BytesToUIntBE(b, 3), 0x010203u);
    EXPECT_EQ(BytesToUIntLE(b, 3), 0x030201u);
    // Twelve bytes are asked for, but the result is 64 bits wide, so bytes nine to twelve change
    // nothing: both orders read the first eight.
    EXPECT_EQ(BytesToUIntBE(b, 12), BytesToUIntBE(b, 8));
    EXPECT_EQ(BytesToUIntLE(b, 12), 0x0807060504030201u);
    uint8_t out[8] = {};
    UIntToBytesBE(0x0102, out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 1, 2}));
    UIntToBytesLE(0x0102, out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{2, 1, 0, 0}));
    uint8_t u[4] = {1, 2, 3, 4};
    SwapBytes16(u, u, 2);
    EXPECT_EQ(std::vector<uint8_t>(u, u + 4), (std::vector<uint8_t>{2, 1, 4, 3}));
}

// The result is 0 when the input was used up, 1 when it ends inside a sequence and 3 for an
// illegal one. After a failure, out and consumed describe what came before the bad sequence: 'x'
// followed by 0x80 gives "x" and one byte consumed.
struct Utf8Case {
    const char* name;
    std::vector<uint8_t> in;
    int result;
    std::u16string out;
    size_t consumed;
};

TEST(Utf8ToUtf16, LenientDecodingTable) {
    // The surrogate pair can be checked by hand: F0 9F 8E B5 is U+1F3B5, and less 0x10000 that
    // leaves 0xF3B5. Its upper ten bits, 0x3C, added to 0xD800 give D83C, and the lower ten,
    // 0x3B5, added to 0xDC00 give DFB5.
    const std::vector<Utf8Case> cases = {
        {"ascii", {'a', 'b'}, 0, u"ab", 2},
        {"two-byte e-acute", {0xC3, 0xA9}, 0, u"\u00e9", 2},
        {"supplementary becomes a pair", {0xF0, 0x9F, 0x8E, 0xB5}, 0, u"\xD83C\xDFB5", 4},
        {"encoded surrogate is illegal", {0xED, 0xA0, 0x80}, 3, u"", 0},
        {"over-long two-byte", {0xC0, 0xAF}, 3, u"", 0},
        {"over-long two-byte C1", {0xC1, 0xBF}, 3, u"", 0},
        {"over-long three-byte", {0xE0, 0x80, 0xAF}, 3, u"", 0},
        {"over-long four-byte", {0xF0, 0x80, 0x80, 0xAF}, 3, u"", 0},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 3, u"", 0},
        {"lead F5", {0xF5, 0x80, 0x80, 0x80}, 3, u"", 0},
        {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, 3, u"", 0},
        {"stray continuation after text", {'x', 0x80}, 3, u"x", 1},
        {"bad trailing byte", {0xE2, 0x82, 0x41}, 3, u"", 0},
        {"lone lead at end", {'a', 0xC3}, 1, u"a", 1},
        {"cut three-byte sequence", {0xE2, 0x82}, 1, u"", 0},
        {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, 0, u"\xDBFF\xDFFF", 4},
        {"last BMP before surrogates", {0xED, 0x9F, 0xBF}, 0, u"\uD7FF", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t buf[16] = {};
        const uint8_t* s = c.in.data();
        char16_t* t = buf;
        // The call moves both pointers, so s shows how much was read and t where the output ends;
        // no terminator is needed for the comparison.
        EXPECT_EQ(Utf8ToUtf16(s, c.in.data() + c.in.size(), t, buf + 16), c.result);
        EXPECT_EQ(std::u16string(buf, t), c.out);
        EXPECT_EQ(static_cast<size_t>(s - c.in.data()), c.consumed);
    }
}

// Result 2 tells a full target from broken input. With s back at 0xF0 a caller can go on with a
// fresh buffer and lose no byte.
TEST(Utf8ToUtf16, TargetFullRewindsToLeadByte) {
    const uint8_t in[] = {'a', 0xF0, 0x9F, 0x8E, 0xB5};
    char16_t buf[2] = {};
    const uint8_t* s = in;
    char16_t* t = buf;
    // Room for 'a' and one unit: the pair does not fit and is not split.
    EXPECT_EQ(Utf8ToUtf16(s, in + 5, t, buf + 2), 2);
    EXPECT_EQ(s, in + 1);
    EXPECT_EQ(t, buf + 1);
}

TEST(Utf8ToWide, KeepsRoomForTerminator) {
    char16_t dst[4];
    EXPECT_EQ(Utf8ToWide(dst, 4, "abcdef", 6), 3u);
    EXPECT_EQ(std::u16string(dst), u"abc");
    EXPECT_EQ(ToWideString("\xC3\xA9t\xC3\xA9"), u"\u00e9t\u00e9");
    EXPECT_EQ(ToWideString("bad\xC3"), u"");
    EXPECT_EQ(ToMultiByteString(u"\u00e9\U0001F3B5"), "\xC3\xA9\xF0\x9F\x8E\xB5");
    EXPECT_EQ(ToMultiByteString(std::u16string(1, char16_t(0xD800))), "");
    char16_t small[3];
    // Three units hold one pair and the terminator, so 'z' is dropped. With 'a' in front one unit
    // is left, too little for the pair, and the text ends after 'a'.
    EXPECT_EQ(MultiByteToWideBounded("\xF0\x9F\x8E\xB5z", small, 3), 2u);
    EXPECT_EQ(MultiByteToWideBounded("a\xF0\x9F\x8E\xB5", small, 3), 1u) << "a pair is never split";
}

TEST(TextHelpers, Latin1AndCopies) {
    char out[8];
    EXPECT_EQ(WideToLatin1(u"\u00e9\u20ac\x01x", out, 8), 4u);
    EXPECT_STREQ(out, "\xE9__x");
    EXPECT_EQ(WideToLatin1(u"abcdefghij", out, 4), 3u);
    char16_t w[8];
    // The last argument widens what is replaced: with false 0x85 alone becomes an underscore, with
    // true 0x01 and 0x7F do too. The literal is split before b because a hex escape would take
    // that letter as another digit.
    NarrowToWide("a\x85\x01\x7F" "b", w, 8, false);
    EXPECT_EQ(std::u16string(w), u"a_\x01\x7F" "b");
    NarrowToWide("a\x85\x01\x7F" "b", w, 8, true);
    EXPECT_EQ(std::u16string(w), u"a___b");
    char padded[6];
    // The two trailing blanks are stored as zero bytes yet still count in the returned 4; the
    // remaining two places get the pad character.
    EXPECT_EQ(CopyNarrowPadded(padded, 6, "ab  ", 4, true, true, ' '), 4u);
    EXPECT_EQ(std::string(padded, 6), std::string("ab\0\0  ", 6));
    EXPECT_EQ(CopyNarrowPadded(padded, 6, "abcdefgh", 8, false, false, 0), 6u);
    EXPECT_EQ(std::string(padded, 6), "abcdef");
    EXPECT_TRUE(HasNonPrintable(std::string_view("a\tb")));
    EXPECT_FALSE(HasNonPrintable(std::u16string_view(u"plain ~")));
    EXPECT_TRUE(HasNonPrintable(std::u16string_view(u"caf\u00e9")));
}

TEST(TextHelpers, BoundedCopiesLowerCaseAndFourCCs) {
    const std::u16string long600(600, u'x');
    char16_t wide[512];
    wide[511] = u'?';
    EXPECT_EQ(CopyWide511(long600.c_str(), wide), 511u);
    EXPECT_EQ(wide[511], 0) << "the last unit is the terminator";
    EXPECT_EQ(CopyWide511(u"abc", wide), 3u);
    EXPECT_EQ(std::u16string(wide), u"abc");
    char lower[8];
    EXPECT_EQ(ToLowerCopy("DsF.X", lower), 5u);
    EXPECT_STREQ(lower, "dsf.x");
    char16_t lowerWide[8];
    const char16_t upper[] = {0x00C9, u'A', 0xD800, u'B', 0};
    EXPECT_EQ(ToLowerCopy(upper, lowerWide), 4u);
    EXPECT_EQ(std::u16string(lowerWide), (std::u16string{0x00E9, u'a', 0xD800, u'b'})) << "a lone surrogate is kept";
    // Byte five stays the initial zero, so the string comparison below holds only if the copy
    // leaves it alone.
    char id[5] = "????";
    CopyFourCC(id, "FRM8tail");
    EXPECT_STREQ(id, "FRM8") << "exactly four bytes";
    EXPECT_TRUE(FourCCEquals(id, "FRM8"));
    EXPECT_FALSE(FourCCEquals(id, "FRM9"));
}

TEST(PathHelpers, NamesAndExtensions) {
    // A dot before the last separator belongs to a directory name and starts no extension; slash
    // and backslash both count as separators.
    EXPECT_EQ(GetExtension("C:\\a.b\\file"), "");
    EXPECT_EQ(GetExtension("/music/song.DSF"), "DSF");
    EXPECT_EQ(GetExtension("dir.x/archive.tar.gz"), "gz");
    EXPECT_EQ(GetFileNamePart("a/b\\c.wav"), "c.wav");
    EXPECT_EQ(GetFileNamePart("plain"), "plain");
    EXPECT_FALSE(IsCdRomDrive("/"));
    EXPECT_FALSE(IsCdRomDrive("x"));
    const uint8_t png[] = {0x89, 'P', 'N', 'G'}, jpg[] = {0xFF, 0xD8, 0xFF, 0xE1}, notJpg[] = {0xFF, 0xD8, 0xFF, 0xDB};
    EXPECT_TRUE(IsPngSignature(png));
    EXPECT_TRUE(IsJpegSignature(jpg));
    EXPECT_FALSE(IsJpegSignature(notJpg));
}

TEST(TimeHelpers, SplitAndLevels) {
    int h, m;
    float s;
    SplitSeconds(3725.5, &h, &m, &s);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 2);
    EXPECT_FLOAT_EQ(s, 5.5f);
    SplitSeconds(-5.0, &h, &m, &s);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0.0f);
    EXPECT_DOUBLE_EQ(HmsToSeconds(1, 2, 5.5), 3725.5);
    EXPECT_NEAR(DbToGain(-6.0206f), 0.5f, 1e-5);
    // A gain of 0 has no finite decibel value, so the helper returns a floor of -200.
    EXPECT_EQ(GainToDb(0.0f), -200.0f);
    EXPECT_NEAR(GainToDb(2.0f), 6.0206f, 1e-4);
    // Every x86-64 processor has SSE2, so the control register's mask includes DAZ.
    EXPECT_TRUE(HasSse2());
    EXPECT_EQ(GetMxcsrMask(), 0xFFC0u);
}

// Samples fill 32 bits from the top, and packing adds half an output step before dropping the low
// bits. For 16 bits the half step is 0x8000: 0x7FFF8000 would become 0x80000000, so it is held at
// 0x7FFFFFFF and gives 7FFF, while 0xFFFF7FFF becomes 0xFFFFFFFF and gives FFFF.
TEST(PcmPacking, RoundingAndSaturationTable) {
    struct Case { int32_t in; int bits; std::vector<uint8_t> le; };
    const std::vector<Case> cases = {
        {0x7FFF8000, 16, {0xFF, 0x7F}},           // would round past full scale: saturates
        {0x00008000, 16, {0x01, 0x00}},           // tie rounds up
        {static_cast<int32_t>(0xFFFF7FFF), 16, {0xFF, 0xFF}},
        {static_cast<int32_t>(0x80000000), 16, {0x00, 0x80}},  // most negative does not wrap
        {0x7FFFFFFF, 24, {0xFF, 0xFF, 0x7F}},
        {0x00000080, 24, {0x01, 0x00, 0x00}},
        {0x0000007F, 24, {0x00, 0x00, 0x00}},
        {0x12345678, 32, {0x78, 0x56, 0x34, 0x12}},  // 32 bits: unchanged
        {0x7FFFFFFF, 32, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.in << " to " << std::dec << c.bits);
        const int32_t* ch[1] = {&c.in};
        uint8_t le[4] = {}, be[4] = {};
        PackInt32LE(1, le, ch, 1, c.bits, 0);
        PackInt32BE(1, be, ch, 1, c.bits, 0);
        EXPECT_EQ(std::vector<uint8_t>(le, le + c.le.size()), c.le);
        EXPECT_EQ(std::vector<uint8_t>(be, be + c.le.size()), std::vector<uint8_t>(c.le.rbegin(), c.le.rend()));
    }
}

// Stereo 24-bit little-endian runs go eight frames at a time where the
// processor has AVX2: every frame, the vector part's and the rest's, from an
// offset, gives the one-sample rule's bytes, at the saturation edge too, and
// nothing is written past the frames asked for; the same without AVX2.
TEST(PcmPacking, StereoTwentyFourBitRunsFollowTheOneSampleRule) {
    struct Restore {
        ~Restore() { platform::vec::selectBestKernels(); }
    } restore;
    // These lie on both sides of the clamp: 0x7FFFFF7F + 0x80 is exactly 0x7FFFFFFF and passes,
    // while 0x7FFFFF80 + 0x80 is one too many and is held back.
    const std::vector<int32_t> edges = {0x7FFFFFFF, 0x7FFFFF80, 0x7FFFFF7F, 0x7FFFFF7E, static_cast<int32_t>(0x80000000),
                                        static_cast<int32_t>(0x8000007F), -1, 0, 0x7F, 0x80, 0x12345678};
    for (platform::vec::Isa isa : {platform::vec::Isa::Sse2, platform::vec::Isa::Avx2})
    for (uint32_t frames : {1u, 8u, 29u, 64u}) {
        platform::vec::selectKernels(isa);
        SCOPED_TRACE(static_cast<int>(isa));
        SCOPED_TRACE(frames);
        const uint32_t offset = 3;
        std::vector<int32_t> l(offset + frames), r(offset + frames);
        for (uint32_t i = 0; i < l.size(); ++i) {
            l[i] = edges[i % edges.size()];
            r[i] = static_cast<int32_t>(0x9E3779B9u * (i + 1));
        }
        const int32_t* ch[2] = {l.data(), r.data()};
        // The eight extra bytes are 0xAA in both vectors, so comparing whole vectors also catches
        // a write past the end.
        std::vector<uint8_t> packed(6 * frames + 8, 0xAA);
        PackInt32LE(2, packed.data(), ch, frames, 24, offset);
        std::vector<uint8_t> expected(packed.size(), 0xAA);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < 2; ++c) {
                // The sum is made in 64 bits so that it cannot overflow before the clamp; the
                // bytes then come from bit 8 up, lowest first.
                const int64_t v = std::min<int64_t>(int64_t{ch[c][offset + f]} + 0x80, 0x7FFFFFFF);
                for (uint32_t b = 0; b < 3; ++b) expected[6 * f + 3 * c + b] = static_cast<uint8_t>(v >> (8 + 8 * b));
            }
        EXPECT_EQ(packed, expected);
    }
}

TEST(PcmPacking, InterleavesAndUnpacksWithOffsets) {
    int32_t l[3] = {0, 0x01020000, 0x03040000}, r[3] = {0, 0x05060000, static_cast<int32_t>(0x80000000)};
    const int32_t* ch[2] = {l, r};
    uint8_t packed[8] = {};
    // The final 1 skips the first frame, so the output starts with l[1] and r[1]: 0x01020000 and
    // 0x05060000 give 1, 2, 5, 6. Unpacking with the same offset puts them back at index 1.
    PackInt32BE(2, packed, ch, 2, 16, 1);
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + 8), (std::vector<uint8_t>{1, 2, 5, 6, 3, 4, 0x80, 0}));
    int32_t l2[3] = {}, r2[3] = {};
    int32_t* out[2] = {l2, r2};
    UnpackBEToInt32(2, out, packed, 2, 16, 1);
    EXPECT_EQ(l2[1], 0x01020000);
    EXPECT_EQ(r2[2], static_cast<int32_t>(0x80000000));
    const uint8_t le16[2] = {0x00, 0x80};
    int32_t v = 0;
    int32_t* one[1] = {&v};
    UnpackLEToInt32(1, one, le16, 1, 16, 0);
    EXPECT_EQ(v, static_cast<int32_t>(0x80000000));
    const uint8_t le24[3] = {0x56, 0x34, 0x12};
    UnpackLEToInt32(1, one, le24, 1, 24, 0);
    EXPECT_EQ(v, 0x12345600);
}

// Full scale is 2^31, so 0.5 gives 0x40000000, while 1.0 would be one above INT32_MAX and is held
// there. The small negative input is -3 / 2^32, which scales to -1.5 and is cut to -1. NaN gives
// 0.
TEST(PcmConversion, FloatToInt32SaturatesAndTruncates) {
    struct Case { float in; int32_t out; };
    const std::vector<Case> cases = {
        {1.0f, INT32_MAX}, {-1.0f, INT32_MIN}, {2.5f, INT32_MAX}, {-3.0f, INT32_MIN}, {0.0f, 0},
        {0.5f, 0x40000000}, {std::nanf(""), 0}, {-1.0f / 4294967296.0f * 3.0f, -1},  // -1.5 steps toward zero
        {INFINITY, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        float f = c.in;
        const float* src[1] = {&f};
        int32_t r = 7;
        int32_t* dst[1] = {&r};
        FloatToInt32(1, dst, src, 1);
        EXPECT_EQ(r, c.out);
    }
    // The same cases in one run (four at a time and a tail), also in place.
    std::vector<float> run;
    for (const auto& c : cases) run.push_back(c.in);
    // With this value and the next the run has eleven: two groups of four and a tail of three,
    // made up of both infinities and the denormal.
    run.push_back(-INFINITY);
    run.push_back(0x1p-140f);   // denormal
    std::vector<int32_t> apart(run.size(), 7);
    std::vector<float> same(run);
    const float* runSrc[1] = {run.data()};
    int32_t* runDst[1] = {apart.data()};
    FloatToInt32(1, runDst, runSrc, static_cast<uint32_t>(run.size()));
    const float* sameSrc[1] = {same.data()};
    int32_t* sameDst[1] = {reinterpret_cast<int32_t*>(same.data())};
    FloatToInt32(1, sameDst, sameSrc, static_cast<uint32_t>(same.size()));
    for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(apart[k], cases[k].out) << k;
    EXPECT_EQ(apart[cases.size()], INT32_MIN);
    EXPECT_EQ(apart[cases.size() + 1], 0);
    EXPECT_EQ(std::memcmp(same.data(), apart.data(), apart.size() * 4), 0);
    // In place: the same memory seen as floats and as int32.
    std::vector<float> buf = {0.5f, -0.25f};
    const float* s[1] = {buf.data()};
    int32_t* d[1] = {reinterpret_cast<int32_t*>(buf.data())};
    FloatToInt32(1, d, s, 2);
    int32_t back[2];
    std::memcpy(back, buf.data(), 8);
    EXPECT_EQ(back[0], 0x40000000);
    EXPECT_EQ(back[1], -0x20000000);
    int32_t i = INT32_MIN;
    const int32_t* is[1] = {&i};
    float f;
    float* fd[1] = {&f};
    Int32ToFloat(1, fd, is, 1);
    EXPECT_EQ(f, -1.0f);
}

// A null entry is passed over, yet the call still returns the frame count. For AllZero -0.0 counts
// as zero, while a value as small as 1e-30 does not.
TEST(ChannelBuffers, NullDestinationsAreSkipped) {
    std::vector<float> a(4, 2.0f);
    float* d[] = {nullptr, a.data()};
    EXPECT_EQ(ZeroFloatChannels(2, d, 4), 4u);
    for (float v : a) EXPECT_EQ(v, 0.0f);
    const float* s[] = {a.data(), a.data()};
    EXPECT_TRUE(AllZero(2, s, 4));
    a[3] = -0.0f;
    EXPECT_TRUE(AllZero(2, s, 4));
    a[3] = 1e-30f;
    EXPECT_FALSE(AllZero(2, s, 4));
}

TEST(ChannelBuffers, NullSourcesSkippedAndOverlappingCopiesKeepTheirSamples) {
    std::vector<float> a = {1, 2, 3, 4}, b(4, 9.0f);
    float* d[] = {b.data(), a.data()};
    const float* s[] = {nullptr, a.data()};
    // b keeps its nines because channel 0 has no source, while channel 1 is scaled in place,
    // source and destination both being a.
    EXPECT_EQ(CopyFloatChannels(2, d, s, 4), 4u);
    EXPECT_EQ(ScaleChannels(2, d, s, 4, 2.0f), 4u);
    EXPECT_EQ(b, std::vector<float>(4, 9.0f));
    EXPECT_EQ(a, (std::vector<float>{2, 4, 6, 8}));
    // One sample later in the same buffer: the copy must read before it writes.
    const float* self[] = {a.data()};
    float* later[] = {a.data()};
    // The last two arguments are the source and destination offsets. A plain copy from front to
    // back would spread the first sample and give 2, 2, 2, 2.
    CopyFloatChannels(1, later, self, 3, 0, 1);
    EXPECT_EQ(a, (std::vector<float>{2, 2, 4, 6}));
    int32_t i[3] = {0, 0, 5};
    const int32_t* is[] = {i};
    EXPECT_FALSE(AllZero(1, is, 3));
    int32_t* id[] = {i};
    ZeroInt32Channels(1, id, 1, 2);
    EXPECT_TRUE(AllZero(1, is, 3));
}

TEST(ChannelBuffers, HalvingAddingAndByteCopies) {
    std::vector<float> a = {1, -2, 3}, b(3);
    const float* s[] = {a.data()};
    float* d[] = {b.data()};
    EXPECT_EQ(HalveChannels(1, d, s, 3), 3u);
    EXPECT_EQ(b, (std::vector<float>{0.5f, -1, 1.5f}));
    const float offsets[] = {0.25f};
    AddToChannels(1, d, offsets, 3);
    EXPECT_EQ(b, (std::vector<float>{0.75f, -0.75f, 1.75f}));
    uint8_t from[4] = {1, 2, 3, 4}, to[4] = {};
    const uint8_t* bs[] = {from};
    uint8_t* bd[] = {to};
    EXPECT_EQ(CopyChannelBuffers(1, bd, bs, 2, 1, 2), 2u);
    EXPECT_EQ(std::vector<uint8_t>(to, to + 4), (std::vector<uint8_t>{0, 0, 2, 3}));
}

TEST(GainRamps, LinearAndSquaredCurves) {
    std::vector<float> ones(8, 1.0f), out(8, 9.0f);
    const float* src[1] = {ones.data()};
    float* dst[2] = {out.data(), nullptr};
    // The gain for frame k is -0.25 + 0.25k, held between 0 and 1: frame 1 gets 0, frame 4 gets
    // 0.75 and frames 5 to 7 get 1.
    ApplyGainRamp(1, dst, src, 8, 0, -0.25, 0.25);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0.25f, 0.5f, 0.75f, 1, 1, 1}));
    // Holding at 0 comes before squaring; otherwise frame 0, at -0.5, would come out as 0.25. From
    // frame 3 on the gains 0.25, 0.5 and 0.75 square to 0.0625, 0.25 and 0.5625.
    ApplyGainRamp(1, dst, src, 8, 1, -0.5, 0.25);  // squared, but negative ramp stays 0
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0.0625f, 0.25f, 0.5625f, 1, 1}));
    const float* src2[2] = {ones.data(), ones.data()};
    ApplyGainRamp(2, dst, src2, 8, 0, 0, 0.5);  // null destination skipped
}

TEST(GainRamps, FadesAcrossBlockBoundaries) {
    std::vector<float> ones(6, 1.0f), out(6);
    const float* src[1] = {ones.data()};
    float* dst[1] = {out.data()};
    // The position is that of the block's first frame relative to the fade, so frame k of a
    // fade-in gets (position + k) / 4, held between 0 and 1: from -2 the fourth frame gets 0.25.
    FadeIn(1, dst, src, 6, 0, -10, 4);  // block before the fade: silence
    EXPECT_EQ(out, std::vector<float>(6, 0.0f));
    FadeIn(1, dst, src, 6, 0, 5, 4);  // block after the fade: unchanged
    EXPECT_EQ(out, ones);
    FadeIn(1, dst, src, 6, 0, -2, 4);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0.25f, 0.5f, 0.75f}));
    // Squared fade-out that runs past its end: silence after the end, not a rising tail.
    FadeOut(1, dst, src, 6, 1, 0, 4);
    // The fade-out gain is 1 - (k + 1) / 4, so frame 0 already has 0.75, squared 0.5625, and frame
    // 3 is silent. Frame 4 would be at -0.25, which squaring would turn into 0.0625 if it were not
    // held at 0.
    EXPECT_FLOAT_EQ(out[0], 0.5625f);
    EXPECT_FLOAT_EQ(out[2], 0.0625f);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[5], 0.0f);
    FadeOut(1, dst, src, 6, 0, 5, 4);
    EXPECT_EQ(out, std::vector<float>(6, 0.0f));
    EXPECT_EQ(FadeOut(1, dst, src, 0, 0, 0, 4), 0u);
}

TEST(DsdBytes, InterleaveExpandAndSignBits) {
    uint8_t a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, il[4];
    const uint8_t* ch[2] = {a, b};
    InterleaveChannels(2, il, ch, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(il, il + 4), (std::vector<uint8_t>{2, 5, 3, 6}));
    uint8_t c[3] = {}, d[3] = {};
    uint8_t* outs[2] = {c, d};
    DeinterleaveChannels(2, outs, il, 2, 1);
    EXPECT_EQ(c[2], 3);
    EXPECT_EQ(d[1], 5);
    FillDsdIdle(2, outs, 1, 0);
    EXPECT_EQ(c[0], 0x96);

    // Runs long enough for the vector forms (1 and 2 channels) and the
    // general one, from an offset, with lengths around the vector width:
    // byte k of channel j sits at k * n + j and comes back unchanged.
    for (uint16_t n : {uint16_t{1}, uint16_t{2}, uint16_t{3}})
        for (uint32_t len : {15u, 16u, 17u, 100u}) {
            SCOPED_TRACE(testing::Message() << n << " channels, " << len << " bytes");
            std::vector<std::vector<uint8_t>> chans(n, std::vector<uint8_t>(len + 5));
            std::vector<const uint8_t*> in(n);
            for (uint16_t j = 0; j < n; ++j) {
                // The step of 101 between channels makes a swapped channel visible, and the step
                // of 7 between bytes a shifted one.
                for (uint32_t k = 0; k < len + 5; ++k) chans[j][k] = static_cast<uint8_t>(k * 7 + j * 101);
                in[j] = chans[j].data();
            }
            std::vector<uint8_t> inter(size_t{len} * n);
            InterleaveChannels(n, inter.data(), in.data(), len, 5);
            for (uint32_t k = 0; k < len; ++k)
                for (uint16_t j = 0; j < n; ++j) ASSERT_EQ(inter[size_t{k} * n + j], chans[j][k + 5]);
            std::vector<std::vector<uint8_t>> back(n, std::vector<uint8_t>(len + 3, 0xEE));
            std::vector<uint8_t*> out(n);
            for (uint16_t j = 0; j < n; ++j) out[j] = back[j].data();
            DeinterleaveChannels(n, out.data(), inter.data(), len, 3);
            for (uint16_t j = 0; j < n; ++j) {
                // The offsets differ, 5 on the way in and 3 on the way out, so three guard bytes
                // stay 0xEE and the data starts after them.
                EXPECT_EQ(std::vector<uint8_t>(back[j].begin(), back[j].begin() + 3), std::vector<uint8_t>(3, 0xEE));
                EXPECT_TRUE(std::equal(back[j].begin() + 3, back[j].end(), chans[j].begin() + 5));
            }
        }

    // In place expansion: the byte buffer grows into floats.
    std::vector<float> buf(16);
    auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
    bytes[0] = 0x96;
    bytes[1] = 0xFF;
    const uint8_t* s[1] = {bytes};
    float* f[1] = {buf.data()};
    // Byte 0 grows into 32 bytes of floats and so covers byte 1, which must be read before it is
    // overwritten. Bits go from the highest down: 0x96 is 1001 0110, with 1 as 1.0 and 0 as -1.0.
    ExpandDsdToFloat(1, f, s, 2, 0);
    EXPECT_EQ(std::vector<float>(buf.begin(), buf.begin() + 8), (std::vector<float>{1, -1, -1, 1, -1, 1, 1, -1}));
    EXPECT_EQ(std::vector<float>(buf.begin() + 8, buf.end()), std::vector<float>(8, 1.0f));
    // Every byte value, in place, against the bits one by one.
    std::vector<float> every(256 * 8);
    auto* allBytes = reinterpret_cast<uint8_t*>(every.data());
    for (uint32_t b = 0; b < 256; ++b) allBytes[b] = static_cast<uint8_t>(b);
    const uint8_t* as[1] = {allBytes};
    float* af[1] = {every.data()};
    ExpandDsdToFloat(1, af, as, 256, 0);
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t j = 0; j < 8; ++j) ASSERT_EQ(every[8 * b + j], (b >> (7 - j)) & 1 ? 1.0f : -1.0f) << b << " " << j;

    int32_t samples[16] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -2, -3, -4, -5, -6, -7, INT32_MIN};
    const int32_t* ss[1] = {samples};
    uint8_t packed[2];
    uint8_t* ps[1] = {packed};
    // A set bit stands for a sample of zero or more, a clear one for a negative: the first eight
    // give 0xFF, the rest 0x00.
    PackSignBitsToDsd(1, ps, ss, 2);
    EXPECT_EQ(packed[0], 0xFF);
    EXPECT_EQ(packed[1], 0x00);

    uint8_t rev[2];
    const uint8_t fwd[2] = {0x01, 0x96};
    ReverseBitsCopy(rev, fwd, 2, 0, 0);
    EXPECT_EQ(rev[0], 0x80);
    EXPECT_EQ(rev[1], 0x69);

    // Every byte value, through the vector path (where there is one), the
    // word path and the byte tail, at offsets.
    struct Restore {
        ~Restore() { platform::vec::selectBestKernels(); }
    } restore;
    for (platform::vec::Isa isa : {platform::vec::Isa::Sse2, platform::vec::Isa::Avx2}) {
        SCOPED_TRACE(static_cast<int>(isa));
        platform::vec::selectKernels(isa);
        // The 509 bytes cover every value, since a step of 7 repeats only after 256. They are read
        // from index 3 and written to 5 through 513, so the neighbours at 4 and 514 must keep
        // 0xEE.
        std::vector<uint8_t> all(515), out(520, 0xEE);
        for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
        ReverseBitsCopy(out.data(), all.data(), 509, 3, 5);
        for (size_t i = 0; i < 509; ++i) {
            uint8_t expect = 0;
            for (int bit = 0; bit < 8; ++bit) expect |= static_cast<uint8_t>(((all[3 + i] >> bit) & 1) << (7 - bit));
            ASSERT_EQ(out[5 + i], expect) << i;
        }
        EXPECT_EQ(out[4], 0xEE);
        EXPECT_EQ(out[514], 0xEE);
    }
}

// The helper looks for the longest run of bits that agrees with the repeated pattern 0x96 and is
// ended by a differing bit, and writes the pattern from its start on. The result counts the bytes
// that still hold source bits, so it is 0 when the whole output is idle. In the last row the runs
// have 8 and 16 bits; the second starts at bit 16, which leaves two source bytes.
TEST(DsdBytes, CutAtLongestIdleRunTable) {
    struct Case { const char* name; std::vector<uint8_t> in; std::vector<uint8_t> out; uint32_t result; };
    const std::vector<Case> cases = {
        // 0x69 disagrees with the pattern in every bit: no run anywhere.
        {"no idle run", {0x69, 0x69, 0x69}, {0x96, 0x96, 0x96}, 0},
        // An idle stretch reaching the end is not a run; the only ended runs are short.
        {"idle tail only", {0x69, 0x96, 0x96}, {0x96, 0x96, 0x96}, 0},
        // Long idle stretch in the middle ended by 0x69: cut where it starts (bit 8).
        {"cut at byte boundary", {0x69, 0x96, 0x96, 0x69}, {0x69, 0x96, 0x96, 0x96}, 1},
        // 0x97 differs from the pattern in its last bit only: the short run 0..6 loses to 8..23.
        {"shorter early run loses", {0x97, 0x96, 0x96, 0x69}, {0x97, 0x96, 0x96, 0x96}, 1},
        // 0xE6 = 1110 0110 agrees with 1001 0110 from bit 4 on: the cut lies inside byte 0,
        // which still carries source bits, so the result counts it.
        {"cut inside a byte", {0xE6, 0x96, 0x69}, {0xE6, 0x96, 0x96}, 1},
        {"cut inside a later byte", {0x69, 0xE6, 0x96, 0x69}, {0x69, 0xE6, 0x96, 0x96}, 2},
        {"two equal runs: earlier wins", {0x96, 0x69, 0x96, 0x69}, {0x96, 0x96, 0x96, 0x96}, 0},
        {"later longer run wins", {0x96, 0x69, 0x96, 0x96, 0x69}, {0x96, 0x69, 0x96, 0x96, 0x96}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(c.in.size(), 0);
        const uint8_t* s[2] = {c.in.data(), c.in.data()};
        uint8_t* d[2] = {out.data(), nullptr};
        EXPECT_EQ(CutAtLongestIdleRun(2, d, s, static_cast<uint32_t>(c.in.size())), c.result);
        EXPECT_EQ(out, c.out);
    }
}

// Before the switch the output comes from A and after it from B; both agree around the seam, so no
// bit there differs from either. Byte 0 is A's 0x00 and byte 3 is B's 0xFF.
TEST(DsdBytes, SwitchAtLongestMatchChangesInsideAgreement) {
    const uint8_t a[4] = {0x00, 0x00, 0x0F, 0x00};
    const uint8_t b[4] = {0xFF, 0xF0, 0x0F, 0xFF};
    // A and B agree on bits 12..23 (the longest agreement, ended by byte 3): switch at bit 12.
    uint8_t out[4];
    const uint8_t* as[1] = {a};
    const uint8_t* bs[1] = {b};
    uint8_t* d[1] = {out};
    EXPECT_EQ(SwitchAtLongestMatch(1, d, as, bs, 4, 0, 0), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x00, 0x00, 0x0F, 0xFF}));
}
