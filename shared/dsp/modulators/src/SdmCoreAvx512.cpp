// Builds the same loop body under AVX-512 names, distinct so the builds link together.
#define SDM_CORE_NAME ModulateCoreAvx512
#define SDM_CORE_PAIR_NAME ModulateCorePairAvx512
#define SDM_CORE_RAMP_NAME ModulateRampsAvx512
#include "SdmCoreBody.inc"
