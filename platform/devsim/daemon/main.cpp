// lumivex-devsimd: serves one simulated machine to this user's processes.
//   lumivex-devsimd [--devices FILE] [--input-signal] [--stepped] [--clock-percent N] [--ready-fd N]
//                   [--exit-with-parent]
// Without a device file the machine has one 8-channel device, in a group the
// multi-channel driver takes (it groups only information words of 2 and
// above). With --input-signal every device's inputs carry the known signal
// (InputSignal.h) instead of what its outputs play. The daemon runs until it is sent "quit" or a termination signal.
#include <platform/devsim/Daemon.h>
#include <platform/threads/StopSignals.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

// The stop signals wait from the first code of the daemon (from the first
// instruction of its launcher, when started through it) for the watch below.
PLATFORM_HOLD_STOP_SIGNALS_BEFORE_LIBRARIES();

int main(int argc, char** argv) {
    using namespace platform::devsim;
    // SIGTERM and SIGINT are taken by a thread of their own, made before the
    // machine starts any: no signal can land in a thread that is waiting in
    // the machine's clock and be held there. Should the daemon not have
    // ended 4.5 s after the signal, the watch ends it. The daemon being
    // served is reached under a lock, so the watch never tells one that is
    // being taken down.
    std::mutex servingLock;
    Daemon* serving = nullptr;
    const platform::StopSignalWatch stopSignals(std::chrono::milliseconds(4500), 1, {}, [&] {
        std::lock_guard guard(servingLock);
        if (serving != nullptr) serving->stop();
    });
    const auto serve = [&](Daemon* daemon) {
        std::lock_guard guard(servingLock);
        serving = daemon;
    };
    std::string devices;
    bool stepped = false;
    bool inputSignal = false;
    unsigned long clockPercent = 100;
    int readyFd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--devices" && i + 1 < argc)
            devices = argv[++i];
        else if (a == "--input-signal")
            inputSignal = true;
        else if (a == "--stepped")
            stepped = true;
        else if (a == "--clock-percent" && i + 1 < argc)
            clockPercent = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--ready-fd" && i + 1 < argc)
            readyFd = std::atoi(argv[++i]);
        else if (a == "--exit-with-parent") {
            // A test that starts the daemon and then dies never leaves it behind.
            const pid_t parent = ::getppid();
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) return 0;
        }
        else {
            std::fprintf(stderr, "usage: lumivex-devsimd [--devices FILE] [--input-signal] [--stepped] [--clock-percent N] [--ready-fd N]\n"
                                 "                       [--exit-with-parent]\n");
            return 2;
        }
    }
    auto machine = std::make_shared<Machine>(stepped ? Clocking::Stepped : Clocking::RealTime);
    machine->setClockPercent(static_cast<uint32_t>(clockPercent));
    // The devices' driver keeps the service's preference records (the chosen
    // preset among them) in the user's settings, so that they outlive the
    // daemon.
    machine->keepPreferencesWith(settingsPreferenceKeeper());
    std::string message;
    if (!devices.empty()) {
        if (!machine->loadDevices(devices, message)) {
            std::fprintf(stderr, "lumivex-devsimd: %s\n", message.c_str());
            return 1;
        }
    } else {
        auto device = multiChannelDevice(u"USB\\VID_0E1B&PID_0318&MI_00\\0001", u"Multi-channel 8", 8);
        device.infoWord = 2;
        machine->addDevice(device);
    }
    if (inputSignal)
        for (const auto& id : machine->deviceIds()) machine->setInputSignal(id, true);
    std::string why;
    const std::string socketPath = daemonSocketPath(&why);
    if (socketPath.empty()) {
        // The folder's own check always says why; a path too long for a
        // socket is told by the listen below.
        std::fprintf(stderr, "lumivex-devsimd: the runtime folder is refused, so there is no place for the socket: %s\n",
                     why.c_str());
        return 1;
    }
    Daemon daemon(machine);
    if (!daemon.listen(socketPath, message)) {
        std::fprintf(stderr, "lumivex-devsimd: %s\n", message.c_str());
        return 1;
    }
    serve(&daemon);
    // A stop that came before the daemon could be told of it ends it here.
    if (!stopSignals.requested()) daemon.run(readyFd);
    serve(nullptr);
    return 0;
}
