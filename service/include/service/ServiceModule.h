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

// Runs a switch: stops a running daemon and writes (or removes) the AppID
// keys in the registry. The program's exit code (0 on success).
int runRegistration(const std::string& which);

// Runs the daemon until SIGTERM or SIGINT: the exit code (0 after a clean
// stop, else the Win32 error that stopped the start).
int runDaemon();

// The whole program.
int serviceMain(int argc, char** argv);

}  // namespace varn_service
