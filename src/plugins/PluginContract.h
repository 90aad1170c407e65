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
 * Qt: windows are QWidget* and drawing goes through a QPainter*, so a plug-in
 * with a window (every plug-in has one) links the same Qt 6 Widgets library
 * as the host, of the same minor version or older (Debian 12: Qt 6.4), and
 * creates its widgets on the GUI thread. A plug-in written in C reaches them
 * through a small C++ file of its own.
 *
 * Pointers and handles are pointer-sized, so the in-memory records are larger
 * on a 64-bit build than their 32-bit offsets would be; PluginStartInfo
 * carries its real size and the contract version, and a plug-in refuses a
 * start whose size or version it does not know (PLUGIN_START_WRONG_RECORD).
 * Records that go into files (presets, the settings blob, channel records)
 * keep their exact byte layouts and are opaque here.
 *
 * Starting: PLUGIN_START must hand back, in PluginStartInfo.window, a window
 * of the plug-in's own (a child of the bar widget it was given, or a widget
 * the host may re-parent); a start without one fails as a refused start does,
 * and the host deletes the bar with whatever the plug-in put into it. The
 * host tells the user why a start failed: the library cannot be loaded, the
 * record size or version is unknown, the plug-in refused, or no window.
 *
 * Data: while live acquisition runs, each processing pass decodes the new
 * samples into the input ring and calls the data procedure. The plug-in
 * consumes frames by advancing readPos (modulo inputFrames) and may consume
 * only the frames between readPos and writePos. A readPos outside the ring,
 * or one that consumes more than was unread, is an overrun: the host sets
 * readPos to writePos and sends PLUGIN_RESET with PLUGIN_RESET_DROPPED, as it
 * does when the ring overflows because the plug-in fell behind. The host
 * restores its own fields of the block (ring, output, lengths, counts, scale
 * table) before every call, so writing them changes nothing.
 * The result is the frame of the output (display) buffer at which the view
 * starts drawing: it draws plotWidth + 1 frames from there, one frame per
 * pixel column, and does not wrap at the end of the buffer (a start must
 * leave room for them). A negative result, or a start at or past
 * outputFrames, keeps the previous start. While a plug-in has returned no
 * start yet, the host holds a copy of the oldest 1280 unread frames at frame
 * 0 of the output buffer (once 1280 frames are unread after a call) and draws
 * from there; each new plug-in starts without a start of its own.
 *
 * Acquisition: the plug-in stays loaded when the user stops the acquisition
 * (PLUGIN_RESET with PLUGIN_RESET_ENDED marks every end); Start runs its
 * set-up again. The set-up it asks for with HOST_CONFIGURE is never saved as
 * the user's own settings, and the user's channel set-up returns when the
 * plug-in stops.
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
    /* Sent at every stop of the plug-in, before it is unloaded. While live
     * acquisition runs: param the byte length of the channel records, data
     * the records (PLUGIN_CHANNEL_RECORD_BYTES per channel, channelCount
     * records); otherwise param 0 and data null. Result ignored. */
    PLUGIN_STOP = 1,
    /* param PLUGIN_RESET_*, data PluginDataBlock* (null for ENDED). CHANGED
     * comes before the first data of a run and after every change of the
     * synchronization or of the plug-in; DROPPED after an overrun. */
    PLUGIN_RESET = 2,
    /* param 0, data PluginDrawInfo*. Returns the time scale factor; any
     * result below 1 counts as 1. */
    PLUGIN_DRAW = 4,
    /* param capacity of the buffer in bytes, data the buffer or null. A
     * capacity below the blob's size returns that size; otherwise the blob is
     * written and 0 returned. Without settings: 0 at once. */
    PLUGIN_GET_SETTINGS = 100
};

/* The PLUGIN_START result of a plug-in that does not know the start record
 * it was handed (its size or contractVersion); any other negative result
 * means the plug-in refused to start. */
#define PLUGIN_START_WRONG_RECORD (-2)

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
 * colour, name). Opaque to plug-ins: they store the bytes they receive with
 * PLUGIN_STOP as they are and may hand them back with HOST_CONFIGURE, but
 * never build or change them; the host checks them as it checks a preset's. */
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

/* Bits of the HOST_CONFIGURE parameter. The time-base index picks an entry
 * of the program's time-base row for the channel set-up: 0 is the fastest
 * sampling (shortest period), each higher index a slower one (a longer
 * period or more decimation); an index past the row's end means its slowest
 * entry. The row has 10 to 14 entries depending on the channel count. */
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
 * object (UTF-8), for a headless run. Called on the GUI thread, possibly
 * while the acquisition still runs (the plug-in guards what its data
 * procedure writes), right before PLUGIN_STOP; the text stays valid until
 * the next call or PLUGIN_STOP. Null when there is nothing to report. */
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
