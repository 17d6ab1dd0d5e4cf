// control_panel_test_host DRIVER: an ASIO host in a process of its own for the
// panel's tests. It loads the multi-channel driver's shared object as any
// host does (the driver reaches the device machine through its daemon),
// prepares two output buffers and then answers the driver's reset requests,
// telling which kind each was. Every line goes to standard output:
//   "ready preferred=N rate=R"
//   "reset kept-buffers preferred=N rate=R" (the request allowed a start)
//   "reset new-buffers preferred=N rate=R" (the request demanded new buffers)
//   "failed STEP" (and exit 1)
// It ends when standard input closes.
#include <asio/ex/ExAsioDriver.h>

#include <platform/asio/Asio.h>
#include <platform/com/InprocServer.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace platform::asio;

int gResetPipe[2] = {-1, -1};

void bufferSwitch(int32_t, ASIOBool) {}
ASIOTime* bufferSwitchTimeInfo(ASIOTime* time, int32_t, ASIOBool) { return time; }
void sampleRateDidChange(ASIOSampleRate) {}

// Called on one of the driver's threads: the main loop answers it.
int32_t asioMessage(int32_t selector, int32_t value, void*, double*) {
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioResetRequest || value == kAsioEngineVersion;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest: {
        const char one = 1;
        return ::write(gResetPipe[1], &one, 1) == 1 ? 1 : 0;
    }
    default:
        return 0;
    }
}

ASIOCallbacks gCallbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};

struct Host {
    std::string path;
    platform::com::ComObject<IASIO> driver;
    ASIOBufferInfo infos[2] = {{ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    int32_t preferred = 0;
    double rate = 0;

    // Loads and initialises the driver and makes buffers of its preferred
    // size at its rate; the failed step, or null.
    const char* open() {
        if (platform::com::createInstanceFromServer(path.c_str(), varn_asio::ex::CLSID_ExAsioDriver,
                                                    varn_asio::ex::CLSID_ExAsioDriver, driver) != platform::com::S_OK)
            return "load";
        if (driver->init(nullptr) == ASIOFalse) return "init";
        int32_t minSize = 0, maxSize = 0, granularity = 0;
        if (driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity) != ASE_OK ||
            driver->getSampleRate(&rate) != ASE_OK ||
            driver->createBuffers(infos, 2, preferred, &gCallbacks) != ASE_OK)
            return "createBuffers";
        return nullptr;
    }
    void report(const char* what) {
        std::printf("%s preferred=%d rate=%.0f\n", what, preferred, rate);
        std::fflush(stdout);
    }
    // What a reset request asks for shows in the next start: the driver
    // refuses it when the request demands new buffers (a rate change) and
    // allows it when the buffers may stay (a buffer size change). Either way
    // the host then closes the driver and opens it again, as the ASIO
    // convention has hosts answer a reset; requests that come meanwhile (its
    // own trial start asks again while the old size is in use) are answered
    // by the same reopening.
    const char* answerReset() {
        driver->stop();
        const bool kept = driver->start() == ASE_OK;
        if (kept) driver->stop();
        driver->disposeBuffers();
        driver.reset();
        char pending[16];
        while (::read(gResetPipe[0], pending, sizeof pending) > 0) {
        }
        if (const char* failed = open()) return failed;
        report(kept ? "reset kept-buffers" : "reset new-buffers");
        return nullptr;
    }
};

int fail(const char* step) {
    std::printf("failed %s\n", step);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || ::pipe2(gResetPipe, O_NONBLOCK) != 0) return fail("arguments");
    Host host;
    host.path = argv[1];
    if (const char* failed = host.open()) return fail(failed);
    host.report("ready");

    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {gResetPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            char one;
            if (::read(gResetPipe[0], &one, 1) == 1)
                if (const char* failed = host.answerReset()) return fail(failed);
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (::read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    host.driver->disposeBuffers();
    return 0;
}
