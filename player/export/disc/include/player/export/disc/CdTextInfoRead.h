#pragma once
// CD-Text of an audio CD: album and track titles (pack type 0x80) and
// performers (0x81), from the language block that suits the user, English
// as the fallback. The packs come as the drive returns them (a 4-byte header,
// then packs of 18 bytes): from a drive through libcdio, or from the packs
// file a virtual drive's image keeps beside its CUE sheet.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

class CdTextSource;

// The packs of one disc and the text extraction over them.
class CdTextPackSet {
public:
    CdTextPackSet() = default;
    // `data`: the header and packs; `lastTrack` the disc's last track number.
    CdTextPackSet(std::vector<uint8_t> data, int lastTrack);
    bool empty() const { return packCount_ == 0; }
    // Entry `track` (0 the disc) of a pack type in a block, trailing spaces removed.
    std::u16string text(uint8_t type, int block, int track) const;
    // Language code of a block from block 0's size information; 0 when unknown.
    int languageCode(int block) const;
    // Block 0's character code (0 ISO 8859-1, 1 ASCII, 0x80 MS-JIS); -1 unknown.
    int characterCode() const;

private:
    const uint8_t* pack(size_t i) const { return data_.data() + 4 + i * 18; }
    int firstSizeInfo() const;

    std::vector<uint8_t> data_;
    size_t packCount_ = 0;
    int lastTrack_ = 0;
};

class CCdTextInfoReadImp {
public:
    virtual ~CCdTextInfoReadImp() = default;
    // 0 opened with CD-Text, 1 no disc, no CD-Text or no such drive.
    virtual int open(const std::string& path) = 0;
    virtual void close() = 0;
    virtual std::u16string getTitle(int block, int track) = 0;
    virtual std::u16string getPerformer(int block, int track) = 0;
    virtual int getLanguageCode(int block) = 0;
};

// Over libcdio: a device path (/dev/sr0), a CUE sheet, or a virtual drive
// folder holding one.
class CCdTextInfoReadImpCdio final : public CCdTextInfoReadImp {
public:
    int open(const std::string& path) override;
    void close() override { packs_ = CdTextPackSet(); }
    std::u16string getTitle(int block, int track) override;
    std::u16string getPerformer(int block, int track) override;
    int getLanguageCode(int block) override { return packs_.languageCode(block); }

private:
    CdTextPackSet packs_;
};

class CCdTextInfoRead {
public:
    // The implementation over libcdio unless one is given.
    explicit CCdTextInfoRead(std::unique_ptr<CCdTextInfoReadImp> imp = {});
    ~CCdTextInfoRead();

    int open(const std::string& path);
    void close();
    std::u16string getTitle(int track);
    std::u16string getPerformer(int track);
    int getPreferredBlock() const { return preferredBlock_; }
    int getEnglishBlock() const { return englishBlock_; }
    int getPreferredLanguage() const { return preferredLanguage_; }

private:
    template <class Get>
    std::u16string read(Get get, int track);

    std::unique_ptr<CCdTextInfoReadImp> imp_;
    int preferredLanguage_ = 9;
    int preferredBlock_ = 0, englishBlock_ = 0;
};

// The audio CD reader's CD-Text through CCdTextInfoRead (over libcdio):
// install with CAudioCDRead::SetCdTextSourceFactory(makeCdTextInfoSource).
std::unique_ptr<CdTextSource> makeCdTextInfoSource();

}  // namespace Lumivex
