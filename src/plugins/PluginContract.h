/* The contract between Tarvex (the host) and its plug-ins: plain C with
 * fixed-width fields, the only thing the two sides share.
 *
 * A plug-in is a shared library in a folder of its own under "Plugins" beside
 * the program (the first *.so of the folder in sorted order counts). It exports
 *   int32_t PluginProc(uint32_t code, uint32_t param, void* data);
 *   const PluginString PluginStrings[];   (optional, ended by a null text)
 *   const char* PluginReport(void);       (optional)
 * with C linkage and default visibility.
 *
 * Pointers and handles are pointer-sized, so the in-memory records are larger
 * on a 64-bit build than their 32-bit offsets would be; PluginStartInfo
 * carries its real size and the contract version, and a plug-in refuses a
 * start whose size or version it does not know. Windows are QWidget*, and
 * PLUGIN_DRAW hands over a QPainter* on the composed RGB32 picture inside
 * PluginDrawInfo (a 32-bit parameter could not carry it). Records that go into
 * files (presets, the settings blob, channel records) keep their exact byte
 * layouts and are opaque here.
 *
 * Threads: PLUGIN_START, PLUGIN_STOP, PLUGIN_GET_SETTINGS, the host callback
 * and the plug-in's widgets run on the host's GUI thread; the data procedure,
 * PLUGIN_RESET and PLUGIN_DRAW run on the processing thread (or on the GUI
 * thread when stored data is redrawn), always inside the host's store lock. */
#ifndef TARVEX_PLUGIN_CONTRACT_H
#define TARVEX_PLUGIN_CONTRACT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARVEX_PLUGIN_CONTRACT_VERSION 1u

/* ------------------------------------------------------------------------
 * Codes of PluginProc. Any other code returns -1. */
enum {
    /* param 0, data PluginStartInfo*. Negative = failure; otherwise bits 0-3
     * are capability bits (PLUGIN_CAP_*). */
    PLUGIN_START = 0,
    /* param byte length of the channel records, data the records
     * (PLUGIN_CHANNEL_RECORD_BYTES per channel); sent only when live
     * acquisition runs at the stop. Result ignored. */
    PLUGIN_STOP = 1,
    /* param PLUGIN_RESET_*, data PluginDataBlock* (null for ENDED). */
    PLUGIN_RESET = 2,
    /* param 0, data PluginDrawInfo*. Returns the time scale factor; any
     * result below 1 counts as 1. */
    PLUGIN_DRAW = 4,
    /* param capacity of the buffer in bytes, data the buffer or null. A
     * capacity below the blob's size returns that size; otherwise the blob is
     * written and 0 returned. Without settings: 0 at once. */
    PLUGIN_GET_SETTINGS = 100
};

/* Parameters of PLUGIN_RESET. */
#define PLUGIN_RESET_CHANGED 0u          /* parameters changed: offsets from averaging on are filled */
#define PLUGIN_RESET_DROPPED 1u          /* the host dropped unread input */
#define PLUGIN_RESET_ENDED 0xFFFFFFFFu   /* acquisition ended; no block */

/* Capability bits of the PLUGIN_START result. */
#define PLUGIN_CAP_TIME_BASE 0x1u /* the time base is the plug-in's: time/div is locked */
#define PLUGIN_CAP_AVERAGING 0x2u /* data averaging is locked */
#define PLUGIN_CAP_SYNC 0x4u      /* synchronization is the plug-in's; presets switch the scope's off */
#define PLUGIN_CAP_DETAILS 0x8u   /* the measurement panel shows its detail rows */
#define PLUGIN_CAP_MASK 0xFu

/* One channel record of a user preset (input, gain, position, inversion,
 * colour, name); opaque to plug-ins, which receive them with PLUGIN_STOP and
 * may hand them back with HOST_CONFIGURE. */
#define PLUGIN_CHANNEL_RECORD_BYTES 74u

/* The settings blob is at most this long (its size is a 16-bit count in
 * presets). */
#define PLUGIN_SETTINGS_MAX 65535u

/* ------------------------------------------------------------------------
 * Codes of the host callback. Any other code returns 0. */
enum {
    /* param PLUGIN_CONFIG_* bits, data channel records (channel count x 74
     * bytes) or null. Posts the request; the acquisition is configured later
     * on the GUI thread. Returns non-zero when the request was posted. Only
     * 1, 2, 4 and 8 channels are accepted. */
    HOST_CONFIGURE = 0,
    /* param HOST_UNIT_*, data const double* in the base unit. Returns a
     * const char* (UTF-8) valid on the calling thread until its next call;
     * "" for an unknown unit or a null value. */
    HOST_FORMAT_VALUE = 100
};

/* Bits of the HOST_CONFIGURE parameter. */
#define PLUGIN_CONFIG_STEP_MASK 0x1Fu      /* time-base (sampling-rate) index */
#define PLUGIN_CONFIG_CHANNELS_SHIFT 5u    /* bits 5-7: log2 of the channel count */
#define PLUGIN_CONFIG_CHANNELS_MASK 0xE0u
#define PLUGIN_CONFIG_KEEP_EXTREMES 0x100u /* averaging off */
#define PLUGIN_CONFIG_DIGITAL 0x8000u      /* logic-analyzer mode */

/* Units of HOST_FORMAT_VALUE. */
#define HOST_UNIT_VOLTS 0u   /* "mV", "V", "kV" */
#define HOST_UNIT_SECONDS 1u /* "ms", "s" */
#define HOST_UNIT_HERTZ 2u   /* "Hz", "kHz" */

/* ------------------------------------------------------------------------
 * Records */

typedef struct ChannelScale {
    double voltsPerStep; /* input divider x millivolts per step x 0.001 */
    int32_t zeroOffset;  /* a sample's voltage is (sample + zeroOffset) x voltsPerStep */
    int32_t reserved;
} ChannelScale;

/* Built by the processing thread for the data procedure and PLUGIN_RESET. All
 * positions are frame indices; a frame is one sample of every channel. */
typedef struct PluginDataBlock {
    void* inputRing;          /* decoded signed 16-bit samples, channelCount interleaved */
    int32_t inputFrames;      /* input ring length in frames */
    int32_t readPos;          /* first frame not consumed; the plug-in advances it */
    int32_t writePos;         /* frame the host writes next */
    void* output;             /* display buffer, same frame layout; the view draws from it */
    int32_t outputFrames;
    int32_t plotWidth;        /* pixels (view width minus 24) */
    int32_t pixelsPerDivision;
    int32_t frameRate;        /* frames per second after decimation */
    int32_t channelCount;
    int32_t frameBytes;       /* 2 x channelCount (analog), 1 (digital) */
    const ChannelScale* channelScale; /* 8 entries, refreshed before every call */
    /* Filled on the pass that sends PLUGIN_RESET_CHANGED, kept afterwards: */
    int32_t averaging;        /* 1 = combined points averaged, 0 = extremes */
    int32_t syncChannel;      /* 0..7, 8 = off */
    int32_t syncLevel;        /* times the channel's input divider */
    int32_t syncEdge;         /* -1 falling, +1 rising */
    int32_t syncDelay;
} PluginDataBlock;

typedef int32_t (*PluginProcFn)(uint32_t code, uint32_t param, void* data);
/* Consumes input by advancing readPos; returns the frame of the output buffer
 * at which the view starts drawing, or a negative value: nothing new, the
 * previous start stays. `reserved` is always 0. */
typedef int32_t (*PluginDataProcFn)(int32_t reserved, PluginDataBlock* block);
typedef intptr_t (*HostCallbackFn)(uint32_t code, uint32_t param, void* data);

typedef struct PluginStartInfo {
    uint32_t size;              /* in: sizeof(PluginStartInfo) */
    uint16_t interfaceLanguage; /* in: language id (0x409 English, 0x405 Czech, ...) */
    uint16_t contractVersion;   /* in: TARVEX_PLUGIN_CONTRACT_VERSION */
    void* window;               /* in: the host's bar (QWidget*); out: the plug-in's top window */
    uint16_t settingsSize;      /* in: bytes of the saved settings blob, 0 when none */
    uint16_t reserved;
    const void* settings;       /* in: saved settings blob, null when none */
    HostCallbackFn hostCallback; /* in */
    PluginDataProcFn dataProc;   /* out: the plug-in's data procedure; null on entry */
} PluginStartInfo;

typedef struct PluginDrawInfo {
    /* The plot rectangle in picture pixels: the view's picture with 24
     * pixels taken off the left and the bottom. */
    int32_t plotLeft, plotTop, plotRight, plotBottom;
    int32_t zeroLine[8];      /* vertical position of each channel's zero line */
    double voltsPerPixel[8];  /* negative for an inverted channel */
    int32_t scrollOffset;     /* subtract from every y coordinate */
    int32_t reserved;
    void* painter;            /* QPainter* on the composed RGB32 picture */
    int32_t pictureWidth, pictureHeight;
} PluginDrawInfo;

/* A plug-in's strings: a read-only table exported as "PluginStrings", ended
 * by an entry with a null text. Id 1 is the display name; the id of a control
 * gives its status-bar prompt and tool tip ("prompt\ntip"). */
typedef struct PluginString {
    uint16_t language;
    uint16_t id;
    const char* text; /* UTF-8 */
} PluginString;

#define PLUGIN_LANGUAGE_ENGLISH 0x409u

/* Optional export "PluginReport": what the plug-in measured, as one JSON
 * object (UTF-8), for a headless run. Called on the GUI thread while the
 * plug-in runs and the acquisition is stopped; the text stays valid until the
 * next call or PLUGIN_STOP. Null when there is nothing to report. */
typedef const char* (*PluginReportFn)(void);

/* The text of `id` in `language`, else in English, else null. */
static inline const char* PluginLookupString(const PluginString* table, uint16_t language, uint16_t id) {
    const char* english = 0;
    if (!table) return 0;
    for (; table->text; ++table) {
        if (table->id != id) continue;
        if (table->language == language) return table->text;
        if (table->language == PLUGIN_LANGUAGE_ENGLISH && !english) english = table->text;
    }
    return english;
}

#ifdef __cplusplus
}
#endif

#endif
