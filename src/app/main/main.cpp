// The oscilloscope program: the settings, the language, the file
// association, the main window; a wave file named on the command line is
// opened once the window shows.
#include <QApplication>
#include <QTimer>

#include "app/AppStartup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarvex");
    QApplication::setOrganizationName("Tarvex");
    return tarvex::RunTarvex(app);
}
