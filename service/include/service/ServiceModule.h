#pragma once
// The service module of VarnExAudioDeviceAsio_Service as a foreground
// daemon: the registration switches, one daemon per user, the device
// monitor started before the daemon reports itself running, and SIGTERM or
// SIGINT as the stop control. Its event texts ("Service started", "Service
// stopped", ...) go to syslog, else to standard error.
#include <string>
#include <vector>

namespace varn_service {

inline constexpr char kServiceName[] = "VarnExAudioDeviceAsio_Service";
inline constexpr char kAppId[] = "{F89D13AD-F125-49b0-9B67-AE0265976725}";

// One event text, as the module writes it.
void reportEvent(const std::string& text);

// The registration switch named by the first "-" or "/" token (compared
// without regard to case), or an empty string when there is none.
std::string registrationSwitch(const std::vector<std::string>& args);

// The program's exit statuses. Each is a small number, so that a shell tells
// it apart from a death by signal (128 + the signal's number); the Win32
// error behind a failure is in its message.
enum ExitStatus : int {
    kExitOk = 0,                  // stopped in order (a stop during the start-up too), or registered
    kExitCannotStart = 1,         // the instance, the stop event or the device monitor could not be made
    kExitNoDeviceMachine = 2,     // no device daemon (lumivex-devsimd) to connect to
    kExitAlreadyRunning = 3,      // a daemon of this user runs already
    kExitCannotStopRunning = 4,   // a switch: the running daemon could not be stopped
    kExitRegistrationFailed = 5,  // a switch: the keys could not be written
};

// Runs a switch: stops a running daemon and writes (or removes) the AppID
// keys in the registry. The program's exit status.
int runRegistration(const std::string& which);

// The whole program: a switch, or the daemon until SIGTERM or SIGINT, which
// it takes from its first instruction on. Its exit status.
int serviceMain(int argc, char** argv);

}  // namespace varn_service
