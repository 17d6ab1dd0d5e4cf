#define SDM_CORE_NAME ModulateCoreAvx512
#include "SdmCoreBody.inc"
