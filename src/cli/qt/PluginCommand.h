#pragma once
// tarvex-cli plugin: a plug-in on a live acquisition of the instrument,
// with the same host as the window; its windows are made but not shown.
// Needs a QApplication, which main() makes for it.

namespace tarvex::cli {

int PluginMain(int argc, char** argv, int first);

} // namespace tarvex::cli
