/*
 * Plays an optical drive with a folder on disk: a small text file stands for the inserted disc,
 * another holds the drive's settings, and image files hold what was burned. State is read from the
 * folder again on each query, so edits made there between calls take effect. Writes go to a
 * ".part" file that is renamed when complete, and a disc counts as written only once its sheet or
 * ISO image exists. Audio is burned either in one call or track by track, where sessionTracks_
 * carries the open session until it is closed. Settings can also order a failure or a stalled
 * write, which lets callers exercise their error paths.
 */
#include <platform/discburn/VirtualDiscDrive.h>

#include <platform/discburn/CdTextPacks.h>
#include <platform/files/SafeFiles.h>

#include "WavData.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace Lumivex {

namespace {

constexpr uint32_t kMaxCdSpeed = 9152, kMaxDvdSpeed = 22160;
// The disc's own description travels with it on eject, while the drive's settings stay in the
// folder from disc to disc.
constexpr const char* kMedium = "medium";
constexpr const char* kDrive = "drive";

// The drive's own small text files (the inserted medium, the drive's
// settings) are read only when they are regular files, so a pipe or a folder
// put in their place reads as empty instead of holding the drive's thread.
std::istringstream readSmallText(const fs::path& path) {
    std::string bytes;
    if (platform::files::readRegularFile(path.string(), 64 * 1024, bytes) != platform::files::FileRefusal::none)
        bytes.clear();
    return std::istringstream(bytes);
}

// The finished images under their fixed names. The ".part" files are left out on purpose: an
// unfinished write is neither content nor used space.
constexpr const char* kImageFiles[] = {"disc.cue", "disc.bin", "disc.cdt", "disc.iso"};

// Relies on the numeric order of the DiscType constants: whatever lies from kCdRom to kCdRw is
// taken as a CD.
bool isCd(int type) { return type >= DiscType::kCdRom && type <= DiscType::kCdRw; }

// The files a disc image's sheet (CUE or TOC) names, each as a path inside
// `folder`; a name that leads out of the folder is left out.
std::vector<fs::path> filesNamedBySheet(const fs::path& folder, const fs::path& sheet) {
    std::vector<fs::path> named;
    std::string text;
    if (platform::files::readRegularFile(sheet.string(), 1 << 20, text) != platform::files::FileRefusal::none) return named;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword != "FILE" && keyword != "CDTEXTFILE" && keyword != "AUDIOFILE" && keyword != "DATAFILE") continue;
        words >> std::ws;
        std::string name;
        // A quoted name may hold spaces; an unquoted one ends at the first blank, so a type word
        // such as BINARY after it is not taken in.
        if (words.peek() == '"') {
            words.get();
            std::getline(words, name, '"');
        } else {
            words >> name;
        }
        // Normalising first exposes hidden climbs: "a/../../x.bin" becomes "../x.bin" and is
        // dropped, while "a/../x.bin" becomes "x.bin" and stays.
        const fs::path relative = fs::path(name).lexically_normal();
        if (name.empty() || relative.is_absolute() || relative.empty() || *relative.begin() == "..") continue;
        named.push_back(folder / relative);
    }
    return named;
}

// Capacity for a medium whose size was not given. A CD has 80 * 60 * 75 = 360000 sectors; 2295104
// sectors of 2048 bytes are 4,700,372,992 bytes, and the dual-layer figure is 8,547,991,552 bytes.
int64_t defaultSectors(int type) {
    if (isCd(type)) return 360000;  // 80 minutes
    if (type == DiscType::kDvdPlusRDl || type == DiscType::kDvdRDl) return 4173824;
    return 2295104;  // 4.7 GB
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Minutes, seconds and sectors at 75 sectors a second, as CUE sheets write positions. For 10000
// sectors: 10000 / 4500 = 2, 133 % 60 = 13 and 10000 % 75 = 25, so "02:13:25".
std::string msf(int64_t sectors) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(sectors / 4500),
                  static_cast<int>(sectors / 75 % 60), static_cast<int>(sectors % 75));
    return text;
}

// Replaces a file in one step: the text goes to a ".part" beside it, and the rename puts it in
// place. A reader sees the old text or the new, never half of it, and a failed write leaves the
// old file untouched.
bool writeWholeFile(const fs::path& path, const std::string& bytes) {
    const fs::path part = path.string() + ".part";
    {
        File f(std::fopen(part.c_str(), "wb"));
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return false;
        // Buffered bytes may reach the disk only at the close, so its result counts too. release()
        // gives up ownership first, or the file would be closed twice.
        if (std::fclose(f.release()) != 0) return false;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    return !ec;
}

}  // namespace

VirtualDiscDrive::VirtualDiscDrive(fs::path folder) : folder_(std::move(folder)) {
    platform::files::makePrivateFolder(folder_.string());
    currentSpeed_ = kMaxCdSpeed;
}

VirtualDiscDrive::~VirtualDiscDrive() {
    std::error_code ec;
    // Tracks written without closeSession() leave this file behind; such a session ends with the
    // drive object.
    fs::remove(folder_ / "disc.bin.part", ec);
}

bool VirtualDiscDrive::insertDisc(const fs::path& folder, int type, bool erasable, int64_t sectors) {
    std::error_code ec;
    platform::files::makePrivateFolder(folder.string());
    // The old image goes before the new medium is described, because a left-over sheet or ISO
    // would make the fresh disc look written.
    for (const char* name : kImageFiles) fs::remove(folder / name, ec);
    std::ostringstream text;
    text << "type " << type << "\nerasable " << (erasable ? 1 : 0) << "\nsectors "
         << (sectors > 0 ? sectors : defaultSectors(type)) << "\n";
    return writeWholeFile(folder / kMedium, text.str());
}

bool VirtualDiscDrive::hasDisc(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / kMedium, ec);
}

std::vector<fs::path> VirtualDiscDrive::ejectedDiscs(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / "ejected", ec))
        if (entry.is_directory()) out.push_back(entry.path());
    // Directory order is unspecified; sorting puts "001" before "002".
    std::sort(out.begin(), out.end());
    return out;
}

// Replaces all settings at once, so lines that should stay must be passed again. Each line is a
// key and a value, such as "dvd 0", "modes TSPR", "stall write" or "fail eject".
bool VirtualDiscDrive::configure(const fs::path& folder, const std::string& lines) {
    platform::files::makePrivateFolder(folder.string());
    return writeWholeFile(folder / kDrive, lines);
}

bool VirtualDiscDrive::readMedium(Medium& medium) const {
    std::istringstream in = readSmallText(folder_ / kMedium);
    std::string key;
    int64_t value = 0;
    // Reading stops at the first value that is not a number. Unknown keys are skipped, and a key
    // that is missing leaves the field's default. Without a usable type there is no disc, which is
    // how the other methods learn that the drive is empty.
    while (in >> key >> value) {
        if (key == "type") medium.type = static_cast<int>(value);
        else if (key == "erasable") medium.erasable = value != 0;
        else if (key == "sectors") medium.sectors = value;
    }
    return medium.type != DiscType::kNone;
}

std::string VirtualDiscDrive::driveSetting(const std::string& key) const {
    std::istringstream in = readSmallText(folder_ / kDrive);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string k, v;
        // The first line with the key wins and only its first word counts as the value. A missing
        // key gives an empty string, which callers treat as the default.
        if (words >> k >> v && k == key) return v;
    }
    return {};
}

// Uses up one ordered failure: the first line that matches exactly is removed and the rest written
// back. With "fail write" listed twice, two writes fail and the third goes ahead. Callers ask
// last, after their other checks, so that a call refused for another reason does not consume the
// order.
bool VirtualDiscDrive::takeFailure(const std::string& what) {
    std::istringstream in = readSmallText(folder_ / kDrive);
    std::string line, kept;
    bool found = false;
    while (std::getline(in, line)) {
        if (!found && line == "fail " + what) {
            found = true;
            continue;
        }
        kept += line + "\n";
    }
    if (found) writeWholeFile(folder_ / kDrive, kept);
    return found;
}

bool VirtualDiscDrive::discHasContent() const {
    std::error_code ec;
    // disc.bin alone does not count. The audio paths write disc.cue last, so the disc stops being
    // blank only when its sound is already in place.
    return fs::exists(folder_ / "disc.cue", ec) || fs::exists(folder_ / "disc.iso", ec);
}

DiscDriveRecord VirtualDiscDrive::describe() {
    DiscDriveRecord r;
    r.drivePath = folder_.string();
    r.vendor = "LUMIVEX";
    r.product = "Virtual Disc Drive";
    r.revision = "1.0";
    r.writesCdR = r.writesCdRw = true;
    // DVD writing is on unless the settings say "dvd 0".
    const bool dvd = driveSetting("dvd") != "0";
    r.writesDvdR = r.writesDvdRw = r.writesDvdPlusR = r.writesDvdPlusRw = r.writesDvdRam = dvd;
    r.writesDvdRDl = r.writesDvdPlusRDl = dvd;
    return r;
}

bool VirtualDiscDrive::discInfo(KitDiscInfo& info) {
    Medium m;
    if (!readMedium(m)) return false;
    info.type = m.type;
    info.erasable = m.erasable;
    info.blank = !discHasContent();
    return true;
}

bool VirtualDiscDrive::isDiscBlank(bool& blank) {
    Medium m;
    if (!readMedium(m)) return false;
    blank = !discHasContent();
    return true;
}

bool VirtualDiscDrive::freeSpace(bool audio, int64_t& bytes) {
    Medium m;
    if (!readMedium(m)) return false;
    // A disc takes one write only, so any content means no room. The same sectors hold more as
    // audio: a default CD offers 360000 * 2048 = 737,280,000 bytes for data, but kCdSectorBytes a
    // sector for sound.
    bytes = discHasContent() ? 0 : m.sectors * (audio ? kCdSectorBytes : 2048);
    return true;
}

bool VirtualDiscDrive::usedSpace(int64_t& bytes) {
    Medium m;
    if (!readMedium(m)) return false;
    bytes = 0;
    std::error_code ec;
    for (const char* name : kImageFiles)
        if (fs::exists(folder_ / name, ec)) bytes += static_cast<int64_t>(fs::file_size(folder_ / name, ec));
    return true;
}

// Both 0 and 0xFFFF ask for the fastest speed; anything else is capped by the medium's limit. An
// empty drive accepts the call too and uses the CD limit.
bool VirtualDiscDrive::setWriteSpeed(uint32_t kbps) {
    Medium m;
    const uint32_t max = readMedium(m) && !isCd(m.type) ? kMaxDvdSpeed : kMaxCdSpeed;
    currentSpeed_ = (kbps == 0 || kbps == 0xFFFF) ? max : std::min(kbps, max);
    return true;
}

bool VirtualDiscDrive::getSpeeds(uint32_t& currentWrite, uint32_t& maxWrite) {
    Medium m;
    if (!readMedium(m)) return false;
    maxWrite = isCd(m.type) ? kMaxCdSpeed : kMaxDvdSpeed;
    // The speed may have been set for another disc. After 22160 on a DVD, a CD put in later
    // reports 9152.
    currentWrite = std::min(currentSpeed_, maxWrite);
    return true;
}

KitWriteModes VirtualDiscDrive::probeWriteModes() {
    std::string modes = driveSetting("modes");
    // Four letters, each tested at its own place, so "T--R" turns on the first and the last mode
    // only. A value of any other length turns on all four.
    if (modes.size() != 4) modes = "TSPR";
    return {modes[0] == 'T', modes[1] == 'S', modes[2] == 'P', modes[3] == 'R'};
}

bool VirtualDiscDrive::blank(bool /*quick*/) {
    Medium m;
    if (!readMedium(m) || !m.erasable || takeFailure("blank")) return false;
    // Every file of the disc goes, whatever wrote it (a sheet put in by hand
    // with the sound file it names, a DSD disc's folder); the disc stays in.
    std::error_code ec;
    // The list is complete before the first removal. It has to be, since a sheet must still be
    // readable to tell which files it names.
    for (const auto& file : discFiles())
        if (file != folder_ / kMedium) fs::remove_all(file, ec);
    return true;
}

// Copies one track's samples, without the WAV header, to the open image. `written` runs on across
// tracks when the caller passes the same variable. A false return may leave part of a track in the
// file, and the caller decides what becomes of it.
bool VirtualDiscDrive::appendTrack(std::FILE* bin, const AudioCdTrackInfo& track, int64_t& written, int64_t total,
                                   const KitProgress& progress) {
    int64_t dataOffset = 0, dataBytes = 0;
    if (!findCdWavData(track.path, dataOffset, dataBytes)) return false;
    File wav(std::fopen(track.path.c_str(), "rb"));
    if (!wav || std::fseek(wav.get(), static_cast<long>(dataOffset), SEEK_SET) != 0) return false;
    if (driveSetting("stall") == "write") {
        // A write that starts, then hangs until it is cancelled, as a stuck drive would.
        if (progress) progress(kKitProgressWrite, total, written);
        while (!cancelled_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    std::vector<uint8_t> sector(kCdSectorBytes);
    // A pre-gap after the first track is silence on the disc before index 1.
    if (!sessionTracks_.empty() || written > 0) {
        std::vector<uint8_t> silence(kCdSectorBytes, 0);
        for (int i = 0; i < track.pregapSectors; ++i)
            if (std::fwrite(silence.data(), 1, silence.size(), bin) != silence.size()) return false;
    }
    int64_t left = dataBytes;
    int count = 0;
    while (left > 0) {
        if (cancelled_) return false;
        // Zeroing the buffer each time pads a short last block with silence instead of the
        // previous sector's samples. With 2352-byte sectors, 5000 bytes of sound fill three
        // sectors, the last holding 296 bytes.
        std::fill(sector.begin(), sector.end(), 0);
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, kCdSectorBytes));
        if (std::fread(sector.data(), 1, want, wav.get()) != want) return false;
        // A track always fills whole sectors; the burner pads before this.
        if (std::fwrite(sector.data(), 1, kCdSectorBytes, bin) != kCdSectorBytes) return false;
        left -= static_cast<int64_t>(want);
        written += kCdSectorBytes;
        if (progress && ++count % 64 == 0) progress(kKitProgressWrite, total, written);
    }
    // Reports the end of the track, which the report on every 64th sector would usually miss.
    if (progress) progress(kKitProgressWrite, total, written);
    return true;
}

// Lays out the sheet from the track list by counting sectors in disc.bin. The list must agree with
// what appendTrack() stored, as nothing here looks into the image. With a first track of 1000
// sectors and a pre-gap of 150 before the second, track 2 gets INDEX 00 at 00:13:25 and INDEX 01
// at 00:15:25.
bool VirtualDiscDrive::writeCue(const std::vector<AudioCdTrackInfo>& tracks, const std::vector<uint8_t>& cdTextPacks) {
    std::string cue;
    if (!cdTextPacks.empty()) {
        // The packs alone, as CD-Text files beside CUE sheets hold them; the
        // sheet carries no text of its own, so readers see exactly the packs.
        if (!writeWholeFile(folder_ / "disc.cdt", std::string(cdTextPacks.begin(), cdTextPacks.end()))) return false;
        cue += "CDTEXTFILE \"disc.cdt\"\n";
    }
    cue += "FILE \"disc.bin\" BINARY\n";
    int64_t position = 0;  // sectors in the file
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto& t = tracks[i];
        char head[48];
        std::snprintf(head, sizeof head, "  TRACK %02zu AUDIO\n", i + 1);
        cue += head;
        if (i == 0) {
            // The first pre-gap is not stored in disc.bin, so PREGAP announces it and the position
            // stays at 0.
            if (t.pregapSectors > 0) cue += "    PREGAP " + msf(t.pregapSectors) + "\n";
        } else if (t.pregapSectors > 0) {
            cue += "    INDEX 00 " + msf(position) + "\n";
            position += t.pregapSectors;
        }
        cue += "    INDEX 01 " + msf(position) + "\n";
        // Rounds up to whole sectors just as appendTrack() pads; otherwise every later index would
        // point too early.
        position += (t.frames + kCdSectorFrames - 1) / kCdSectorFrames;
    }
    return writeWholeFile(folder_ / "disc.cue", cue);
}

// Burns all tracks in one call and leaves either a complete disc or a blank one. Any
// track-by-track session still open is dropped, because both ways share sessionTracks_ and the
// same ".part" file.
bool VirtualDiscDrive::writeAudioDiscAtOnce(const AudioCdDiscInfo& disc, const std::vector<uint8_t>& cdTextPacks,
                                            const KitProgress& progress) {
    bool blankDisc = false;
    if (!isDiscBlank(blankDisc) || !blankDisc || disc.tracks.empty() || takeFailure("write")) return false;
    int64_t total = 0;
    for (const auto& t : disc.tracks) total += (t.frames + kCdSectorFrames - 1) / kCdSectorFrames * kCdSectorBytes;
    const fs::path part = folder_ / "disc.bin.part";
    File bin(std::fopen(part.c_str(), "wb"));
    if (!bin) return false;
    sessionTracks_.clear();
    int64_t written = 0;
    bool ok = true;
    for (const auto& t : disc.tracks) {
        if (!(ok = appendTrack(bin.get(), t, written, total, progress))) break;
        // Recorded here only so that appendTrack() knows a track came before; the list is cleared
        // again below.
        sessionTracks_.push_back(t);
    }
    ok = ok && std::fclose(bin.release()) == 0;
    std::error_code ec;
    if (ok) fs::rename(part, folder_ / "disc.bin", ec);
    ok = ok && !ec && writeCue(disc.tracks, cdTextPacks);
    sessionTracks_.clear();
    // The image may already be renamed when the sheet fails, so the final names are removed along
    // with the ".part" file.
    if (!ok) {
        fs::remove(part, ec);
        for (const char* name : kImageFiles) fs::remove(folder_ / name, ec);
    }
    return ok;
}

bool VirtualDiscDrive::writeAudioTrack(const AudioCdTrackInfo& track, const KitProgress& progress) {
    // Blankness and an ordered failure are checked only when a session starts; later tracks
    // continue it.
    if (sessionTracks_.empty()) {
            bool blankDisc = false;
        if (!isDiscBlank(blankDisc) || !blankDisc || takeFailure("write")) return false;
    }
    const fs::path part = folder_ / "disc.bin.part";
    // The first track truncates whatever an abandoned session left, and the following ones append.
    File bin(std::fopen(part.c_str(), sessionTracks_.empty() ? "wb" : "ab"));
    if (!bin) return false;
    const int64_t total = (track.frames + kCdSectorFrames - 1) / kCdSectorFrames * kCdSectorBytes;
    int64_t written = 0;
    const bool ok = appendTrack(bin.get(), track, written, total, progress) && std::fclose(bin.release()) == 0;
    if (ok) sessionTracks_.push_back(track);
    return ok;
}

// Turns the collected tracks into a disc: the image gets its final name, then the sheet is
// written, without CD-Text. With no track written there is nothing to close, and the call fails.
bool VirtualDiscDrive::closeSession() {
    if (sessionTracks_.empty()) return false;
    std::error_code ec;
    fs::rename(folder_ / "disc.bin.part", folder_ / "disc.bin", ec);
    const bool ok = !ec && writeCue(sessionTracks_, {});
    sessionTracks_.clear();
    return ok;
}

bool VirtualDiscDrive::writeDataDisc(const CUdfFileList& files, const KitProgress& progress) {
    bool blankDisc = false;
    Medium m;
    if (!readMedium(m) || !isDiscBlank(blankDisc) || !blankDisc || takeFailure("write")) return false;
    const fs::path part = folder_ / "disc.iso.part";
    File iso(std::fopen(part.c_str(), "wb"));
    if (!iso) return false;
    const int64_t capacity = m.sectors * 2048;
    int64_t written = 0;
    bool ok = makeIsoImage(
        files,
        [&](const uint8_t* data, size_t bytes) {
            written += static_cast<int64_t>(bytes);
            // The count is raised before the test, so the block that would pass the medium's
            // capacity is refused and not stored.
            return written <= capacity && std::fwrite(data, 1, bytes, iso.get()) == bytes;
        },
        [&](int64_t total, int64_t done) {
            if (progress) progress(kKitProgressWrite, total, done);
        },
        cancelled_);
    // The close stands first so that it happens even when the image failed.
    ok = std::fclose(iso.release()) == 0 && ok;
    std::error_code ec;
    if (ok) fs::rename(part, folder_ / "disc.iso", ec);
    if (!ok || ec) fs::remove(part, ec);
    return ok && !ec;
}

std::vector<fs::path> VirtualDiscDrive::discFiles() const {
    std::vector<fs::path> files;
    std::error_code ec;
    const auto add = [&](const fs::path& path) {
        // symlink_status() looks at the link itself, so a link whose target is gone is still
        // listed. The search keeps out duplicates: disc.cue comes up by its fixed name and again
        // in the scan below.
        if (fs::exists(fs::symlink_status(path, ec)) && std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
    };
    add(folder_ / kMedium);
    for (const char* file : kImageFiles) add(folder_ / file);
    // A disc put in by hand: any sheet at the root with what it names, and a DSD disc's folder.
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        std::string extension = entry.path().extension().string();
        // Lower case makes "ALBUM.CUE" count as a sheet too.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if ((extension != ".cue" && extension != ".toc") || !entry.is_regular_file(ec)) continue;
        add(entry.path());
        for (const auto& named : filesNamedBySheet(folder_, entry.path())) add(named);
    }
    // The folder is one entry; removing or renaming it takes everything inside along.
    add(folder_ / "DSD_DISC");
    return files;
}

// Ejects by moving the disc's files to a numbered folder under "ejected". An open session is lost
// even if the eject is then refused. An empty drive succeeds at once and leaves an ordered eject
// failure for later.
bool VirtualDiscDrive::openTray() {
    sessionTracks_.clear();
    std::error_code ec;
    const std::vector<fs::path> files = discFiles();
    if (files.empty()) return true;
    if (takeFailure("eject")) return false;
    const fs::path ejected = folder_ / "ejected";
    platform::files::makePrivateFolder(ejected.string());
    char name[16];
    fs::path target;
    // Takes the first free number, so a gap left by a deleted folder is filled again.
    for (int n = 1;; ++n) {
        std::snprintf(name, sizeof name, "%03d", n);
        target = ejected / name;
        if (!fs::exists(target, ec)) break;
    }
    platform::files::makePrivateFolder(target.string());
    fs::remove(folder_ / "disc.bin.part", ec);
    // Every file of the disc goes with it, each to its place under the same name.
    for (const auto& file : files) {
        // The path inside the drive is kept, so a sheet still finds its files: "cd1/a.wav" goes to
        // "ejected/001/cd1/a.wav", and its parent folder is made first.
        const fs::path moved = target / file.lexically_relative(folder_);
        if (moved.parent_path() != target) platform::files::makePrivateFolder(moved.parent_path().string());
        fs::rename(file, moved, ec);
    }
    // A move that failed leaves the disc in: the caller hears of it as of a refusal.
    return discFiles().empty();
}

}  // namespace Lumivex
