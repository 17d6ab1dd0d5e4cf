/* Drives libmastrix.so from C the way the device service does: a 1 kHz sine
 * at 44.1 kHz goes to DSD64 in mode 0 and back to 44.1 kHz PCM in mode 1.
 * Exits 0 when the tone comes back at the expected gain. */
#include <mastrix/lib/mastrix.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FRAMES 4096u
#define DSD_WORDS (FRAMES * 2u) /* 88200 words per second per channel */
#define BLOCKS 12

static int check(uint32_t result, const char* what) {
    if (result != MASTRIX_OK) {
        fprintf(stderr, "%s failed: %u\n", what, result);
        return 0;
    }
    return 1;
}

static int open_mode(MASTRIX_HANDLE* h, uint32_t mode, uint32_t outFrames) {
    const MASTRIX_FORMAT host = {32, 2, 44100, MASTRIX_SAMPLE_INT32};
    const MASTRIX_FORMAT device = {32, 2, 88200, MASTRIX_SAMPLE_DSD};
    uint32_t frames = 0;
    return check(MASTRIX_Init(h, mode), "Init") && check(MASTRIX_SetHostFormat(*h, &host), "SetHostFormat") &&
           check(MASTRIX_SetDeviceFormat(*h, &device), "SetDeviceFormat") &&
           check(MASTRIX_GetInputBufferFrameCount(*h, &frames), "GetInputBufferFrameCount") &&
           frames == FRAMES &&
           check(MASTRIX_SetOutputBufferFrameCount(*h, outFrames), "SetOutputBufferFrameCount") &&
           check(MASTRIX_Setup(*h), "Setup");
}

/* Amplitude of the 1 kHz component over whole periods of x. */
static double tone(const double* x, size_t n) {
    double s = 0, c = 0;
    const size_t period = 441; /* 10 periods of 1 kHz at 44.1 kHz */
    n = n / period * period;
    for (size_t j = 0; j < n; ++j) {
        const double ph = 2.0 * M_PI * 1000.0 * (double)j / 44100.0;
        s += x[j] * sin(ph);
        c += x[j] * cos(ph);
    }
    return 2.0 * sqrt(s * s + c * c) / (double)n;
}

static int run(uint32_t bypass, double amplitude, double low, double high) {
    MASTRIX_HANDLE play = NULL, record = NULL;
    int ok = open_mode(&play, 0, DSD_WORDS) && open_mode(&record, 1, FRAMES / 2);
    if (ok) {
        MASTRIX_PARAMETER p;
        memset(&p, 0, sizeof p);
        p.id = MASTRIX_PARAM_BYPASS;
        memcpy(p.value, &bypass, sizeof bypass);
        ok = check(MASTRIX_SetParameter(play, &p, sizeof p), "SetParameter(bypass)");
    }
    uint32_t* pcm = calloc(FRAMES * 2u, sizeof *pcm);
    uint32_t* dsd = calloc(DSD_WORDS * 2u, sizeof *dsd);
    uint32_t* back = calloc(FRAMES * 2u, sizeof *back);
    double* left = calloc((size_t)FRAMES * BLOCKS, sizeof *left);
    size_t kept = 0;
    for (uint32_t b = 0; ok && b < BLOCKS; ++b) {
        for (uint32_t j = 0; j < FRAMES; ++j) {
            const double v = amplitude * sin(2.0 * M_PI * 1000.0 * (double)(b * FRAMES + j) / 44100.0);
            const int32_t s = (int32_t)lrint(v * 2147483647.0);
            pcm[2 * j] = pcm[2 * j + 1] = (uint32_t)s;
        }
        /* The recording side takes its own 4096 input words per call. */
        ok = MASTRIX_Process(play, dsd, DSD_WORDS, pcm, FRAMES) == DSD_WORDS &&
             MASTRIX_Process(record, back, FRAMES / 2, dsd, DSD_WORDS / 2) == FRAMES / 2 &&
             MASTRIX_Process(record, back + FRAMES, FRAMES / 2, dsd + DSD_WORDS, DSD_WORDS / 2) == FRAMES / 2;
        if (b >= 2) /* past both sides' filter lags */
            for (uint32_t j = 0; j < FRAMES; ++j) left[kept++] = (double)(int32_t)back[2 * j] / 2147483648.0;
    }
    if (ok) {
        const double gain = tone(left, kept) / amplitude;
        printf("bypass %u: 1 kHz comes back at %.4f (%.2f dB)\n", bypass, gain, 20.0 * log10(gain));
        ok = gain >= low && gain <= high;
    }
    free(pcm);
    free(dsd);
    free(back);
    free(left);
    MASTRIX_Exit(play);
    MASTRIX_Exit(record);
    return ok;
}

int main(void) {
    /* Bypass: halved before the modulator, +6 dB in the first decimator. */
    const int bypassed = run(1, 0.5, 0.98, 1.015);
    /* Processing with preset 0 (its reverb file absent, so dry): near unity at 1 kHz. */
    const int processed = run(0, 0.5, 0.8, 1.2);
    if (MASTRIX_Process(NULL, NULL, 7, NULL, 7) != 0) return 1;
    return bypassed && processed ? 0 : 1;
}
