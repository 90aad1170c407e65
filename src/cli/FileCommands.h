#pragma once
#include "valuetypes/Formula.h"

namespace tarvex {
class OverlayText;
}

namespace tarvex::cli {

// Where `render` draws its texts (delay text, bookmark comments); without
// one the picture has no text. The program installs a painter when it has
// one.
void SetRenderOverlayText(OverlayText* text);
// What runs the formulas of value types for export --value-types; without
// one that option is refused. The program installs its script engine.
void SetFormulaEvaluatorFactory(FormulaEvaluatorFactory factory);

int RecordMain(int argc, char** argv, int first);
int InfoMain(int argc, char** argv, int first);
int PackMain(int argc, char** argv, int first);   // pack IN OUT [--level]
int UnpackMain(int argc, char** argv, int first); // unpack IN OUT
int CutMain(int argc, char** argv, int first);
int ExportMain(int argc, char** argv, int first);
int SpectrumMain(int argc, char** argv, int first);
int RenderMain(int argc, char** argv, int first);   // render FILE OUT.png|OUT.jpg
int PresetMain(int argc, char** argv, int first); // preset show / preset apply

} // namespace tarvex::cli
