// tarvex-cli: the Tarvex engine without a window.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/FileCommands.h"
#include "cli/NavigationCommands.h"
#include "cli/StreamCommand.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "storage/WaveDocument.h"

#ifdef TARVEX_CLI_TEXT
#include <QApplication>
#include <QGuiApplication>
#include <memory>

#include "cli/qt/AnalyzeCommand.h"
#include "cli/qt/PageCommands.h"
#include "cli/qt/PluginCommand.h"
#include "display/qt/PainterText.h"
#include "valuetypes/calc/JsFormula.h"
#endif

namespace {
// The text goes through fputs or a "%s", so a percent sign in it would print as it stands. Each
// command listed here has its own comparison in main(); a new one needs both.
const char* kHelp =
    "usage: tarvex-cli COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  stream     run a live acquisition and report what arrived\n"
    "  record     record from the instrument into a wave file\n"
    "  info       describe a wave file\n"
    "  bookmarks  list the bookmarks of a wave file\n"
    "  find-front find where a channel crosses a level (rising or falling)\n"
    "  pack       save a wave file compressed\n"
    "  unpack     save a wave file uncompressed\n"
    "  cut        save a range of time points as a new wave file\n"
    "  export     write a wave file's samples as CSV\n"
    "  spectrum   the amplitude spectrum of a stretch of a wave file\n"
    "  render     draw a stretch of a wave file as a PNG or JPEG picture\n"
    "  pictures   save a wave file as a series of JPEG pictures, one page each\n"
    "  print      print a wave file into a landscape A4 PDF document\n"
    "  preset     show a user preset, or record with its set-up\n"
    "  analyze    run an analyzer script over a wave file; its report on stdout\n"
    "  plugin     run a plug-in on a live acquisition; its picture and measurements\n"
    "\n"
    "tarvex-cli COMMAND --help describes a command; tarvex-cli --version names the\n"
    "version. After -- every argument is a file, even one that starts with -.\n";
}

#ifdef TARVEX_CLI_TEXT
// The commands that draw texts or make widgets use the GUI library on its
// window-less platform, quietly: no display is needed.
static void UseOffscreenPlatform() {
    // The platform is chosen while the application object is built, so this must run before
    // WithApplication makes one; set later it would have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // An empty handler drops the library's warnings as well, so standard error carries just the
    // command's own messages.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// Runs `command` with an application object of type App. Making one sets the
// process locale from the environment; numbers keep the "C" rules.
template <typename App, typename Command>
static int WithApplication(char** argv, Command command) {
    // Qt is told of one argument, the program name, so it neither reads nor removes options meant
    // for the command. It keeps a reference to this count, which therefore has to outlive `app`:
    // declared first, it is destroyed last.
    int qtArgc = 1;
    App app(qtArgc, argv);
    // Must follow the constructor, which would otherwise put the environment's locale back; a
    // decimal comma would then reach parsed and printed numbers.
    tarvex::UseCNumbers();
    // The command runs to its end while `app` lives; its result is the process exit code.
    return command();
}
#endif

// Answers help and version requests first, then recovers a left recording, then hands over to one
// command, whose return value becomes the exit code. Code 2 stands for a call that cannot be
// carried out: no command, an unknown one, or one this build leaves out.
int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        // Help that was asked for is a result and goes to stdout with code 0; a bare call is a
        // mistake, so the same text goes to stderr with code 2.
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // Answered before the recovery below, so asking for the version touches no files.
    if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-V")) {
        std::printf("tarvex-cli %s\n", TARVEX_VERSION);
        return 0;
    }
    const std::string command = argv[1];
    using namespace tarvex::cli;
    // Every start recovers a recording that an ended run left behind.
    for (const tarvex::RecordFileNotice& n : tarvex::RecoverLeftRecordFile(tarvex::PrivateFolder()))
        std::fprintf(stderr, "tarvex-cli: %s\n", n.text.c_str());
    // The 2 is the index of the first argument after the command: in "tarvex-cli stream --seconds
    // 3" it points at "--seconds".
    if (command == "stream") return StreamMain(argc, argv, 2);
    if (command == "record") return RecordMain(argc, argv, 2);
    if (command == "info") return InfoMain(argc, argv, 2);
    if (command == "bookmarks") return BookmarksMain(argc, argv, 2);
    if (command == "find-front") return FindFrontMain(argc, argv, 2);
    if (command == "pack") return PackMain(argc, argv, 2);
    if (command == "unpack") return UnpackMain(argc, argv, 2);
    if (command == "cut") return CutMain(argc, argv, 2);
    if (command == "export") {
#ifdef TARVEX_CLI_TEXT
        // Value-type formulas run on the script engine, which wants an
        // application object; no display is used.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return WithApplication<QCoreApplication>(argv, [&] {
            // Set inside the callback, when the application object already exists, and before
            // ExportMain can ask for a formula.
            SetFormulaEvaluatorFactory(&tarvex::MakeJsFormulaEvaluator);
            return ExportMain(argc, argv, 2);
        });
#else
        // Without Qt the export still runs, but no formula evaluator is registered here.
        return ExportMain(argc, argv, 2);
#endif
    }
    if (command == "spectrum") return SpectrumMain(argc, argv, 2);
    if (command == "render") {
#ifdef TARVEX_CLI_TEXT
        UseOffscreenPlatform();
        return WithApplication<QGuiApplication>(argv, [&] {
            tarvex::PainterOverlayText text;
            SetRenderOverlayText(&text);
            const int rc = RenderMain(argc, argv, 2);
            // `text` lives on this lambda's stack, so the pointer to it is withdrawn before it
            // goes out of scope.
            SetRenderOverlayText(nullptr);
            return rc;
        });
#else
        return RenderMain(argc, argv, 2);
#endif
    }
    if (command == "pictures" || command == "print") {
#ifdef TARVEX_CLI_TEXT
        UseOffscreenPlatform(); // fonts need a GUI application
        // Both commands need the same set-up, so they share this branch and the name is compared
        // once more inside.
        return WithApplication<QGuiApplication>(
            argv, [&] { return command == "pictures" ? PicturesMain(argc, argv, 2) : PrintMain(argc, argv, 2); });
#else
        std::fprintf(stderr, "tarvex-cli: %s is not part of this build (it needs Qt)\n", command.c_str());
        return 2;
#endif
    }
    if (command == "preset") return PresetMain(argc, argv, 2);
    if (command == "analyze") {
#ifdef TARVEX_CLI_TEXT
        // The script engine wants an application object; no display is used.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return WithApplication<QCoreApplication>(argv, [&] { return AnalyzeMain(argc, argv, 2); });
#else
        std::fprintf(stderr, "tarvex-cli: %s is not part of this build (it needs Qt)\n", command.c_str());
        return 2;
#endif
    }
    if (command == "plugin") {
#ifdef TARVEX_CLI_TEXT
        UseOffscreenPlatform(); // the plug-in's widgets are made, never shown
        // Widgets require a QApplication; the QGuiApplication used for drawing would not do.
        return WithApplication<QApplication>(argv, [&] { return PluginMain(argc, argv, 2); });
#else
        std::fprintf(stderr, "tarvex-cli: %s is not part of this build (it needs Qt)\n", command.c_str());
        return 2;
#endif
    }
    std::fprintf(stderr, "tarvex-cli: unknown command '%s'\n%s", command.c_str(), kHelp);
    return 2;
}
