/*
 * Gives command, control and bar numbers as plain unsigned constants, so that they compare
 * directly with an incoming id and can serve as case labels. Pairs such as AdjustInput1 and
 * AdjustInput8 bound a block of consecutive numbers; EvaluateCommand tests several such blocks by
 * range and uses the distance from the first as an index. Those blocks must therefore stay
 * gap-free and keep their order.
 */
#pragma once
// Numbers of the frame's commands, bars and panes. Commands keep the numbers
// of the menu and accelerator resources: language files and the string table
// (status prompt "\n" tool tip) use them too.
namespace tarvex::cmd {

enum : unsigned {
    StartStop = 32771,
    Record = 32782,
    FileOpen = 57601,
    FileSave = 57603,
    FileSaveAs = 57604,
    SaveCompressed = 32866,
    SaveSelection = 32804,
    Print = 57607,
    SavePicture = 32807,
    LoadPresetBar = 32796,
    LoadPreset = 32797,
    DeletePresetBar = 32798,
    DeletePreset = 32799,
    SavePreset = 32800,
    AdjustInput1 = 32788, // .. 32795
    AdjustInput8 = 32795,
    LoadDefaults = 32876,
    CircleRecord = 32815,
    SwDivider = 32847,
    ValueTypes = 32886,
    ViewSpectrum = 32892,
    // EvaluateCommand takes 32885 off these ids, giving 10 to 13, and compares that with
    // spectrumOrder, so moving the block breaks the check mark.
    SpectrumPoints512 = 32895, // .. 32898
    SpectrumPoints4096 = 32898,
    PluginFirst = 32848, // .. 32863
    PluginLast = 32863,
    PluginStop = 109,
    PluginInfo = 115,
    OpenScript = 32831,
    ExecuteScript = 32829,
    AbortScript = 32830,
    DeleteReport = 32837,
    RecentAnalyzerFirst = 32839, // .. 32846
    RecentAnalyzerLast = 32846,
    SwitchOscillogram = 32834,
    SwitchReport = 32835,
    BookmarkToggle = 32817,
    BookmarkShowAll = 32816,
    BookmarkPrevious = 32825,
    BookmarkNext = 32818,
    BookmarkDeleteAll = 32827,
    FindFront = 32890,
    FindNext = 119,
    ArrangeWaves = 32888,
    ArrangeBaseLines = 32902,
    AutoZoom = 32864,
    ZoomToFit = 32903,
    ValueIndicator1 = 32878, // .. 32885
    ValueIndicator8 = 32885,
    // Same number as MeasurementBar, so the two cannot both be case labels in one switch.
    MeasurementPanel = 151,
    ToolBar = 59392,
    StatusBar = 59393,
    NextMeasurement = 121,
    RefreshTimeDiv = 120,
    // CChannelBar writes 1039 + i for its tips, not this name, so both must change together.
    ChannelButton1 = 1039, // .. 1046
    ChannelButton8 = 1046,
    SyncButton = 1047,
    Averaging = 1106,
    TimeDivSpin = 102,
    TimeDivText = 101,
    ZoomSpin = 1104,
    ZoomText = 1102,
    TimeDivisionText = 1091,
    InputText1 = 1049,   // .. 1056
    VoltsText1 = 1057,   // .. 1064
    SyncText = 1069,
    LanguageBuiltIn = 1125,
    LanguageFirst = 1126, // .. 1133
    LanguageLast = 1133,
    UserGuide = 57670,
    About = 57664,
    Exit = 57665,
    RecentFileFirst = 57616, // .. 57623
    RecentFileLast = 57623,
    LiveBar = 148,
    FileBar = 149,
    MeasurementBar = 151,
    PaneRecord = 59141,
    PaneLost = 59142,
};

} // namespace tarvex::cmd
