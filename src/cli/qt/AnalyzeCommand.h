#pragma once
// tarvex-cli analyze: an analyzer script run headless over a recording.
// Needs a QCoreApplication, which main() makes for it.

namespace tarvex::cli {

int AnalyzeMain(int argc, char** argv, int first);

} // namespace tarvex::cli
