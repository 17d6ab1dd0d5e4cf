/*
 * Writes and reads a project: a folder of takes with a settings file, one fixed-size block that
 * lists the takes, their format and the marks. MakeQRProjectPaths opens the first take and the
 * settings file. The takes the song writer closes are entered in a playlist, one section per part,
 * and Reset closes the last take before the settings writer turns that playlist into the block.
 * Reading goes the other way: the block is checked first, then its table entries become playlist
 * files. The DSD variant gathers the stream into whole blocks before passing it on.
 */
#include <player/audiofile/songedit/CQRProject.h>

#include <player/app/support/DiskHelpers.h>
#include <player/audiofile/formats/ExportFormats.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/songedit/CSongRead.h>
#include <shared/dsp/helpers/AudioHelpers.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumivex {

namespace {

// Byte offsets in the settings block. The areas adjoin: 792 entries of 28 bytes from 20 end at
// 22196, the 76 bytes of channel settings from 22200 end at 22276, and 100 marks of 4 bytes end at
// 22676. Moving one offset shifts everything behind it and makes existing files unreadable.
constexpr size_t kTable = 20;
constexpr size_t kEntryBytes = 28;
constexpr size_t kLastTake = 22196;
constexpr size_t kChannelSettings = 22200;
constexpr size_t kMarks = 22276;
constexpr size_t kMarkCount = 22676;
constexpr size_t kReservedValues = 22680;
constexpr char kDefaultTake[] = "WAV_0001";

// Lowest byte first, whatever the machine's own order: 44100 (0xAC44) in 4 bytes becomes 44 AC 00
// 00. The caller makes sure that at + bytes lies within b.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t Get(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint64_t v = 0;
    // Each byte is widened to 64 bits before the shift, so no high bit is lost or taken for a
    // sign.
    for (int i = 0; i < bytes; ++i) v |= uint64_t{b[at + i]} << (8 * i);
    return v;
}

std::array<uint8_t, 76> DefaultChannelSettings() {
    std::array<uint8_t, 76> s{};
    s[0] = s[1] = s[2] = s[3] = 1;
    // Eight records of 8 bytes follow the first 4 bytes and end at 68; the last 8 bytes stay 0.
    for (int r = 0; r < 8; ++r) {
        const uint8_t rec[8] = {64, 64, 64, 0, 64, 101, 0, 0};
        std::copy(rec, rec + 8, s.begin() + 4 + 8 * r);
    }
    return s;
}

// 64, 128 and 256 times 44100, in the order of dsdRateIndex 0, 1 and 2.
bool IsDsdRate(int32_t rate) { return rate == 2822400 || rate == 5644800 || rate == 11289600; }

// One plain file name: no separator, no "." or "..", no control character.
bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

// The first `count` characters of UTF-8 text.
std::string Utf8Prefix(const std::string& text, size_t count) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so the cut never falls
    // inside a character.
    size_t i = 0;
    for (size_t n = 0; i < text.size() && n < count; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

// Keeps the trailing separator, so a file name can be appended directly. A path without one gives
// an empty folder.
std::string FolderOf(const std::string& path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// Sequences are not validated; one cut off by the end of the text gives the bits read so far.
std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c, extra = 0;
        if (c >= 0xF0) cp = c & 0x07, extra = 3;
        else if (c >= 0xE0) cp = c & 0x0F, extra = 2;
        else if (c >= 0xC0) cp = c & 0x1F, extra = 1;
        ++i;
        for (uint32_t k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        // Code points beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
        // whose upper bits (0x3D) give D83D and lower ten (0x200) give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

// ---- settings ----

void QRProjectSettings::Reset() {
    // No format yet: FromFileBlock refuses a block that still holds -1.
    format = -1;
    pcmRate = 44100;
    bits = 16;
    mp3BitRate = 0;
    dsdRateIndex = 1;
    reservedFlag = folderCountMinusOne = reserved = 0;
    // The entries are never left nameless, because FromFileBlock takes an empty first name for an
    // invalid block.
    for (auto& t : takes) t = Take{kDefaultTake, 0, 0};
    lastTakeIndex = 0;
    channelSettings = DefaultChannelSettings();
    marks.clear();
    reservedValues = {};
}

bool IsValidQRPcmRate(int32_t rate) {
    switch (rate) {
        case 44100: case 48000: case 88200: case 96000: case 176400: case 192000: return true;
        default: return false;
    }
}

// The number stored in the block. From 2 up, FromFileBlock checks the DSD rate index instead of
// the PCM rate; -1 stands for a format a project cannot hold.
int32_t GetQRFormatCode(const std::string& name) {
    if (name == "WAV" || name == "BWF") return 0;
    if (name == "MP3") return 1;
    if (name == "DSDIFF") return 2;
    if (name == "WSD") return 3;
    if (name == "DSF") return 4;
    return -1;
}

void QRProjectSettings::SetSampleRate(int32_t rate) {
    pcmRate = rate;
    // A DSD rate also sets the index and forces 1 bit: 5644800 gives index 1. A PCM rate leaves
    // both as they were.
    if (IsDsdRate(rate)) {
        dsdRateIndex = rate == 2822400 ? 0 : (rate == 5644800 ? 1 : 2);
        bits = 1;
    }
}

int32_t QRProjectSettings::GetSampleRate() const {
    if (!IsDsd()) return pcmRate;
    return dsdRateIndex == 1 ? 5644800 : (dsdRateIndex == 2 ? 11289600 : 2822400);
}

int16_t QRProjectSettings::GetBitsPerSample() const { return IsDsd() ? 1 : bits; }

bool QRProjectSettings::AddMark(uint32_t position) {
    if (marks.size() >= kMaxMarks) return false;
    // Keeps the marks ascending; an equal position is kept as well and goes behind the earlier
    // one.
    marks.insert(std::upper_bound(marks.begin(), marks.end(), position), position);
    return true;
}

void QRProjectSettings::SetTakeLength(int index, int64_t samples) {
    if (index < 0 || index >= kTableEntries) return;
    // DSD lengths are stored in units of 64 samples: one second at 5644800 is stored as 88200. PCM
    // lengths are stored as they are.
    takes[index].length = static_cast<uint32_t>(IsDsdRate(GetSampleRate()) ? samples / 64 : samples);
}

// Starts from zeros, so short names are padded and gaps between areas are 0. Take 1, for example,
// has its name at 20 + 28 = 48, its size at 68 and its length at 72.
std::vector<uint8_t> QRProjectSettings::ToFileBlock() const {
    std::vector<uint8_t> b(kFileSize, 0);
    Put(b, 0, static_cast<uint32_t>(format), 4);
    Put(b, 4, static_cast<uint32_t>(pcmRate), 4);
    Put(b, 8, static_cast<uint16_t>(bits), 2);
    Put(b, 10, mp3BitRate, 2);
    Put(b, 12, static_cast<uint32_t>(dsdRateIndex), 4);
    b[16] = reservedFlag;
    b[17] = folderCountMinusOne;
    b[18] = reserved;
    for (int i = 0; i < kTableEntries; ++i) {
        const size_t at = kTable + kEntryBytes * i;
        const std::string& name = takes[i].name;
        std::copy_n(name.begin(), std::min(name.size(), kNameBytes), b.begin() + at);
        Put(b, at + 20, takes[i].size, 4);
        Put(b, at + 24, takes[i].length, 4);
    }
    Put(b, kLastTake, static_cast<uint32_t>(lastTakeIndex), 4);
    std::copy(channelSettings.begin(), channelSettings.end(), b.begin() + kChannelSettings);
    // The count written must match the marks written, so both use the capped number.
    const size_t n = std::min<size_t>(marks.size(), kMaxMarks);
    for (size_t i = 0; i < n; ++i) Put(b, kMarks + 4 * i, marks[i], 4);
    b[kMarkCount] = static_cast<uint8_t>(n);
    for (int i = 0; i < 4; ++i) Put(b, kReservedValues + 4 * i, static_cast<uint32_t>(reservedValues[i]), 4);
    return b;
}

// Checks everything it refuses before it assigns anything, so a refused block leaves the settings
// unchanged. The size check covers every fixed offset read below. The take index is only copied;
// CQRProjectFileRead::Open checks it against the table.
bool QRProjectSettings::FromFileBlock(const std::vector<uint8_t>& b) {
    if (b.size() < kFileSize || b[kTable] == 0) return false;
    const auto fmt = static_cast<int32_t>(Get(b, 0, 4));
    const auto rate = static_cast<int32_t>(Get(b, 4, 4));
    const auto kbps = static_cast<uint16_t>(Get(b, 10, 2));
    const auto dsd = static_cast<int32_t>(Get(b, 12, 4));
    if (fmt < 0 || fmt > 4) return false;
    if (fmt == 0 && !IsValidQRPcmRate(rate)) return false;
    if (fmt == 1 && ((rate != 44100 && rate != 48000) || kbps < 32 || kbps > 320)) return false;
    if (fmt >= 2 && (dsd < 0 || dsd > 2)) return false;
    format = fmt;
    pcmRate = rate;
    bits = static_cast<int16_t>(Get(b, 8, 2));
    mp3BitRate = kbps;
    dsdRateIndex = dsd;
    reservedFlag = b[16];
    folderCountMinusOne = b[17];
    reserved = b[18];
    for (int i = 0; i < kTableEntries; ++i) {
        const size_t at = kTable + kEntryBytes * i;
        const auto* name = reinterpret_cast<const char*>(b.data() + at);
        // A name that fills its field has no terminating zero, so the search stops at the field's
        // end.
        takes[i].name.assign(name, strnlen(name, kNameBytes));
        takes[i].size = static_cast<uint32_t>(Get(b, at + 20, 4));
        takes[i].length = static_cast<uint32_t>(Get(b, at + 24, 4));
    }
    lastTakeIndex = static_cast<int32_t>(Get(b, kLastTake, 4));
    std::copy_n(b.begin() + kChannelSettings, channelSettings.size(), channelSettings.begin());
    marks.clear();
    // The stored count is a byte from the file and may exceed the room for marks.
    const size_t count = std::min<size_t>(b[kMarkCount], kMaxMarks);
    for (size_t i = 0; i < count; ++i) marks.push_back(static_cast<uint32_t>(Get(b, kMarks + 4 * i, 4)));
    for (int i = 0; i < 4; ++i) reservedValues[i] = static_cast<int32_t>(Get(b, kReservedValues + 4 * i, 4));
    return true;
}

// ---- settings file ----

CQRProjectFileWrite::~CQRProjectFileWrite() {
    if (file.IsOpen()) (void)file.Close();
}

// Fills the block from the takes themselves: format, rate and bits come from opening the song,
// sizes and lengths from each file. The takes must therefore be closed and under their final names
// before this runs. Without a song that opens, nothing is written and the file stays as it is.
void CQRProjectFileWrite::Close() {
    if (!file.IsOpen()) return;
    CPlaylistSong* song = playlist.GetSongCount() > 0 ? playlist.GetSong(0) : nullptr;
    CSongRead reader;
    if (song != nullptr && song->HasAnyFile() && reader.OpenSong(*song)) {
        QRProjectSettings s;
        s.bits = static_cast<int16_t>(reader.GetBitsPerSample());
        s.format = GetQRFormatCode(reader.GetFormatName());
        s.SetSampleRate(static_cast<int32_t>(reader.GetSampleRate()));
        if (s.format == 1) s.mp3BitRate = mp3BitRate_;
        s.lastTakeIndex = song->GetSectionCount() - 1;
        for (int i = 0; i < song->GetSectionCount() && i < QRProjectSettings::kTableEntries; ++i) {
            CPlaylistTrack* track = song->GetSection(i)->GetTrack(0);
            CPlaylistFile* file = track ? track->GetFile(0) : nullptr;
            // The entry keeps its default, so table index and section index stay in step.
            if (file == nullptr) continue;
            s.takes[i].name = audiofile::GetFileNamePart(file->GetPath()).substr(0, QRProjectSettings::kNameBytes);
            struct stat st {};
            s.takes[i].size = ::stat(file->GetPath().c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
            std::unique_ptr<CAudioFileReadBase> take(CreateExtendedAudioFileReadObject(file->GetPath().c_str()));
            s.SetTakeLength(i, take ? take->GetLength() : 0);
        }
        // DSD marks use the same unit of 64 samples as the lengths: sample 200 is stored as 3 and
        // read back as 192.
        for (int64_t m : song->markers) s.AddMark(static_cast<uint32_t>(s.GetBitsPerSample() == 1 ? m >> 6 : m));
        const auto block = s.ToFileBlock();
        (void)file.Write(block.data(), static_cast<uint32_t>(block.size()));
    }
    (void)file.Close();
}

// 0 on success, 2 when the file cannot be opened, 4 when its content is refused. A refusal goes
// through Close, so no half-filled playlist remains.
int CQRProjectFileRead::Open(const std::string& path) {
    Close();
    if (file.Open(path.c_str()) == -1) return 2;
    std::vector<uint8_t> block(QRProjectSettings::kFileSize);
    auto fail = [this] {
        Close();
        return 4;
    };
    if (file.Read(block.data(), static_cast<uint32_t>(block.size())) != block.size()) return fail();
    if (!settings_.FromFileBlock(block)) return fail();
    const int folders = settings_.folderCountMinusOne + 1;
    const int last = settings_.lastTakeIndex;
    if (last < 0 || folders > QRProjectSettings::kFolders) return fail();
    // The highest table index that entry() can reach must stay within the 792 entries: the last
    // take itself with one folder, otherwise the last take of the last folder.
    if (folders == 1 ? last > 791 : QRProjectSettings::kTakesPerFolder * (folders - 1) + last > 791) return fail();
    auto entry = [&](int folder, int take) -> const std::string& {
        return settings_.takes[(folders == 1 ? 0 : QRProjectSettings::kTakesPerFolder * folder) + take].name;
    };
    // Take names are plain names in the project's folder.
    for (int f = 0; f < folders; ++f)
        for (int t = 0; t <= last; ++t)
            if (!IsPlainName(entry(f, t))) return fail();

    CPlaylistSong* song = playlist.AddSong();
    const std::string folder = FolderOf(path);
    // With one folder each take becomes a section of its own. With several, one section holds a
    // track per folder: 2 folders and a last index of 2 give 2 tracks of 3 files each.
    if (folders == 1) {
        for (int t = 0; t <= last; ++t) song->AddSection()->AddTrack()->AddFile()->Set(folder + entry(0, t), 0, -1, 0);
    } else {
        CPlaylistSection* section = song->AddSection();
        for (int f = 0; f < folders; ++f) {
            CPlaylistTrack* track = section->AddTrack();
            for (int t = 0; t <= last; ++t) track->AddFile()->Set(folder + entry(f, t), 0, -1, 0);
        }
    }
    for (uint32_t m : settings_.marks) song->markers.push_back(settings_.IsDsd() ? int64_t{m} * 64 : int64_t{m});
    std::string name = audiofile::GetFileNamePart(path);
    // A name without a dot is kept whole, since substr then gets npos as its length.
    name = name.substr(0, name.find_last_of('.'));
    song->SetName(Utf8ToUtf16(name));
    return 0;
}

// ---- project writer ----

CQRProjectWrite::CQRProjectWrite(std::string formatName, uint32_t sampleRate, uint16_t bitsPerSample, int32_t quality)
    : CSongWrite(std::move(formatName), sampleRate, bitsPerSample, 2, 2, quality) {
    // Song 0 exists for the writer's whole life: the methods below use it unchecked, and resetting
    // empties it but does not remove it.
    settings_.GetPlaylist().AddSong();
    // The project records the bit rate its MP3 takes were made with.
    settings_.SetMp3BitRate(static_cast<uint16_t>(quality >= 1000 ? quality / 1000 : quality));
}

// Must happen here: once the base destructor runs, virtual calls no longer reach this class, and
// the settings would not be written from the takes.
CQRProjectWrite::~CQRProjectWrite() { CQRProjectWrite::Reset(); }

bool CQRProjectWrite::CreateGroupWriter() {
    if (!CSongWrite::CreateGroupWriter()) return false;
    // Added only when the part has really started, so a failed start leaves no empty section.
    // Close enters its take in the section added last.
    settings_.GetPlaylist().GetSong(0)->AddSection();
    return true;
}

bool CQRProjectWrite::Close(bool numbered) {
    // With two channels in one file a part has a single file, so the file this close adds sits at
    // index `before`.
    const size_t before = GetClosedFiles().size();
    if (!CSongWrite::Close(numbered)) return false;
    // The take under the name it ended with (a taken number is skipped).
    CPlaylistSection* section = settings_.GetPlaylist().GetSong(0)->GetLastSection();
    if (section != nullptr && GetClosedFiles().size() > before)
        section->AddTrack()->AddFile()->Set(GetClosedFiles()[before], 0, -1, 0);
    return true;
}

// The order matters: the markers go to the song and the base closes the last take first, because
// settings_.Close reads both. Only then may the sections be emptied for the next project.
void CQRProjectWrite::Reset() {
    CPlaylistSong* song = settings_.GetPlaylist().GetSong(0);
    song->markers = markers;
    CSongWrite::Reset();
    settings_.Close();
    song->RemoveAllSections();
    song->markers.clear();
    prefix_.clear();
    folder_.clear();
    settingsPath_.clear();
}

void CQRProjectWrite::Discard() {
    // Copied before anything is closed, because Reset clears the members and the deletions below
    // still need the paths.
    const std::string settingsPath = settingsPath_, folder = folder_;
    const bool created = createdFolder_;
    CSongWrite::Discard();
    settings_.GetPlaylist().GetSong(0)->RemoveAllSections();
    settings_.Close();  // no takes: the file stays empty
    // Goes before the folder, which can only be removed once it is empty.
    if (!settingsPath.empty()) (void)deleteFile(settingsPath);
    // Only a folder this writer made, and only when it is empty.
    if (created && !folder.empty()) (void)removeDirectory(folder);
    createdFolder_ = false;
    prefix_.clear();
    folder_.clear();
    settingsPath_.clear();
}

// Puts everything in parent/name. The takes use only the first 12 characters: a project "Evening
// Session One" has takes based on "Evening Sess" and the settings file "Evening Session One.prj".
bool MakeQRProjectPaths(const std::string& parent, const std::string& name, CQRProjectWrite& writer) {
    if (!IsPlainName(name)) return false;
    const std::string folder = parent + "/" + name;
    bool created = false;
    // An existing folder is used too, but `created` stays false, so Discard will not remove it.
    if (createDirectory(folder)) created = true;
    else if (errno != EEXIST) return false;
    const std::string prefix = Utf8Prefix(name, 12);
    const std::string extension = GetExportFileExtension(std::string(writer.GetFormatName()));
    const std::string settingsPath = folder + "/" + name + ".prj";
    // The writer opens first because its Open begins with a reset, which would close a settings
    // file created earlier.
    if (!writer.Open(folder + "/" + prefix, extension) || writer.settings_.Create(settingsPath) != 0) {
        writer.Reset();
        return false;
    }
    // Set after Open for the same reason: the reset would clear them.
    writer.prefix_ = prefix;
    writer.folder_ = folder;
    writer.settingsPath_ = settingsPath;
    writer.createdFolder_ = created;
    return true;
}

// ---- DSD blocks ----

CQRProjectWriteDsd4096Align::~CQRProjectWriteDsd4096Align() { CQRProjectWriteDsd4096Align::Reset(); }

void CQRProjectWriteDsd4096Align::HandOver(uint32_t bytes) {
    // Comes before GetGroup, because the check may start the next part and so replace the group.
    // Splits therefore fall between blocks, not inside one.
    if (!CheckSplit()) return;
    uint8_t* p[2] = {block_[0].data(), block_[1].data()};
    (void)GetGroup()->WriteDsd(p, bytes * 8);  // the take's writer reports its own errors on close
}

// Collects both channels until a block is full. With 100 bytes missing and 300 coming in, the
// first 100 complete the block, which is handed over, and the other 200 start the next one. Only
// whole bytes count: bits beyond the last multiple of 8 are neither stored nor reported.
uint32_t CQRProjectWriteDsd4096Align::WriteDsd(uint8_t** channels, uint32_t bits) {
    const uint32_t bytes = bits / 8;
    uint8_t* const block[2] = {block_[0].data(), block_[1].data()};
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t n = std::min(kBlockBytes - filled_, bytes - done);
        // `done` is the position in the caller's buffers, `filled_` the one in the block.
        dsp::CopyChannelBytes(2, block, channels, n, done, filled_);
        filled_ += n;
        done += n;
        if (filled_ == kBlockBytes) {
            HandOver(kBlockBytes);
            filled_ = 0;
        }
    }
    return bytes * 8;
}

void CQRProjectWriteDsd4096Align::Reset() {
    // The unfinished last block must go out while its group is still open, since the base reset
    // closes the take. Without a group there is nowhere to write it, and it is dropped.
    if (filled_ > 0 && GetGroup() != nullptr) HandOver(filled_);
    filled_ = 0;
    CQRProjectWrite::Reset();
}

}  // namespace Lumivex
