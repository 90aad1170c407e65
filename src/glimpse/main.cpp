// glimpse: a frame that stays on top of the oscilloscope program and keeps a
// picture of what the program showed under it (Ctrl+C), until Ctrl+Z.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "glimpse/PhotoForm.h"

int main(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("glimpse"));
    QApplication::setApplicationVersion(GLIMPSE_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "glimpse, the snapshot frame \"Photo\": a translucent frame that stays on top of the Tarvex window.\n"
        "Ctrl+C keeps a picture of what Tarvex shows under the frame, Ctrl+Z clears it, Esc minimises the\n"
        "frame; drag the frame to move it, its bottom and right edges to size it. Needs an X11 display.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // --help and --version answer without a display.
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    parser.parse(raw);
    if (parser.isSet(version)) {
        std::printf("glimpse %s\n", GLIMPSE_VERSION);
        return 0;
    }
    if (parser.isSet(help) || parser.isSet("help-all")) {
        // No application object yet: the parser does not know the name.
        std::fputs(parser.helpText().replace("<executable_name>", "glimpse").toLocal8Bit().constData(), stdout);
        return 0;
    }

    // The window search and the grab speak X11; under Wayland that is the
    // X server beside it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Photo"));
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty() ? QString("it takes no file") : parser.errorText();
        std::fprintf(stderr, "glimpse: %s\nTry 'glimpse --help'.\n", why.toLocal8Bit().constData());
        return 2;
    }
    if (!app.nativeInterface<QNativeInterface::QX11Application>()) {
        std::fprintf(stderr, "glimpse: needs an X11 display\n");
        return 1;
    }
    glimpse::TForm1 form;
    form.show();
    return app.exec();
}
