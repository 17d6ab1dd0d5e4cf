// Builds the shared sample loop for AVX2; the body needs these names before its include.
#define SDM_CORE_NAME ModulateCoreAvx2
#define SDM_CORE_PAIR_NAME ModulateCorePairAvx2
#define SDM_CORE_RAMP_NAME ModulateRampsAvx2
#include "SdmCoreBody.inc"
