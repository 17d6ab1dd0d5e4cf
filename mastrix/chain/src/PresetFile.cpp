/*
 * Turns an enciphered preset data file into an impulse response for the reverb, and can make such
 * files. The file name and a pass phrase are mixed and hashed into a key, which drives AES in
 * counter mode over the whole file; the result is parsed as a WAVE and handed on as two float
 * channels. Making and loading share the same key derivation, so a change to any step of it makes
 * existing files undecipherable. The pass phrase is one setting for the whole process, guarded by
 * a mutex and read afresh at each load.
 */
#include <mastrix/chain/PresetFile.h>

// Has to stand before the MD5 header, which checks it and otherwise issues a compile-time warning.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/md5.h>
#include <crypto++/modes.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <mastrix/dsp/FileReaders.h>
#include <mastrix/dsp/PartitionedConvolver.h>
#include <platform/files/SafeFiles.h>

namespace mastrix {

namespace DRM {

namespace {
uint8_t hexValue(char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return 0;
}
}  // namespace

// For example, "abc" becomes "0abc" and fills bytes 14 and 15 with 0x0a and 0xbc, leaving the rest
// zero.
KeyType KeyType::FromText(std::string_view text) {
    if (text.size() > 32) text = text.substr(text.size() - 32);
    std::string digits(text);
    if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
    KeyType k;
    // At most 16, because the text was cut to 32 characters, so the index below cannot fall before
    // the array.
    const size_t m = digits.size() / 2;
    for (size_t i = 0; i < m; ++i)
        k.bytes_[16 - m + i] = uint8_t(hexValue(digits[2 * i]) << 4 | hexValue(digits[2 * i + 1]));
    return k;
}

std::string KeyType::ToText() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes_) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

}  // namespace DRM

namespace {
// The fixed fallback for key and counter: an 8-bit linear congruential sequence.
void fillFallback(std::array<uint8_t, 16>& a) {
    uint8_t x = 0x5b;
    for (uint8_t& b : a) {
        // The cast keeps the low 8 bits. Each call starts from the same value, so key and counter
        // receive identical bytes.
        x = uint8_t(x * 141u + 59u);
        b = x;
    }
}

// A function-local static is built on first use, so the setting also works when called from
// another file's static initialisation.
std::mutex& phraseMutex() {
    static std::mutex m;
    return m;
}
// Callers hold phraseMutex() for as long as they use the returned reference.
std::string& phraseSetting() {
    static std::string phrase = DefaultPresetPassPhrase();
    return phrase;
}
}  // namespace

AESEncryption::AESEncryption() {
    fillFallback(key_);
    fillFallback(counter_);
}

void AESEncryption::SetKey(const DRM::KeyType& key) {
    const auto& b = key.bytes();
    // A key of zeros only is ignored, and the key and counter already in place stay.
    if (std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; })) return;
    key_ = b;
    counter_ = b;
}

void AESEncryption::Encrypt(const uint8_t* in, uint8_t* out, uint32_t length) {
    // A new cipher starts from the stored counter on each call, so a buffer has to go through in
    // one call: a second call would begin the key stream again instead of continuing it.
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption cipher;
    cipher.SetKeyWithIV(key_.data(), key_.size(), counter_.data(), counter_.size());
    // The filter owns the sink and deletes it; the sink writes no more than length bytes.
    CryptoPP::StreamTransformationFilter filter(cipher, new CryptoPP::ArraySink(out, length));
    filter.Put(in, length);
    filter.MessageEnd();
}

const std::string& DefaultPresetPassPhrase() {
    static const std::string phrase = "6F3A9C21-58B4-4E07-A1D2-9B7E04C35F18";
    return phrase;
}

void SetPresetPassPhrase(std::string phrase) {
    std::lock_guard guard(phraseMutex());
    phraseSetting() = std::move(phrase);
}

std::string GetPresetPassPhrase() {
    std::lock_guard guard(phraseMutex());
    // Returns a copy made under the lock, so the caller can use it while another thread changes
    // the setting.
    return phraseSetting();
}

DRM::KeyType PresetFileKey(std::string_view fileName, std::string_view passPhrase) {
    DRM::KeyGenerator generator;
    generator.SetBaseKey(passPhrase);
    const DRM::KeyType k2 = DRM::KeyType::FromText(fileName);
    uint8_t t[16];
    // Both texts pass through the hex conversion, then their 16 bytes are combined by XOR and
    // hashed.
    for (int i = 0; i < 16; ++i) t[i] = k2.bytes()[i] ^ generator.GetBaseKey().bytes()[i];
    uint8_t digest[CryptoPP::Weak1::MD5::DIGESTSIZE];
    CryptoPP::Weak1::MD5().CalculateDigest(digest, t, sizeof t);
    std::string hex;
    // The false selects lower-case digits. The 16 digest bytes give 32 digits, all of which
    // FromText keeps, so the text round trips below return the digest unchanged.
    CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), false);
    encoder.Put(digest, sizeof digest);
    encoder.MessageEnd();
    const DRM::KeyType d = DRM::KeyType::FromText(hex);
    return DRM::KeyType::FromText(d.ToText());
}

std::vector<uint8_t> EncipherPresetFile(const std::vector<uint8_t>& plain, std::string_view fileName,
                                        std::string_view passPhrase) {
    std::vector<uint8_t> out(plain.size());
    AESEncryption aes;
    // The name must be spelt as it will be at loading, since it is part of the key.
    aes.SetKey(PresetFileKey(fileName, passPhrase));
    aes.Encrypt(plain.data(), out.data(), uint32_t(plain.size()));
    return out;
}

PresetFileResult LoadPresetImpulseResponse(const std::string& fileName, SamplingReverb& reverb) {
    // Only a regular file under the limit is read, opened without blocking: a
    // folder (whose size reads as 2^63-1), a pipe or a device at that name is
    // refused with a message instead of an endless read or allocation.
    BinaryFileRead file;
    const auto refuse = [&](platform::files::FileRefusal why) {
        std::fprintf(stderr, "mastrix: the preset data file %s %s; the reverb keeps its current impulse response\n",
                     fileName.c_str(), platform::files::describe(why));
        return PresetFileResult::NotReadable;
    };
    if (!file.Open(fileName.c_str(), kMostPresetFileBytes)) {
        // A missing file is returned without a message, unlike the other failures, so the caller
        // can tell it apart and decide.
        if (file.GetRefusal() == platform::files::FileRefusal::notFound) return PresetFileResult::NotFound;
        return refuse(file.GetRefusal());
    }
    // The size limit of 2^28 bytes, checked on opening, makes the narrowing lossless.
    const auto length = static_cast<uint32_t>(file.GetLength());
    std::vector<uint8_t> cipher(length), plain(length, 0);
    // A file cut short while it is read would decipher into a response
    // whose end is zeros: it is refused as unreadable instead.
    if (file.Read(cipher.data(), length) != length) return refuse(platform::files::FileRefusal::unreadable);
    file.Close();
    {
        AESEncryption aes;
        aes.SetKey(PresetFileKey(fileName, GetPresetPassPhrase()));
        if (length > 0) aes.Decrypt(cipher.data(), plain.data(), length);
    }
    MemoryBlockWavFileRead wav;
    // Counter mode yields bytes for any key and reports no error, so a wrong pass phrase or a
    // renamed file shows up only here, as data that does not parse as a WAVE.
    if (length == 0 || !wav.Open(plain.data(), length) || wav.GetChannels() != 2) {
        std::fprintf(stderr,
                     "mastrix: the preset data file %s does not decipher to a 2-channel WAVE; "
                     "the reverb keeps its current impulse response\n",
                     fileName.c_str());
        return PresetFileResult::NotTwoChannelWave;
    }
    const uint32_t frames = wav.GetFrameCount();
    std::vector<float> left(frames), right(frames);
    float* ch[2] = {left.data(), right.data()};
    wav.ReadFloat(ch, frames);
    const float* in[2] = {left.data(), right.data()};
    // The first call that touches the reverb; the earlier returns therefore leave it unchanged.
    // The file's own sample rate goes along with the samples.
    if (!reverb.LoadImpulseResponse(in, wav.GetSampleRate(), frames)) {
        std::fprintf(stderr,
                     "mastrix: the preset data file %s holds a response the reverb refuses (%u Hz, %u frames)\n",
                     fileName.c_str(), wav.GetSampleRate(), frames);
        return PresetFileResult::Refused;
    }
    return PresetFileResult::Loaded;
}

}  // namespace mastrix
