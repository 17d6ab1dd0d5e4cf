// VarnExAudioDeviceAsio_Service: keeps a pair of processing adapters open for
// every multi-channel device of the machine, in the foreground.
#include <service/ServiceModule.h>

int main(int argc, char** argv) { return varn_service::serviceMain(argc, argv); }
