#define SDM_CORE_NAME ModulateCoreAvx2
#define SDM_CORE_PAIR_NAME ModulateCorePairAvx2
#include "SdmCoreBody.inc"
