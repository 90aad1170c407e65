#include "app/AppStartup.h"

#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>

#include "app/DisplayKeeper.h"
#include "app/MainFrame.h"
#include "app/ScriptController.h"
#include "app/base/FileAssociation.h"
#include "app/base/QtSettingsStore.h"
#include "platform/Language.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

namespace tarvex {

namespace {

// Runs `step` once the window is on screen and the window manager has
// placed it (its geometry unchanged for one tick): a question asked before
// would be centred over the window's first, smaller geometry.
void WhenPlaced(QWidget* window, std::function<void()> step) {
    auto* timer = new QTimer(window);
    timer->setInterval(100);
    auto last = std::make_shared<QRect>();
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, window, [=] {
        const bool exposed = window->windowHandle() && window->windowHandle()->isExposed();
        const QRect now = window->frameGeometry();
        if ((exposed && now == *last) || ++*ticks > 30) {
            timer->stop();
            timer->deleteLater();
            step();
            return;
        }
        *last = exposed ? now : QRect();
    });
    timer->start();
}

} // namespace

int RunTarvex(QApplication& app, const QString& file) {
    // The application object took the process locale from the environment;
    // numbers in files and for peers keep the "C" rules.
    UseCNumbers();
    QtSettingsStore profile;
    LanguageManager languages(profile, ProgramFolder());
    languages.LoadStartupLanguage();
    RegisterFileType(QApplication::applicationFilePath().toStdString());

    auto frame = std::make_unique<CMainFrame>(profile, languages);
    frame->showMaximized();
    // External script clients reach this instance through a local socket.
    frame->Scripts().ListenForClients();
    // The display stays on while the program runs.
    CDisplayKeeper keeper;

    // A wave file named on the command line opens once the window shows.
    // Otherwise a recording that a failed save kept is offered.
    if (!file.isEmpty())
        WhenPlaced(frame.get(), [f = frame.get(), file] {
            f->OpenWaveFile(file);
            // Tells of record files an ended run left (nothing is offered
            // over the file asked for).
            f->OfferRecoveredRecording();
        });
    else
        WhenPlaced(frame.get(), [f = frame.get()] { f->OfferRecoveredRecording(); });
    const int rc = app.exec();
    frame.reset();
    profile.Sync();
    return rc;
}

} // namespace tarvex
