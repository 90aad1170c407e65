/* The contract between Tarvex and its plug-ins: plain C, fixed-width fields.
 * Pointers and handles are pointer-sized, so the in-memory records are larger
 * on a 64-bit build than their 32-bit offsets suggest. */
#ifndef TARVEX_PLUGIN_CONTRACT_H
#define TARVEX_PLUGIN_CONTRACT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLUGIN_START = 0,
    PLUGIN_STOP = 1,
    PLUGIN_RESET = 2,
    PLUGIN_DRAW = 4,
    PLUGIN_GET_SETTINGS = 100
};

/* Parameters of PLUGIN_RESET. */
#define PLUGIN_RESET_CHANGED 0u
#define PLUGIN_RESET_DROPPED 1u
#define PLUGIN_RESET_ENDED 0xFFFFFFFFu

typedef struct ChannelScale {
    double voltsPerStep; /* input divider x millivolts per step x 0.001 */
    int32_t zeroOffset;  /* steps added to a sample */
    int32_t reserved;
} ChannelScale;

typedef struct PluginDataBlock {
    void* inputRing;          /* decoded frames, channelCount interleaved samples */
    int32_t inputFrames;      /* input ring length in frames */
    int32_t readPos;          /* first frame not consumed; the plug-in advances it */
    int32_t writePos;         /* frame the host writes next */
    void* output;             /* display buffer, same frame layout */
    int32_t outputFrames;
    int32_t plotWidth;        /* pixels */
    int32_t pixelsPerDivision;
    int32_t frameRate;        /* frames per second after decimation */
    int32_t channelCount;
    int32_t frameBytes;
    const ChannelScale* channelScale; /* 8 entries */
    int32_t averaging;
    int32_t syncChannel;      /* 0..7, 8 = off */
    int32_t syncLevel;
    int32_t syncEdge;         /* -1 falling, +1 rising */
    int32_t syncDelay;
} PluginDataBlock;

typedef int32_t (*PluginProcFn)(uint32_t code, uint32_t param, void* data);
typedef int32_t (*PluginDataProcFn)(int32_t reserved, PluginDataBlock* block);

#ifdef __cplusplus
}
#endif

#endif
