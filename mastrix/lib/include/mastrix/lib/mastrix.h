/* The remastering library's C interface: 18 functions over an opaque handle.
 * Mode 0 turns host PCM into DSD through one remastering chain per channel
 * pair; mode 1 turns device DSD into host PCM. Results are MASTRIX_OK and the
 * MASTRIX_E_ codes; the records are fixed wire layouts. */
#ifndef MASTRIX_LIB_MASTRIX_H
#define MASTRIX_LIB_MASTRIX_H

#include <mastrix/dsp/MastrixRecords.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MASTRIX_API __attribute__((visibility("default")))
#else
#define MASTRIX_API
#endif

typedef struct MastrixContext* MASTRIX_HANDLE;

/* The modes of MASTRIX_Init. */
enum {
    MASTRIX_MODE_REMASTER = 0,   /* host PCM in, DSD out (playback) */
    MASTRIX_MODE_DSD_TO_PCM = 1, /* device DSD in, host PCM out (recording) */
};

MASTRIX_API uint32_t MASTRIX_Init(MASTRIX_HANDLE* handle, uint32_t mode);
MASTRIX_API void MASTRIX_Exit(MASTRIX_HANDLE handle);
MASTRIX_API uint32_t MASTRIX_GetPreferencesSize(MASTRIX_HANDLE handle, uint32_t* size);
MASTRIX_API uint32_t MASTRIX_GetPreferences(MASTRIX_HANDLE handle, MASTRIX_PREFERENCES* prefs, uint32_t size);
MASTRIX_API uint32_t MASTRIX_SetPreferences(MASTRIX_HANDLE handle, const MASTRIX_PREFERENCES* prefs, uint32_t size);
MASTRIX_API uint32_t MASTRIX_GetParameterSize(MASTRIX_HANDLE handle, uint32_t* size);
MASTRIX_API uint32_t MASTRIX_GetParameter(MASTRIX_HANDLE handle, MASTRIX_PARAMETER* parameter, uint32_t size);
MASTRIX_API uint32_t MASTRIX_SetParameter(MASTRIX_HANDLE handle, const MASTRIX_PARAMETER* parameter, uint32_t size);
MASTRIX_API uint32_t MASTRIX_SetParameters(MASTRIX_HANDLE handle, const void* parameters, uint32_t size);
MASTRIX_API uint32_t MASTRIX_GetCommonDeviceFormat(MASTRIX_HANDLE handle, MASTRIX_FORMAT* device,
                                                   const MASTRIX_FORMAT* host);
MASTRIX_API uint32_t MASTRIX_SetHostFormat(MASTRIX_HANDLE handle, const MASTRIX_FORMAT* format);
MASTRIX_API uint32_t MASTRIX_SetDeviceFormat(MASTRIX_HANDLE handle, const MASTRIX_FORMAT* format);
MASTRIX_API uint32_t MASTRIX_GetInputBufferFrameCount(MASTRIX_HANDLE handle, uint32_t* frames);
MASTRIX_API uint32_t MASTRIX_SetOutputBufferFrameCount(MASTRIX_HANDLE handle, uint32_t frames);
MASTRIX_API uint32_t MASTRIX_Setup(MASTRIX_HANDLE handle);
MASTRIX_API uint32_t MASTRIX_Reset(MASTRIX_HANDLE handle);
MASTRIX_API uint32_t MASTRIX_Cleanup(MASTRIX_HANDLE handle);
/* Interleaved 32-bit words of the device's channel count in and out; returns
 * outFrames (0 for a null handle). */
MASTRIX_API uint32_t MASTRIX_Process(MASTRIX_HANDLE handle, uint32_t* out, uint32_t outFrames, const uint32_t* in,
                                     uint32_t inFrames);

#ifdef __cplusplus
}
#endif
#endif
