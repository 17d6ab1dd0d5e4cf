#define SDM_CORE_NAME ModulateCoreBaseline
#include "SdmCoreBody.inc"
