/*
 * Lists the CD drives through libcdio and first swaps the library's log handler, because the
 * default one ends the process on an error-level message. The replacement prints warnings and
 * worse to stderr as one bounded line.
 */
#include <player/audiofile/formats/CdioLog.h>

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace Lumivex {

namespace {

constexpr size_t kMostLogChars = 200;

void logWithoutEnding(cdio_log_level_t level, const char message[]) {
    if (level < CDIO_LOG_WARN || message == nullptr) return;
    std::string text(message);
    if (text.size() > kMostLogChars) text = text.substr(0, kMostLogChars) + "...";
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    std::fprintf(stderr, "libcdio: %s\n", text.c_str());
}

}  // namespace

void keepCdioFromEndingTheProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        cdio_loglevel_default = CDIO_LOG_ERROR;
        cdio_log_set_handler(logWithoutEnding);
    });
}

std::vector<std::string> cdioDriveDevices() {
    keepCdioFromEndingTheProcess();
    // Function-local, so it holds back concurrent callers until the running search ends.
    static std::mutex searching;
    std::lock_guard hold(searching);
    std::vector<std::string> devices;
    if (char** found = cdio_get_devices(DRIVER_DEVICE)) {
        // The list ends with a null pointer; the names are copied out before the list is freed.
        for (char** device = found; *device != nullptr; ++device) devices.emplace_back(*device);
        cdio_free_device_list(found);
    }
    return devices;
}

}  // namespace Lumivex
