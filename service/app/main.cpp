// VarnExAudioDeviceAsio_Service: keeps a pair of processing adapters open for
// every multi-channel device of the machine, in the foreground.
#include <service/ServiceModule.h>

#include <platform/threads/StopSignals.h>

// The stop signals wait from the first code of the program (from the first
// instruction of its launcher, VarnExAudioDeviceAsio_Service beside it) for
// the service's stop control.
PLATFORM_HOLD_STOP_SIGNALS_BEFORE_LIBRARIES();

int main(int argc, char** argv) { return varn_service::serviceMain(argc, argv); }
