#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mastrix {
class SamplingReverb;

namespace DRM {

// A 16-byte key value with its text forms.
class KeyType {
public:
    KeyType() = default;
    // The last 32 characters at most; an odd length gets a leading '0'; the
    // pairs fill the last bytes; a character that is no hex digit counts as 0.
    static KeyType FromText(std::string_view text);
    // 32 lower-case hex digits, first byte first.
    std::string ToText() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }
    std::array<uint8_t, 16>& bytes() { return bytes_; }

private:
    std::array<uint8_t, 16> bytes_{};
};

class KeyGenerator {
public:
    void SetBaseKey(std::string_view text) { base_ = KeyType::FromText(text); }
    const KeyType& GetBaseKey() const { return base_; }

private:
    KeyType base_;
};

}  // namespace DRM

class DataConversionBase {
public:
    virtual ~DataConversionBase() = default;
    virtual int Kind() const = 0;
    virtual void SetKey(const DRM::KeyType& key) = 0;
    virtual void Encrypt(const uint8_t* in, uint8_t* out, uint32_t length) = 0;
    virtual void Decrypt(const uint8_t* in, uint8_t* out, uint32_t length) = 0;
};

// AES-128 in counter mode: encrypting and decrypting are one operation.
class AESEncryption final : public DataConversionBase {
public:
    static constexpr int kKind = 1;
    AESEncryption();
    int Kind() const override { return kKind; }
    void SetKey(const DRM::KeyType& key) override;
    void Encrypt(const uint8_t* in, uint8_t* out, uint32_t length) override;
    void Decrypt(const uint8_t* in, uint8_t* out, uint32_t length) override { Encrypt(in, out, length); }
    const std::array<uint8_t, 16>& key() const { return key_; }
    const std::array<uint8_t, 16>& counter() const { return counter_; }

private:
    std::array<uint8_t, 16> key_{};
    std::array<uint8_t, 16> counter_{};
};

// The pass phrase the preset file's key is made from. A setting: it defaults
// to the built-in phrase, and a deployment with its own file sets its own.
const std::string& DefaultPresetPassPhrase();
void SetPresetPassPhrase(std::string phrase);
std::string GetPresetPassPhrase();

// The cipher key for a data file of this name (as a preset row stores it).
DRM::KeyType PresetFileKey(std::string_view fileName, std::string_view passPhrase);

// Enciphers a whole plain WAVE for the given file name (to make a data file).
std::vector<uint8_t> EncipherPresetFile(const std::vector<uint8_t>& plain, std::string_view fileName,
                                        std::string_view passPhrase);

enum class PresetFileResult { Loaded, NotFound, NotTwoChannelWave, Refused, NotReadable };

// The largest data file read: a long stereo room response at a high rate
// stays far below it.
inline constexpr uint64_t kMostPresetFileBytes = uint64_t{256} << 20;

// Reads, deciphers and parses the named data file and hands its two channels
// to the reverb. Anything but a 2-channel WAVE leaves the reverb as it was
// and is reported once on the standard error stream (never the key); so is
// a name that is no regular file of at most kMostPresetFileBytes
// (NotReadable), which is never opened in a way that could block.
PresetFileResult LoadPresetImpulseResponse(const std::string& fileName, SamplingReverb& reverb);

}  // namespace mastrix
