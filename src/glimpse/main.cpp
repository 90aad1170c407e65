// glimpse: a frame that stays on top of the oscilloscope program and keeps a
// picture of what the program showed under it (Ctrl+C), until Ctrl+Z.
#include <QApplication>
#include <cstdio>

#include "glimpse/PhotoForm.h"

int main(int argc, char** argv) {
    // The window search and the grab speak X11; under Wayland that is the
    // X server beside it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("glimpse"));
    QApplication::setApplicationDisplayName(QStringLiteral("Photo"));
    if (!app.nativeInterface<QNativeInterface::QX11Application>()) {
        std::fprintf(stderr, "glimpse: needs an X11 display\n");
        return 1;
    }
    glimpse::TForm1 form;
    form.show();
    return app.exec();
}
