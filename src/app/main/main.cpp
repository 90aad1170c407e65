// The oscilloscope program: the settings, the language, the file
// association, the main window; a wave file named on the command line is
// opened once the window shows.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "app/AppStartup.h"

namespace {

QStringList Arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

} // namespace

int main(int argc, char** argv) {
    QApplication::setApplicationName("Tarvex");
    QApplication::setOrganizationName("Tarvex");
    QApplication::setApplicationVersion(TARVEX_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Tarvex, the oscilloscope program. It opens its window maximized, on the instrument or, without one,\n"
        "on its built-in simulated instrument. A wave file named on the command line is opened.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument("file", "A wave file (*.mwf) to open; \"--\" before a name that begins with \"-\".",
                                 "[FILE.mwf]");
    // --help and --version answer without a display and before any window;
    // the options of Qt itself (-platform, -display, ...) are taken by the
    // application object below.
    parser.parse(Arguments(argc, argv));
    if (parser.isSet(version)) {
        std::printf("tarvex %s\n", TARVEX_VERSION);
        return 0;
    }
    if (parser.isSet(help) || parser.isSet("help-all")) {
        // No application object yet: the parser does not know the name.
        std::fputs(parser.helpText().replace("<executable_name>", "tarvex").toLocal8Bit().constData(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    if (!parser.parse(app.arguments()) || parser.positionalArguments().size() > 1) {
        const QString why = parser.errorText().isEmpty() ? QString("more than one file named") : parser.errorText();
        std::fprintf(stderr, "tarvex: %s\nTry 'tarvex --help'.\n", why.toLocal8Bit().constData());
        return 2;
    }
    const QStringList files = parser.positionalArguments();
    return tarvex::RunTarvex(app, files.isEmpty() ? QString() : files.front());
}
