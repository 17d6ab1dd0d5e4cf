// Real optical drives through libburn. Audio CDs are written session-at-once
// with the CD-Text packs in the lead-in (or track by track without them),
// data discs from the ISO 9660 stream of libisofs. Every wait on the drive
// polls its state and ends when the drive is idle again; a cancel asks
// libburn to stop the running operation.
#include "LibburnDrive.h"

#include "IsoImage.h"
#include "UdfImage.h"
#include "WavData.h"

#include <libburn/libburn.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

using namespace burn;

namespace Lumivex {

namespace {

// Starts libburn once per process and keeps the result; a failed start is not repeated, and later
// calls return false.
bool initialiseBurn() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = burn_initialize() == 1;
        if (ok) {
            // Failures reach the caller as results; only fatal ones are printed.
            static char never[] = "NEVER", fatal[] = "FATAL", prefix[] = "lumivex: ";
            burn_msgs_set_severities(never, fatal, prefix);
        }
    });
    return ok;
}

// libburn must not scan while one of its drives is grabbed: the last scan
// stands in meanwhile.
std::atomic<int> openDrives{0};
// Guards lastScan, and is held both while scanning and while openLibburnDrive grabs a drive and
// constructs its object. The constructor raises openDrives under the lock, so a listing cannot
// start a scan between the grab and the count.
std::mutex scanLock;
std::vector<std::string> lastScan;

// Maps the profile number reported by the drive to a DiscType. Some types have two profiles, such
// as 0x13 and 0x14 for DVD-RW; unlisted numbers give kUnknown.
int discTypeOfProfile(int profile) {
    switch (profile) {
    case 0x08: return DiscType::kCdRom;
    case 0x09: return DiscType::kCdR;
    case 0x0A: return DiscType::kCdRw;
    case 0x10: return DiscType::kDvdRom;
    case 0x11: return DiscType::kDvdR;
    case 0x12: return DiscType::kDvdRam;
    case 0x13:
    case 0x14: return DiscType::kDvdRw;
    case 0x15:
    case 0x16: return DiscType::kDvdRDl;
    case 0x1A: return DiscType::kDvdPlusRw;
    case 0x1B: return DiscType::kDvdPlusR;
    case 0x2B: return DiscType::kDvdPlusRDl;
    case 0x40: return DiscType::kBdRom;
    case 0x41:
    case 0x42: return DiscType::kBdR;
    case 0x43: return DiscType::kBdRe;
    case 0x50: return DiscType::kHdDvdRom;
    case 0x51: return DiscType::kHdDvdR;
    case 0x52: return DiscType::kHdDvdRw;
    default: return DiscType::kUnknown;
    }
}

// One grabbed drive, held from construction until destruction. infos_ is null when the drive could
// not be grabbed again after an eject, so the operations test drive() before using it. Writes and
// erases run in libburn's background and are waited for in waitIdle.
class LibburnDrive final : public DiscDriveKit {
public:
    LibburnDrive(std::string path, burn_drive_info* infos) : path_(std::move(path)), infos_(infos) { ++openDrives; }
    ~LibburnDrive() override {
        // The drive is released before the count falls, so a new scan cannot meet a drive that is
        // still grabbed.
        release(false);
        --openDrives;
    }

    DiscDriveRecord describe() override {
        DiscDriveRecord r;
        r.drivePath = path_;
        // Without a grabbed drive the record carries only its path.
        if (!infos_) return r;
        const burn_drive_info& i = infos_[0];
        r.vendor = i.vendor;
        r.product = i.product;
        r.revision = i.revision;
        r.writesCdR = i.write_cdr;
        r.writesCdRw = i.write_cdrw;
        r.writesDvdR = i.write_dvdr;
        r.writesDvdRam = i.write_dvdram;
        int count = 0, profiles[64];
        char current[64];
        if (burn_drive_get_all_profiles(drive(), &count, profiles, current) > 0)
            for (int p = 0; p < count; ++p) {
                // Each capability from its own profile, DVD+R apart from DVD-R.
                switch (profiles[p]) {
                case 0x13:
                case 0x14: r.writesDvdRw = true; break;
                case 0x15:
                case 0x16: r.writesDvdRDl = true; break;
                case 0x1A: r.writesDvdPlusRw = true; break;
                case 0x1B: r.writesDvdPlusR = true; break;
                case 0x2B: r.writesDvdPlusRDl = true; break;
                default: break;
                }
            }
        return r;
    }

    bool discInfo(KitDiscInfo& info) override {
        if (!drive()) return false;
        const auto status = burn_disc_get_status(drive());
        // An empty tray or a drive that is not ready gives false and leaves info untouched;
        // isDiscBlank relies on this to tell "no disc" from "not blank".
        if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY) return false;
        int profile = 0;
        char name[80];
        burn_disc_get_profile(drive(), &profile, name);
        info.type = discTypeOfProfile(profile);
        info.erasable = burn_disc_erasable(drive()) != 0;
        info.blank = status == BURN_DISC_BLANK;
        return true;
    }

    bool isDiscBlank(bool& blank) override {
        KitDiscInfo info;
        if (!discInfo(info)) return false;
        blank = info.blank;
        return true;
    }

    bool freeSpace(bool audio, int64_t& bytes) override {
        if (!drive()) return false;
        const off_t data = burn_disc_available_space(drive(), nullptr);
        // An audio sector carries 2352 bytes where a data sector carries 2048, so the space is
        // converted through whole sectors: 737,280,000 data bytes are 360,000 sectors, or
        // 846,720,000 audio bytes.
        bytes = audio ? static_cast<int64_t>(data) / 2048 * 2352 : static_cast<int64_t>(data);
        return true;
    }

    bool usedSpace(int64_t& bytes) override {
        if (!drive()) return false;
        int start = 0, end = 0;
        bytes = 0;
        // The recorded part of an appendable or full disc, from its last session.
        if (burn_disc_get_status(drive()) != BURN_DISC_BLANK && burn_disc_get_msc1(drive(), &start) > 0)
            bytes = static_cast<int64_t>(start) * 2048;
        (void)end;
        return true;
    }

    bool setWriteSpeed(uint32_t kbps) override {
        if (!drive()) return false;
        // 0xFFFF asks for the highest speed, which libburn expects as 0; getSpeeds reads the
        // stored 0 the same way.
        requestedSpeed_ = (kbps == 0xFFFF) ? 0 : kbps;
        burn_drive_set_speed(drive(), 0, static_cast<int>(requestedSpeed_));
        return true;
    }

    bool getSpeeds(uint32_t& currentWrite, uint32_t& maxWrite) override {
        if (!drive()) return false;
        maxWrite = static_cast<uint32_t>(std::max(0, burn_drive_get_write_speed(drive())));
        // Reports the request, capped at what the drive offers: 10000 asked of a drive with a
        // maximum of 8000 gives 8000.
        currentWrite = requestedSpeed_ == 0 ? maxWrite : std::min(requestedSpeed_, maxWrite);
        return true;
    }

    KitWriteModes probeWriteModes() override {
        KitWriteModes m;
        if (!infos_) return m;
        const bool sao = (infos_[0].sao_block_types & BURN_BLOCK_SAO) != 0;
        m.trackAtOnce = infos_[0].tao_block_types != 0;
        m.sessionAtOnce = m.discAtOncePq = m.discAtOnceRaw = sao;  // libburn writes CD-Text in session-at-once
        return m;
    }

    // The erase runs in the background, so the result is read from the disc status once the drive
    // is idle. A cancel flag left from an earlier operation also makes this return false.
    bool blank(bool quick) override {
        if (!drive()) return false;
        burn_disc_erase(drive(), quick ? 1 : 0);
        waitIdle({});
        return !cancelled_ && burn_disc_get_status(drive()) == BURN_DISC_BLANK;
    }

    bool writeAudioDiscAtOnce(const AudioCdDiscInfo& disc, const std::vector<uint8_t>& packs,
                              const KitProgress& progress) override {
        return writeAudio(disc.tracks, packs, BURN_WRITE_SAO, progress);
    }

    // Nothing is written or opened yet, so a missing or unsuitable file shows up only as a failure
    // of closeSession.
    bool writeAudioTrack(const AudioCdTrackInfo& track, const KitProgress&) override {
        // libburn closes the disc with its last track: the tracks are
        // collected and written track-at-once when the session closes.
        pendingTracks_.push_back(track);
        return true;
    }

    bool closeSession() override {
        // The list is emptied before writing, so tracks of a failed session are not carried into
        // the next one. With no tracks collected the result is false.
        const auto tracks = std::move(pendingTracks_);
        pendingTracks_.clear();
        return !tracks.empty() && writeAudio(tracks, {}, BURN_WRITE_TAO, {});
    }

    bool writeDataDisc(const CUdfFileList& files, const KitProgress& progress) override {
        if (!drive()) return false;
        // The UDF bridge where its writer is installed and takes the files; ISO 9660 alone otherwise.
        auto udf = UdfImageStream::open(files);
        std::unique_ptr<IsoBurnSource> iso;
        burn_source* source = nullptr;
        if (udf) {
            // libburn closes the descriptor it is given with its source: a copy of ours.
            const int copy = ::fcntl(udf->fd(), F_DUPFD_CLOEXEC, 0);
            // The size is passed along because libburn needs to know the track's length before
            // writing.
            source = copy < 0 ? nullptr : burn_fd_source_new(copy, -1, udf->bytes());
            if (source == nullptr && copy >= 0) ::close(copy);
        } else {
            iso = IsoBurnSource::make(files);
            if (!iso) return false;
            // This source stays owned by iso, which must outlive the burn; the track takes a
            // reference of its own.
            source = static_cast<burn_source*>(iso->source());
        }
        if (source == nullptr) return false;
        burn_disc* d = burn_disc_create();
        burn_session* s = burn_session_create();
        burn_disc_add_session(d, s, BURN_POS_END);
        burn_track* t = burn_track_create();
        burn_track_define_data(t, 0, 0, 0, BURN_MODE1);
        bool ok = burn_track_set_source(t, source) == BURN_SOURCE_OK;
        burn_session_add_track(s, t, BURN_POS_END);
        // BURN_WRITE_NONE makes run() let libburn choose the write type that suits the disc.
        ok = ok && run(d, BURN_WRITE_NONE, {}, progress);
        burn_track_free(t);
        burn_session_free(s);
        burn_disc_free(d);
        if (udf) {
            // Only the descriptor source was created here, so only it is released here; the ISO
            // source is left to the destructor of iso.
            burn_source_free(source);
            // finish() stands first so that it is called even when the burn has failed.
            ok = udf->finish() && ok;
        }
        return ok;
    }

    void cancel() override {
        // The flag is set before libburn is asked to stop, so whoever waits for the drive finds it
        // set once the drive turns idle. It stays set until clearCancel, and until then each
        // further write or erase reports failure.
        cancelled_ = true;
        if (drive()) burn_drive_cancel(drive());
    }

    void clearCancel() override { cancelled_ = false; }

    void eject() override {
        release(true);
        // The drive stays ours for the next disc.
        char adr[BURN_DRIVE_ADR_LEN];
        std::snprintf(adr, sizeof adr, "%s", path_.c_str());
        burn_drive_info* infos = nullptr;
        // The last argument keeps the tray from being pulled in again. If the grab fails, infos_
        // stays null and later operations return false.
        if (burn_drive_scan_and_grab(&infos, adr, 0) == 1) infos_ = infos;
    }

private:
    burn_drive* drive() const { return infos_ ? infos_[0].drive : nullptr; }

    // The drive pointer lives in the info array, so the drive is released before the array is
    // freed. Clearing infos_ turns a second call, such as the destructor's, into a no-op.
    void release(bool ejectTray) {
        if (!infos_) return;
        burn_drive_release(infos_[0].drive, ejectTray ? 1 : 0);
        burn_drive_info_free(infos_);
        infos_ = nullptr;
    }

    // Blocks until the drive is idle, asking every 100 ms; a cancel ends the wait only once
    // libburn has stopped. Progress is passed on while writing, and only once the number of
    // sectors is known. The caller must have a grabbed drive.
    void waitIdle(const KitProgress& progress) {
        burn_progress p{};
        for (;;) {
            const auto state = burn_drive_get_status(drive(), &p);
            if (state == BURN_DRIVE_IDLE) break;
            if (progress && state == BURN_DRIVE_WRITING && p.sectors > 0)
                progress(kKitProgressWrite, static_cast<int64_t>(p.sectors) * 2048, static_cast<int64_t>(p.sector) * 2048);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Burns a prepared disc and waits for the end. Each step depends on ok, so nothing is sent to
    // the drive when no write type fits or the CD-Text is refused.
    bool run(burn_disc* disc, burn_write_types type, const std::vector<uint8_t>& packs, const KitProgress& progress) {
        burn_write_opts* o = burn_write_opts_new(drive());
        burn_write_opts_set_perform_opc(o, 0);
        burn_write_opts_set_underrun_proof(o, 1);
        bool ok = true;
        if (type == BURN_WRITE_NONE) {
            char reasons[BURN_REASONS_LEN];
            // libburn weighs the disc in the drive against the tracks to be written;
            // BURN_WRITE_NONE as an answer means that no type fits.
            ok = burn_write_opts_auto_write_type(o, disc, reasons, 0) != BURN_WRITE_NONE;
        } else {
            burn_write_opts_set_write_type(o, type, type == BURN_WRITE_SAO ? BURN_BLOCK_SAO : BURN_BLOCK_RAW0);
        }
        std::vector<uint8_t> text = packs;
        // A CD-Text pack is 18 bytes, so 54 bytes are passed as 3 packs. The copy is there because
        // libburn takes a pointer to writable data.
        if (ok && !text.empty()) ok = burn_write_opts_set_leadin_text(o, text.data(), static_cast<int>(text.size() / 18), 0) > 0;
        if (ok) {
            burn_disc_write(o, disc);
            waitIdle(progress);
            // An idle drive says nothing about success, so libburn's own verdict is asked for, and
            // a cancelled burn counts as failed in any case.
            ok = !cancelled_ && burn_drive_wrote_well(drive()) == 1;
        }
        burn_write_opts_free(o);
        return ok;
    }

    // Opens all WAV files and builds the tracks before the burn starts, so one unusable file fails
    // the whole session while the disc is still untouched.
    bool writeAudio(const std::vector<AudioCdTrackInfo>& tracks, const std::vector<uint8_t>& packs,
                    burn_write_types type, const KitProgress& progress) {
        if (!drive() || tracks.empty()) return false;
        burn_disc* d = burn_disc_create();
        burn_session* s = burn_session_create();
        burn_disc_add_session(d, s, BURN_POS_END);
        std::vector<burn_track*> made;
        bool ok = true;
        for (size_t i = 0; i < tracks.size() && ok; ++i) {
            int64_t offset = 0, bytes = 0;
            const int fd = findCdWavData(tracks[i].path, offset, bytes) ? ::open(tracks[i].path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            // The source reads from the descriptor's current position, so it is moved past the WAV
            // header to the samples; the byte count given later keeps chunks behind them off the
            // disc.
            if (fd < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != offset) {
                if (fd >= 0) ::close(fd);
                ok = false;
                break;
            }
            burn_track* t = burn_track_create();
            // The fourth argument asks libburn to fill the last sector with zeros when the samples
            // do not end on a sector boundary.
            burn_track_define_data(t, 0, 0, 1, BURN_AUDIO);
            burn_track_set_byte_swap(t, 1);  // WAV samples are little-endian
            // The pregap of the first track is left to libburn; later ones are changed only when
            // the track asks for it.
            if (i > 0 && tracks[i].pregapSectors > 0) burn_track_set_pregap_size(t, tracks[i].pregapSectors, 0);
            burn_source* src = burn_fd_source_new(fd, -1, static_cast<off_t>(bytes));  // the source closes the file
            ok = src && burn_track_set_source(t, src) == BURN_SOURCE_OK;
            // The track holds its own reference, so ours is dropped at once. If no source was
            // made, nothing else would close the file.
            if (src) burn_source_free(src);
            else ::close(fd);
            burn_session_add_track(s, t, BURN_POS_END);
            // Kept even when setting the source failed, so that the cleanup below frees this track
            // as well.
            made.push_back(t);
        }
        ok = ok && run(d, type, packs, progress);
        for (auto* t : made) burn_track_free(t);
        burn_session_free(s);
        burn_disc_free(d);
        return ok;
    }

    std::string path_;
    burn_drive_info* infos_ = nullptr;
    // The speed last asked for; 0 stands for the drive's maximum.
    uint32_t requestedSpeed_ = 0;
    // Atomic because a cancel has to arrive from another thread while waitIdle blocks the writing
    // one.
    std::atomic<bool> cancelled_{false};
    std::vector<AudioCdTrackInfo> pendingTracks_;
};

}  // namespace

std::vector<std::string> libburnDrivePaths() {
    if (!initialiseBurn()) return {};
    std::lock_guard lock(scanLock);
    // While a drive is open the previous list is returned, which may be empty or out of date.
    if (openDrives.load() > 0) return lastScan;
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    int done = 0;
    // The scan returns 0 while it is still running, so it is asked up to 100 times, 10 ms apart,
    // about one second in all.
    for (int tries = 0; tries < 100 && !(done = burn_drive_scan(&infos, &count)); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lastScan.clear();
    // A scan that fails or does not finish in time leaves the list empty, not with its former
    // entries.
    if (done <= 0) return lastScan;
    for (unsigned int i = 0; i < count; ++i) {
        char adr[BURN_DRIVE_ADR_LEN];
        if (burn_drive_d_get_adr(infos[i].drive, adr) > 0) lastScan.emplace_back(adr);
    }
    burn_drive_info_free(infos);
    return lastScan;
}

std::unique_ptr<DiscDriveKit> openLibburnDrive(const std::string& devicePath) {
    // Only real devices: libburn's "stdio:" pseudo-drives would write any file.
    if (devicePath.empty() || devicePath.rfind("stdio:", 0) == 0 || !initialiseBurn()) return nullptr;
    char adr[BURN_DRIVE_ADR_LEN];
    std::snprintf(adr, sizeof adr, "%s", devicePath.c_str());
    burn_drive_info* infos = nullptr;
    // Held until the new object has counted itself in openDrives, so that no listing scans in
    // between.
    std::lock_guard lock(scanLock);
    // The last argument has the drive load its disc, closing the tray if it can.
    if (burn_drive_scan_and_grab(&infos, adr, 1) != 1 || !infos) return nullptr;
    return std::make_unique<LibburnDrive>(devicePath, infos);
}

}  // namespace Lumivex
