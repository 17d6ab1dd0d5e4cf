#define SDM_CORE_NAME ModulateCoreBaseline
#define SDM_CORE_PAIR_NAME ModulateCorePairBaseline
#include "SdmCoreBody.inc"
