/*
 * Holds the plug-in's wording in two forms: a string table searched by language and id, which is
 * also exported to the host, and one Captions record per language, read by field. Text wraps the
 * table lookup for the plug-in's own windows, and CaptionsFor picks the record. Both forms are
 * UTF-8, so a caller has to convert captions with QString::fromUtf8, as Text does for the table.
 */
#include "sparkcheck/Texts.h"

#define SPARKCHECK_EXPORT extern "C" __attribute__((visibility("default")))

// Declared ahead of the definition for two reasons: a const array at namespace scope would
// otherwise have internal linkage and not be exported, and Text uses the table before it is
// defined.
SPARKCHECK_EXPORT const PluginString PluginStrings[];

namespace sparkcheck {

namespace {

// Filled by position, so the strings must keep the order of the fields in Captions. Two swapped
// lines still compile and merely show the wrong caption; a missing last one would be a null
// pointer.
const Captions kEnglish = {
    "Type:",
    "RPM:",
    "Display",
    "signal limitations mask",
    "signal parameters",
    "Setup",
    "Synchronization",
    "Cap. sensor channel:",
    "Invertion of cap. sensor",
    "Cap. sensor synchronization level:",
    "Signal limitations",
    "Max disruption voltage:",
    "Min firing voltage:",
    "Max firing voltage:",
    "Min firing time:",
    "Max firing time:",
    "OK",
    "Cancel",
};

// The same order as the English record: the first five strings belong to the tool bar, the other
// thirteen to the Setup dialog. The tool bar widens a control whose text outgrows its place, so a
// longer translation needs no new layout there.
const Captions kCzech = {
    "Motor:",
    "ot/min:",
    "Zobrazit",
    "Limity signálu",
    "Parametry signálu",
    "Setup",
    "Trigrování",
    "Kanál Cx:",
    "Inverze Cx",
    "Úroveň trigrovaní:",
    "Limity signálu",
    "Max přeskokove napětí:",
    "Min napětí hoření:",
    "Max napětí hoření:",
    "Min doba hoření:",
    "Max doba hoření:",
    "OK",
    "Storno",
};

} // namespace

QString Text(uint16_t language, uint16_t id) {
    // The table is passed without a length, so its closing entry with the null text has to stay
    // last. A null result would become a null QString.
    return QString::fromUtf8(PluginLookupString(PluginStrings, language, id));
}

// Only the exact id 0x405 selects Czech. The records are constants of the library, so the
// reference and the strings in it stay valid as long as it is loaded.
const Captions& CaptionsFor(uint16_t language) { return language == kLanguageCzech ? kCzech : kEnglish; }

} // namespace sparkcheck

// Id 1 is the name in the host's menu and bar; the ids of the tool bar's
// controls give their status-bar prompts and tool tips ("prompt\ntip"); 129
// and 130 are the information window's title and tab captions; 61264 names
// the information file beside the library.
const PluginString PluginStrings[] = {
    {PLUGIN_LANGUAGE_ENGLISH, 1, "Ignition diagnostic"},
    {PLUGIN_LANGUAGE_ENGLISH, 110, "Engin type select\nEngin type"},
    {PLUGIN_LANGUAGE_ENGLISH, 111, "Current value of engin rotation/minute\nValue of RPM"},
    {PLUGIN_LANGUAGE_ENGLISH, 112, "Move one cylinder backward\nCylinder backward"},
    {PLUGIN_LANGUAGE_ENGLISH, 113, "Move one cylinder forward\nCylinder forward"},
    {PLUGIN_LANGUAGE_ENGLISH, 114, "Latch egnition plugin setup dialog\nSetup plugin"},
    {PLUGIN_LANGUAGE_ENGLISH, 115, "On/Off time zoom\nOn/Off time zoom"},
    {PLUGIN_LANGUAGE_ENGLISH, 116, "Show additional information\nAdditional information"},
    {PLUGIN_LANGUAGE_ENGLISH, 127, "Set/Remove signal limitation mask\nSet/Remove limitation mask"},
    {PLUGIN_LANGUAGE_ENGLISH, 128, "Show/Hide signal parameters\nShow/Hide signal parameters"},
    {PLUGIN_LANGUAGE_ENGLISH, 129, "Additional information"},
    {PLUGIN_LANGUAGE_ENGLISH, 130, "Phase diagram\nDisruption volt.[kV]\nFiring volt.[kV]\nFiring time [ms]"},
    {PLUGIN_LANGUAGE_ENGLISH, 131, "Zoom in time scale\nZoom in"},
    {PLUGIN_LANGUAGE_ENGLISH, 132, "Zoom out time scale\nZoom out"},
    {PLUGIN_LANGUAGE_ENGLISH, 61264, "Help.htm"},
    {sparkcheck::kLanguageCzech, 1, "Diagnostika zapalováni"},
    {sparkcheck::kLanguageCzech, 110, "Pořadí pálení\nPořadí pálení"},
    {sparkcheck::kLanguageCzech, 111, "Otáčky motoru\nOtáčky motoru"},
    {sparkcheck::kLanguageCzech, 112, "Posunout válec zpet\nVálec zpet"},
    {sparkcheck::kLanguageCzech, 113, "Posunout válec dopředu\nVálec dopředu"},
    {sparkcheck::kLanguageCzech, 114, "Dialog nastavení\nDialog nastavení"},
    {sparkcheck::kLanguageCzech, 115, "Časova lupa\nČasova lupa"},
    {sparkcheck::kLanguageCzech, 116, "Dodatečná informace\nDodatečná informace"},
    {sparkcheck::kLanguageCzech, 127, "Limity signálu\nLimity signálu"},
    {sparkcheck::kLanguageCzech, 128, "Zobrazovat parametry signálů\nZobrazovat parametry signálů"},
    {sparkcheck::kLanguageCzech, 129, "Dodatečna informace"},
    {sparkcheck::kLanguageCzech, 130, "Fázový diagram\nPřeskok volt.[kV]\nHorení volt.[kV]\nHoření čas [ms]"},
    {sparkcheck::kLanguageCzech, 131, "Časova lupa -\nČasova lupa +"},
    {sparkcheck::kLanguageCzech, 132, "Vypnout lupu\nVypnout lupu"},
    {sparkcheck::kLanguageCzech, 61264, "Help_cs.htm"},
    {0, 0, nullptr},
};
