#include "app/AppStartup.h"

#include <QTimer>
#include <memory>

#include "app/DisplayKeeper.h"
#include "app/MainFrame.h"
#include "app/base/FileAssociation.h"
#include "app/base/QtSettingsStore.h"
#include "platform/Language.h"
#include "platform/Paths.h"

namespace tarvex {

int RunTarvex(QApplication& app) {
    QtSettingsStore profile;
    LanguageManager languages(profile, ProgramFolder());
    languages.LoadStartupLanguage();
    RegisterFileType(QApplication::applicationFilePath().toStdString());

    auto frame = std::make_unique<CMainFrame>(profile, languages);
    frame->showMaximized();
    // The display stays on while the program runs.
    CDisplayKeeper keeper;

    // A wave file named on the command line opens once the window shows.
    // Otherwise a recording that a failed save kept is offered.
    const QStringList args = app.arguments();
    bool fileNamed = false;
    for (int i = 1; i < args.size() && !fileNamed; ++i) {
        if (args[i].startsWith('-')) continue;
        const QString path = args[i];
        QTimer::singleShot(0, frame.get(), [f = frame.get(), path] { f->OpenWaveFile(path); });
        fileNamed = true;
    }
    if (!fileNamed) QTimer::singleShot(0, frame.get(), [f = frame.get()] { f->OfferRecoveredRecording(); });
    const int rc = app.exec();
    frame.reset();
    profile.Sync();
    return rc;
}

} // namespace tarvex
