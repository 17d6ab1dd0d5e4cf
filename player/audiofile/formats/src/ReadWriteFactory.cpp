/*
 * Chooses a reader by file extension, or a writer by format name, and returns it already opened or
 * created, or null when none fits. Readers are tried in table order until one opens the file, so
 * several may share an extension and the order of rows is their priority. Writers work
 * differently: the one row that carries the name decides, and its failure is final. Pictures are
 * looked for through the tagged audio readers first and through the general image factory after
 * that.
 */
#include <player/audiofile/formats/CAifcSowtFileRead.h>
#include <player/audiofile/formats/CAudioCDRead.h>
#include <player/audiofile/formats/CDecodedFileRead.h>
#include <player/audiofile/formats/CFlacFile.h>
#include <player/audiofile/formats/CMp3FileWriteAcm.h>
#include <player/audiofile/formats/CWmaFileWrite.h>
#include <player/audiofile/formats/ReadWriteFactory.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CWsdFile.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace Lumivex {
namespace {

// Shared by the DSF, WSD and DSDIFF rows of all the tables, so that reading and writing use the
// same build setting.
constexpr auto kBuild = DsdFileBuild::Lumivex;

// The string is taken by value and lowered within its own buffer, so the caller's text stays as it
// was.
std::string Lower(std::string s) {
    audiofile::ToLowerCopy(s.c_str(), s.data());
    return s;
}

// One reader that may be tried. Extensions must be written in lower case, since the path's
// extension is lowered before it is compared. A path with no extension ignores that list and goes
// by withoutExtension alone.
struct ReaderRow {
    std::initializer_list<std::string_view> extensions;
    bool withoutExtension;
    // A function rather than an object, so a reader is built only when its row is tried.
    CAudioFileReadBase* (*make)();
    // The reader's decoder is there (none: always).
    bool (*available)() = nullptr;
};

// Opens the file with the first matching row that accepts it. For "song.MP3" in the tables below
// the extension becomes "mp3": CWindowsMediaFileRead tries first, then CQuickTimeFileRead if it is
// available, and null results when both refuse.
CAudioFileReadBase* TryReaders(const char* path, const ReaderRow* rows, size_t count) {
    if (path == nullptr || *path == '\0') return nullptr;
    const std::string ext = Lower(audiofile::GetExtension(path));
    for (size_t i = 0; i < count; ++i) {
        const ReaderRow& row = rows[i];
        const bool matches = ext.empty() ? row.withoutExtension
                                         : std::find(row.extensions.begin(), row.extensions.end(), ext) !=
                                               row.extensions.end();
        // Availability is asked before make, so no reader is constructed whose decoder is absent.
        if (!matches || (row.available != nullptr && !row.available())) continue;
        std::unique_ptr<CAudioFileReadBase> reader(row.make());
        // Each try has a new reader. One that fails is deleted before the next row is tried; one
        // that opens passes to the caller, who then owns it.
        if (reader->Open(path) == audiofile::kFileOk) return reader.release();
    }
    return nullptr;
}

}  // namespace

// A skipCdText of 0 makes the CD reader get true, any other value false. The CD reader comes
// before the table, but only for the paths described below.
CAudioFileReadBase* CreateExtendedAudioFileReadObject(const char* path, int skipCdText) {
    if (path == nullptr || *path == '\0') return nullptr;
    // An audio CD: a drive (a device, or a folder standing for one, whatever
    // its name), a disc image named without an extension, or a CUE or TOC sheet.
    const std::string ext = Lower(audiofile::GetExtension(path));
    std::error_code error;
    // A failed CD open does not end the search. A path without an extension goes on to every row
    // of the table, since all of them accept one, while "cue" and "toc" match no row and end in
    // null. With the error code passed in, a folder query that fails counts as no folder instead
    // of throwing.
    if (ext.empty() || ext == "cue" || ext == "toc" || std::filesystem::is_directory(path, error)) {
        auto cd = std::make_unique<CAudioCDRead>(skipCdText == 0);
        if (cd->Open(path) == audiofile::kFileOk) return cd.release();
    }
    // Broadcast wave before plain wave; little-endian AIFC after AIFF, so that
    // the files ffmpeg writes as "sowt" play too.
    static const ReaderRow rows[] = {
        {{"wav", "bwf"}, true, []() -> CAudioFileReadBase* { return new CBwfFileRead(); }},
        {{"wav"}, true, []() -> CAudioFileReadBase* { return new CWavFileRead(); }},
        {{"aif", "aiff"}, true, []() -> CAudioFileReadBase* { return new CAiffFileRead(); }},
        {{"aif", "aiff"}, true, []() -> CAudioFileReadBase* { return new CAifcSowtFileRead(); }},
        {{"dsf"}, true, []() -> CAudioFileReadBase* { return new CDsfFileRead(kBuild); }},
        {{"wsd"}, true, []() -> CAudioFileReadBase* { return new CWsdFileRead(kBuild); }},
        {{"dff"}, true, []() -> CAudioFileReadBase* { return new CDsdiffFileRead(4096, kBuild); }},
        {{"mp3", "wma", "wmv"}, true, []() -> CAudioFileReadBase* { return new CWindowsMediaFileRead(); }},
        {{"mp3", "m4a", "mp4", "aac"}, true, []() -> CAudioFileReadBase* { return new CQuickTimeFileRead(); },
         &CQuickTimeFileRead::IsAvailable},
        {{"flac", "fla"}, true, []() -> CAudioFileReadBase* { return new CFlacFileRead(); }},
    };
    return TryReaders(path, rows, std::size(rows));
}

// Has no CD, wave or WSD reader, and each row refuses a path without an extension, so such a path
// gives null here although the function above would try it.
CAudioFileReadBase* CreateExtendedTaggedAudioFileReadObject(const char* path) {
    static const ReaderRow rows[] = {
        {{"aif", "aiff"}, false, []() -> CAudioFileReadBase* { return new CAiffFileRead(); }},
        {{"aif", "aiff"}, false, []() -> CAudioFileReadBase* { return new CAifcSowtFileRead(); }},
        {{"dsf"}, false, []() -> CAudioFileReadBase* { return new CDsfFileRead(kBuild); }},
        {{"dff"}, false, []() -> CAudioFileReadBase* { return new CDsdiffFileRead(4096, kBuild); }},
        {{"mp3", "wma", "wmv"}, false, []() -> CAudioFileReadBase* { return new CWindowsMediaFileRead(); }},
        {{"mp3", "m4a", "mp4", "aac"}, false, []() -> CAudioFileReadBase* { return new CQuickTimeFileRead(); },
         &CQuickTimeFileRead::IsAvailable},
        {{"flac", "fla"}, false, []() -> CAudioFileReadBase* { return new CFlacFileRead(); }},
    };
    return TryReaders(path, rows, std::size(rows));
}

// The writer returned has already run Create with the given path and format, and belongs to the
// caller. Null stands alike for a missing argument, an unknown name and a refused Create.
CAudioFileWriteBase* CreateExtendedAudioFileWriteObject(const char* path, const char* formatName, uint32_t sampleRate,
                                                        uint32_t bitsPerSample, uint32_t channels, uint32_t quality) {
    if (path == nullptr || *path == '\0' || formatName == nullptr) return nullptr;
    struct WriterRow {
        std::initializer_list<std::string_view> names;
        CAudioFileWriteBase* (*make)();
    };
    static const WriterRow rows[] = {
        {{"bwf"}, []() -> CAudioFileWriteBase* { return new CBwfFileWrite(); }},
        {{"wav", "wave"}, []() -> CAudioFileWriteBase* { return new CWavFileWrite(); }},
        {{"aiff", "aif"}, []() -> CAudioFileWriteBase* { return new CAiffFileWrite(); }},
        {{"dsdiff", "dff"}, []() -> CAudioFileWriteBase* { return new CDsdiffFileWrite(4096, kBuild); }},
        {{"dsf"}, []() -> CAudioFileWriteBase* { return new CDsfFileWrite(kBuild); }},
        {{"wsd"}, []() -> CAudioFileWriteBase* { return new CWsdFileWrite(kBuild); }},
        {{"flac"}, []() -> CAudioFileWriteBase* { return new CFlacFileWrite(); }},
        {{"wma"}, []() -> CAudioFileWriteBase* { return new CWma9_2FileWrite(); }},
        // Their profiles have no encoder here: Create refuses, so no writer results.
        {{"wma-l"}, []() -> CAudioFileWriteBase* { return new CWma9_2LosslessFileWrite(); }},
        {{"wma-p"}, []() -> CAudioFileWriteBase* { return new CWma10ProFileWrite(); }},
        {{"mp3"}, []() -> CAudioFileWriteBase* { return new CMp3FileWriteAcm(); }},
    };
    // Names match in any letter case, so "FLAC" finds "flac", and only the first 127 characters
    // count.
    const std::string name = Lower(std::string(formatName).substr(0, 127));
    for (const WriterRow& row : rows) {
        if (std::find(row.names.begin(), row.names.end(), name) == row.names.end()) continue;
        std::unique_ptr<CAudioFileWriteBase> writer(row.make());
        // The lossless writers take no quality, except the wave writers' float
        // option; anything else keeps a wave file at integer PCM.
        const bool lossy = writer->IsLossless() == false;
        // The cast also succeeds for classes derived from CWavFileWrite.
        const bool wave = dynamic_cast<CWavFileWrite*>(writer.get()) != nullptr;
        // For example, a quality of 5 reaches a lossy writer as 5 but a FLAC writer that reports
        // itself lossless as 0. A wave writer gets kFloatOption only when the caller passed
        // exactly that value.
        const uint32_t option =
            lossy ? quality : (wave && quality == CWavFileWrite::kFloatOption ? CWavFileWrite::kFloatOption : 0);
        if (writer->Create(path, sampleRate, bitsPerSample, channels, option) == audiofile::kFileOk)
            return writer.release();
        // No name stands in two rows, so there is no other writer to try; the refused one is
        // deleted on return.
        return nullptr;
    }
    return nullptr;
}

CImageFileReadBase* CreateImageFileReadObject(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    // The test is whether the file opens as audio; whether it holds a picture is not asked here.
    // An audio file that does not open goes on to the image factory like any other path.
    if (CAudioFileReadBase* reader = CreateExtendedTaggedAudioFileReadObject(path)) {
        auto* picture = new CAudioFileAttachedPictureRead();
        // The reader is already open when it is handed over, and the caller receives only the
        // picture object.
        picture->SetReader(reader);
        return picture;
    }
    return CimaroFileUtil::CreateImageFileReadObject(path);
}

}  // namespace Lumivex
