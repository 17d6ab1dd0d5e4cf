// Builds the loop for SSE2, whose results the tests hold the wider builds to.
#define SDM_CORE_NAME ModulateCoreBaseline
#define SDM_CORE_PAIR_NAME ModulateCorePairBaseline
#define SDM_CORE_RAMP_NAME ModulateRampsBaseline
#include "SdmCoreBody.inc"
