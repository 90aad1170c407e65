// The main window on the simulated instrument: one acquisition from start to
// a saved and reopened file, the status panes, the channel labels, the
// frame's shortcuts, settings and language switching.
#include <gtest/gtest.h>

#include <QStatusBar>
#include <QTest>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QScrollBar>
#include <QSpinBox>
#include <QThread>
#include <QToolButton>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/ChannelBar.h"
#include "storage/RecordState.h"
#include "storage/WaveDocument.h"
#include "app/CommandIds.h"
#include "app/base/HtmlViewer.h"
#include "app/MainFrame.h"
#include "app/frame/FrameFixture.h"
#include "app/dialogs/BookmarksTable.h"
#include "app/dialogs/FindFrontDlg.h"
#include "app/dialogs/MeasurementPanel.h"
#include "app/dialogs/PresetTreeWnd.h"
#include "display/Render.h"
#include "display/qt/ScopeViewWidget.h"
#include "platform/Language.h"
#include "platform/Settings.h"

using namespace tarvex;
namespace fs = std::filesystem;

using Frame = test::FrameFixture;
using test::ScriptedUi;
using test::WaitFor;
using test::kDeadlineMs;

TEST_F(Frame, StartRecordStopSavePackedReopen) {
    EXPECT_EQ(frame->windowTitle(), "Tarvex");
    EXPECT_EQ(frame->PaneText(cmd::PaneRecord), "Device is ready.");
    EXPECT_FALSE(frame->Action(cmd::Record)->isEnabled());

    frame->OnCommand(cmd::StartStop);
    ASSERT_EQ(frame->ViewMode(), 1);
    EXPECT_TRUE(frame->findChild<QDockWidget*>("LiveBar")->isVisible());
    EXPECT_EQ(frame->PaneText(cmd::PaneRecord), "Device starded, number of input channels: 2");
    EXPECT_EQ(frame->LiveBar()->InputText(0), "IN 1");
    EXPECT_EQ(frame->LiveBar()->InputText(2), "---") << "beyond the channel count";
    EXPECT_FALSE(frame->LiveBar()->TimeDivText().isEmpty());
    ASSERT_TRUE(Live());
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::Record)->isEnabled());
    EXPECT_FALSE(frame->Action(cmd::FileOpen)->isEnabled());

    frame->OnCommand(cmd::Record);
    EXPECT_TRUE(frame->Action(cmd::Record)->isChecked());
    ASSERT_TRUE(WaitFor([&] { return frame->PaneText(cmd::PaneRecord).contains("Recorded: 00:00:"); }, kDeadlineMs))
        << frame->PaneText(cmd::PaneRecord).toStdString();
    const QString first = frame->PaneText(cmd::PaneRecord);
    ASSERT_TRUE(WaitFor([&] { return frame->PaneText(cmd::PaneRecord) != first; }, kDeadlineMs)) << "the time grows";
    frame->OnCommand(cmd::Record); // pressed again: stops and keeps the recording
    ASSERT_EQ(frame->ViewMode(), 2);
    EXPECT_EQ(frame->windowTitle(), "Tarvex - Noname.tmp");
    EXPECT_TRUE(frame->Document().unsavedRecording);
    EXPECT_GT(frame->Document().dataSize, 0u);
    EXPECT_TRUE(frame->findChild<QDockWidget*>("FileBar")->isVisible());
    EXPECT_TRUE(frame->PaneText(cmd::PaneRecord).startsWith("Total time: 00:00:00:")) << frame->PaneText(cmd::PaneRecord).toStdString();
    EXPECT_EQ(frame->PaneText(cmd::PaneLost), "None");
    EXPECT_EQ(frame->FileBar()->ZoomText(), "1:1");

    // Save of an unsaved recording goes through the save dialog; packed.
    const std::string path = (dir / "first.mwf").string();
    ui->save = {path, true, 2};
    frame->OnCommand(cmd::FileSave);
    EXPECT_EQ(ui->saveDialogs, 1);
    EXPECT_EQ(frame->windowTitle(), "Tarvex - first.mwf");
    std::ifstream in(path, std::ios::binary);
    char sig[2] = {};
    in.read(sig, 2);
    EXPECT_EQ(std::string(sig, 2), "PW");
    frame->RefreshUi();
    EXPECT_FALSE(frame->Action(cmd::SaveCompressed)->isEnabled()) << "the document is packed already";

    // Reopen through the recent list's path.
    ASSERT_FALSE(frame->RecentFiles().isEmpty());
    EXPECT_EQ(frame->RecentFiles().front().toStdString(), fs::absolute(path).string());
    EXPECT_EQ(profile.GetString("Program", "Wave files directory", ""), dir.string());
    ASSERT_TRUE(frame->OpenWaveFile(frame->RecentFiles().front()));
    EXPECT_EQ(frame->ViewMode(), 2);
    // The recent-file entries follow the rule of their commands: not during
    // a live run, where they would do nothing.
    const auto recentEnabled = [&] {
        int enabled = 0, entries = 0;
        for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
            for (QAction* a : menu->actions())
                if (a->property("recent").toBool() && a->data().isValid()) {
                    ++entries;
                    enabled += a->isEnabled();
                }
        return entries > 0 && enabled == entries ? 1 : enabled == 0 ? 0 : -1;
    };
    frame->RefreshUi();
    EXPECT_EQ(recentEnabled(), 1);
    frame->OnCommand(cmd::StartStop);
    frame->RefreshUi();
    EXPECT_EQ(recentEnabled(), 0) << "recent files offered during a live run";
    frame->OnCommand(cmd::StartStop);
    frame->RefreshUi();
    EXPECT_EQ(recentEnabled(), 1);
    ASSERT_TRUE(frame->OpenWaveFile(frame->RecentFiles().front()));
    EXPECT_TRUE(frame->PaneText(cmd::PaneLost).startsWith("1/")) << frame->PaneText(cmd::PaneLost).toStdString();
    EXPECT_TRUE(ui->shown.empty());
}

// A recent file that cannot be opened leaves the list, whether or not it
// still exists; one the user kept from opening (the save question
// cancelled) stays.
TEST_F(Frame, RecentFilesThatFailToOpenLeaveTheList) {
    const auto save = [&](const char* name) {
        const std::string path = fs::absolute(dir / name).string();
        ui->save = {path, false, 1};
        frame->OnCommand(cmd::FileSave);
        return QString::fromStdString(path);
    };
    ASSERT_TRUE(RecordDocument());
    const QString broken = save("broken.mwf");
    ASSERT_TRUE(RecordDocument());
    const QString good = save("good.mwf");
    ASSERT_TRUE(frame->RecentFiles().contains(broken) && frame->RecentFiles().contains(good));
    fs::resize_file(broken.toStdString(), 10); // still there, no longer a wave file
    const auto choose = [&](const QString& path) {
        for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
            for (QAction* a : menu->actions())
                if (a->property("recent").toBool() && a->data().isValid() && a->text().endsWith(path)) {
                    frame->RefreshUi();
                    a->trigger();
                    return true;
                }
        return false;
    };
    ASSERT_TRUE(RecordDocument()); // an unsaved recording: opening asks first
    ui->answer = Answer::Cancel;
    ASSERT_TRUE(choose(good));
    EXPECT_TRUE(frame->Document().unsavedRecording) << "the recording stays open";
    EXPECT_TRUE(frame->RecentFiles().contains(good)) << "kept from opening, not failed";

    ui->answer = Answer::No;
    ui->shown.clear();
    ASSERT_TRUE(choose(broken));
    EXPECT_FALSE(ui->shown.empty()) << "the user is told";
    EXPECT_FALSE(frame->RecentFiles().contains(broken));
    EXPECT_TRUE(frame->RecentFiles().contains(good));
    EXPECT_TRUE(fs::exists(broken.toStdString())) << "the file itself is left alone";
    ASSERT_TRUE(choose(good));
    EXPECT_EQ(frame->Document().documentPath, good.toStdString());
}

// The reader's end of a recording arrives queued; a stop that comes first
// finishes the recording, and the late notification changes nothing.
TEST_F(Frame, RecordingEndBeforeAndAfterStop) {
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    frame->OnCommand(cmd::Record);
    ASSERT_TRUE(WaitFor([&] { return frame->PaneText(cmd::PaneRecord).contains("Recorded"); }, kDeadlineMs));
    // The stop runs before the queued call is delivered.
    frame->StopAcquisition();
    ASSERT_EQ(frame->ViewMode(), 2) << "the recording was kept";
    const uint32_t size = frame->Document().dataSize;
    EXPECT_GT(size, 0u);
    QApplication::processEvents();
    EXPECT_EQ(frame->ViewMode(), 2);
    EXPECT_EQ(frame->Document().dataSize, size);
    EXPECT_TRUE(frame->Document().IsOpen());
}

TEST_F(Frame, ChannelRequestsAndShortcuts) {
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    // Channels outside 0..7 are refused before they reach the labels.
    const QString before = frame->LiveBar()->InputText(0);
    EXPECT_EQ(frame->ForwardChannelRequest((9u << 16) | 1, 3), -1);
    EXPECT_EQ(frame->LiveBar()->InputText(0), before);
    frame->ForwardChannelRequest((1u << 16) | 28, 1);
    EXPECT_EQ(frame->LiveBar()->InputText(1), "- IN 2");
    frame->ForwardChannelRequest(12, 1);
    EXPECT_EQ(frame->LiveBar()->SyncText(), "CH2");

    auto key = [&](QEvent::Type type, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent e(type, k, m);
        QApplication::sendEvent(frame.get(), &e);
    };
    const intptr_t level = frame->Scope().Access(13, 0, 0);
    key(QEvent::KeyPress, Qt::Key_S);
    key(QEvent::KeyPress, Qt::Key_Up);
    EXPECT_EQ(frame->Scope().Access(13, 0, 0), level + 1);
    key(QEvent::KeyPress, Qt::Key_0);
    EXPECT_EQ(frame->LiveBar()->SyncText(), "OFF");
    key(QEvent::KeyPress, Qt::Key_5); // only two channels
    EXPECT_EQ(frame->LiveBar()->SyncText(), "OFF");
    key(QEvent::KeyPress, Qt::Key_1);
    EXPECT_EQ(frame->LiveBar()->SyncText(), "CH1");
    key(QEvent::KeyPress, Qt::Key_D);
    EXPECT_EQ(frame->Scope().Access(15, 0, 0), 1) << "falling edge";
    key(QEvent::KeyRelease, Qt::Key_S);
    key(QEvent::KeyPress, Qt::Key_Up);
    EXPECT_EQ(frame->Scope().Access(13, 0, 0), level + 1) << "S is no longer held";

    key(QEvent::KeyPress, Qt::Key_F12); // nobody takes it: handed to the view once, then dropped

    const int step = frame->LiveBar()->Spin()->value();
    const QString text = frame->LiveBar()->TimeDivText();
    key(QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(frame->LiveBar()->Spin()->value(), step + 1);
    EXPECT_NE(frame->LiveBar()->TimeDivText(), text);
}

TEST_F(Frame, CircularSettingWrittenWhenTheFrameCloses) {
    EXPECT_FALSE(frame->Action(cmd::CircleRecord)->isChecked());
    frame->OnCommand(cmd::CircleRecord);
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::CircleRecord)->isChecked());
    frame.reset();
    EXPECT_EQ(profile.GetInt("Program", "Circle Write", 0), 1);
    EXPECT_EQ(profile.GetInt("Program", "Use compression", -1), 1);
    Make();
    EXPECT_TRUE(frame->Action(cmd::CircleRecord)->isChecked());
}

TEST_F(Frame, LanguageSwitchAndFallback) {
    LanguagePack pack;
    pack.displayName = "Testish";
    pack.languageId = "407";
    pack.strings[61244] = "Testish";
    pack.strings[61253] = "407";
    pack.menus["32771"] = "&Begin/End\tAlt+S";
    std::ofstream(dir / "lang" / "Test.lng") << FormatLanguageFile(pack);
    std::ofstream(dir / "lang" / "Broken.lng") << "\x01\x02 not a language file";
    frame.reset();
    Make();
    QAction* item = nullptr;
    for (QAction* a : frame->findChildren<QAction*>())
        if (a->text() == "Testish") item = a;
    ASSERT_NE(item, nullptr) << "the language is listed, the broken file is not";
    item->trigger();
    EXPECT_EQ(frame->Action(cmd::StartStop)->text(), "&Begin/End");
    EXPECT_EQ(profile.GetString("Program", "Language", ""), "Test.lng");
    frame->OnCommand(cmd::LanguageBuiltIn);
    EXPECT_EQ(frame->Action(cmd::StartStop)->text(), "&Start/Stop");
    EXPECT_EQ(profile.GetString("Program", "Language", ""), "English");
}

// Every accelerator reaches its command in every shipped language: no title
// of the menu bar takes its Alt letter.
TEST_F(Frame, AcceleratorsWinOverMenuLettersInEveryLanguage) {
    for (const char* file : {"Deutsch.lng", "Cestina.lng"})
        fs::copy_file(fs::path(TARVEX_RESOURCES_DIR) / "lang" / file, dir / "lang" / file);
    frame.reset();
    Make();
    QApplication::setActiveWindow(frame.get());
    for (const QString& name : {QString("English"), QString("Deutsch"), QString::fromUtf8("Čeština")}) {
        SCOPED_TRACE(name.toStdString());
        QAction* language = nullptr;
        for (QAction* a : frame->findChildren<QAction*>())
            if (a->text() == name && a != frame->Action(cmd::LanguageBuiltIn)) language = a;
        if (name == "English") {
            frame->OnCommand(cmd::LanguageBuiltIn);
        } else {
            ASSERT_TRUE(language) << "the shipped language is listed";
            language->trigger();
        }
        // The shipped files choose free letters themselves: the titles are
        // shown as the file writes them.
        const QList<QAction*> titles = frame->menuBar()->actions();
        ASSERT_EQ(titles.size(), 6);
        for (int i = 0; i < 6 && name != "English"; ++i)
            EXPECT_EQ(titles[i]->text(), QString::fromStdString(MenuText("popup." + std::to_string(i), "")))
                << "popup." << i;
        // What the commands would do does not matter here: each action only
        // counts that its key reached it.
        std::map<QAction*, int> reached;
        std::vector<QAction*> accelerated;
        for (QAction* a : frame->findChildren<QAction*>()) {
            if (a->shortcut().isEmpty() || a->shortcut() == QKeySequence("Alt+F4")) continue;
            QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
            QObject::connect(a, &QAction::triggered, [&reached, a] { ++reached[a]; });
            accelerated.push_back(a);
        }
        ASSERT_GE(accelerated.size(), 20u);
        for (QAction* a : accelerated) {
            a->setEnabled(true);
            const QKeyCombination key = a->shortcut()[0];
            QTest::keyClick(frame.get(), key.key(), key.keyboardModifiers());
            EXPECT_EQ(reached[a], 1) << a->shortcut().toString().toStdString() << " -> " << a->text().toStdString();
            for (QMenu* m : frame->menuBar()->findChildren<QMenu*>())
                EXPECT_FALSE(m->isVisible()) << a->shortcut().toString().toStdString() << " opened " << m->title().toStdString();
        }
    }
}

// Czech and back: the idle status text and the channel bars' captions and
// tips follow at once, not after a restart.
TEST_F(Frame, StatusTextAndChannelBarsFollowALanguageSwitch) {
    fs::copy_file(fs::path(TARVEX_RESOURCES_DIR) / "lang" / "Cestina.lng", dir / "lang" / "Cestina.lng");
    frame.reset();
    Make();
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    const auto texts = [&] {
        return std::vector<QString>{frame->statusBar()->currentMessage(), frame->LiveBar()->SpinCaption(),
                                    frame->FileBar()->SpinCaption(), frame->LiveBar()->AveragingButton()->text(),
                                    frame->LiveBar()->SyncButton()->toolTip()};
    };
    const std::vector<QString> english = texts();
    EXPECT_EQ(english[0], "Ready");
    for (QAction* a : frame->findChildren<QAction*>())
        if (a->text() == QString::fromUtf8("Čeština")) a->trigger();
    const std::vector<QString> czech = texts();
    EXPECT_EQ(czech[0], QString::fromUtf8("Připraven"));
    for (size_t i = 0; i < english.size(); ++i) EXPECT_NE(czech[i], english[i]) << i;
    frame->OnCommand(cmd::LanguageBuiltIn);
    EXPECT_EQ(texts(), english);
}

TEST(FrameWithoutInstrument, StartShowsTheMessageAndStaysIdle) {
    setenv("TARVEX_DEVICE", "none", 1);
    MemorySettingsStore profile;
    LanguageManager languages(profile, "/nonexistent/");
    auto owned = std::make_unique<ScriptedUi>();
    ScriptedUi* ui = owned.get();
    {
        CMainFrame frame(profile, languages, std::move(owned));
        frame.SetOperationModeChooser([](ChannelSetup&) { return true; });
        EXPECT_EQ(frame.PaneText(cmd::PaneRecord).toStdString(), LoadText(61213));
        frame.OnCommand(cmd::StartStop);
        EXPECT_EQ(frame.ViewMode(), 0);
        EXPECT_EQ(ui->shown, std::vector<unsigned>{61216});
        EXPECT_EQ(frame.PaneText(cmd::PaneRecord).toStdString(), LoadText(61213));
    }
    setenv("TARVEX_DEVICE", "sim", 1);
}

// A document in the spectrum view and back; the number of points; the
// measurement panel's dock and the channel buttons of existing channels.
TEST_F(Frame, SpectrumViewPanelAndChannelButtons) {
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    EXPECT_TRUE(frame->LiveBar()->ChannelButton(1)->isEnabled());
    EXPECT_FALSE(frame->LiveBar()->ChannelButton(2)->isEnabled()) << "two channels";
    EXPECT_TRUE(frame->findChild<QDockWidget*>("MeasurementBar")->isVisible());
    frame->OnCommand(cmd::Record);
    ASSERT_TRUE(WaitRecorded(0.3)) << frame->PaneText(cmd::PaneRecord).toStdString();
    frame->OnCommand(cmd::Record);
    ASSERT_EQ(frame->ViewMode(), 2);

    frame->RefreshUi();
    ASSERT_TRUE(frame->Action(cmd::ViewSpectrum)->isEnabled());
    frame->OnCommand(cmd::ViewSpectrum);
    EXPECT_EQ(frame->Scope().timeView.load(), 0);
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::ViewSpectrum)->isChecked());
    EXPECT_TRUE(frame->FileBar()->DivisionText().endsWith("Hz")) << frame->FileBar()->DivisionText().toStdString();
    frame->OnCommand(cmd::SpectrumPoints512);
    EXPECT_EQ(frame->Scope().spectrumPoints.load(), 10);
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::SpectrumPoints512)->isChecked());
    EXPECT_FALSE(frame->Action(cmd::SpectrumPoints4096)->isChecked());
    frame->OnCommand(cmd::ViewSpectrum);
    EXPECT_EQ(frame->Scope().timeView.load(), 1);
    EXPECT_TRUE(frame->FileBar()->DivisionText().endsWith("s"));

    QDockWidget* panel = frame->findChild<QDockWidget*>("MeasurementBar");
    const bool shown = panel->isVisible();
    frame->OnCommand(cmd::MeasurementPanel);
    EXPECT_NE(panel->isVisible(), shown);
}

// Bookmarks set at marker 1, navigation, their way through the file; the
// arrangement commands; auto zoom of a selection.
TEST_F(Frame, BookmarksArrangeAndAutoZoom) {
    ASSERT_TRUE(RecordDocument());
    COscillogramView& picture = frame->findChild<CScopeViewWidget*>()->Oscillogram();
    const int64_t zoom = frame->Scope().timeDivisor.load();

    for (int column : {40, 10}) {
        ViewOverlay o = picture.Overlay();
        o.marker1 = column;
        picture.SetOverlay(o);
        frame->RefreshUi();
        frame->OnCommand(cmd::BookmarkToggle);
    }
    ASSERT_EQ(frame->Document().bookmarks.size(), 2u);
    EXPECT_EQ(frame->Document().bookmarks[0].position, 10 * zoom) << "kept in order";
    frame->RefreshUi();
    frame->OnCommand(cmd::BookmarkNext);
    EXPECT_GE(picture.Overlay().currentBookmark, 0);

    // Arranging without a visible channel changes nothing; with them, the
    // base lines are one lane apart.
    frame->Scope().channelOn[0] = 0;
    frame->Scope().channelOn[1] = 0;
    const int32_t before = frame->Scope().channelPosition[0];
    frame->OnCommand(cmd::ArrangeBaseLines);
    EXPECT_EQ(frame->Scope().channelPosition[0], before);
    frame->Scope().channelOn[0] = 1;
    frame->Scope().channelOn[1] = 1;
    frame->OnCommand(cmd::ArrangeBaseLines);
    const int32_t lane = frame->Scope().channelPosition[1] - frame->Scope().channelPosition[0];
    EXPECT_GT(lane, 0);
    const int ppd = int(PixelsPerDivision(picture.GridCode()));
    EXPECT_EQ(lane % ppd, 0) << "whole divisions of " << ppd;

    // A selection of 3000 points on a plot of ~1000 columns needs zoom 5.
    ViewOverlay o = picture.Overlay();
    o.selectionStart = 100;
    o.selectionEnd = 3100;
    picture.SetOverlay(o);
    frame->RefreshUi();
    ASSERT_TRUE(frame->Action(cmd::AutoZoom)->isEnabled());
    frame->OnCommand(cmd::AutoZoom);
    EXPECT_EQ(frame->Scope().timeDivisor.load(), 5u);
    EXPECT_EQ(frame->FileBar()->ZoomText(), "1:5");

    // Zoom to fit: the whole recording in the plot, the bar's read-out with it.
    frame->RefreshUi();
    ASSERT_TRUE(frame->Action(cmd::ZoomToFit)->isEnabled());
    EXPECT_EQ(frame->Action(cmd::ZoomToFit)->shortcut(), QKeySequence("Ctrl+0"));
    frame->OnCommand(cmd::ZoomToFit);
    CScopeViewWidget* view = frame->findChild<CScopeViewWidget*>();
    const int64_t fit = frame->Scope().timeDivisor.load();
    EXPECT_LE((view->TotalPoints() + fit - 1) / fit, view->viewport()->width() - kPlotLeft);
    EXPECT_EQ(view->FirstVisiblePoint(), 0);
    EXPECT_EQ(frame->FileBar()->ZoomText(), QStringLiteral("1:%1").arg(fit));

    // Saved with the document and read back.
    const std::string path = (dir / "marked.mwf").string();
    ui->save = {path, false, 1};
    frame->OnCommand(cmd::FileSave);
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(path)));
    EXPECT_EQ(frame->Document().bookmarks.size(), 2u);
}

// Find front: the dialog's level mark on the view, Find Next moving forward
// through the recording, and the message at the start of the file.
TEST_F(Frame, FindFrontDialogAndFindNext) {
    ASSERT_TRUE(RecordDocument());
    frame->RefreshUi();
    ASSERT_TRUE(frame->Action(cmd::FindFront)->isEnabled());
    frame->OnCommand(cmd::FindFront);
    auto* dlg = frame->findChild<CFindFrontDlg*>();
    ASSERT_NE(dlg, nullptr);
    auto* view = frame->findChild<CScopeViewWidget*>();
    dlg->LevelSpin()->setValue(30);
    EXPECT_EQ(view->Oscillogram().Overlay().levelPreviewChannel, 0);
    EXPECT_EQ(view->Oscillogram().Overlay().levelPreview, 30);
    EXPECT_EQ(dlg->LevelText(), "0.3V");

    // IN 1 is a 1 kHz sine: rising through 0.3 V once a millisecond.
    const int64_t before = view->FirstVisiblePoint();
    emit dlg->FindNext(dlg->Settings());
    const int64_t first = view->FirstVisiblePoint();
    EXPECT_GT(first, before);
    emit dlg->FindNext(dlg->Settings());
    EXPECT_GT(view->FirstVisiblePoint(), first);
    EXPECT_TRUE(ui->shown.empty());
    // Marker 1 stands on the front: the panel reads the level there.
    ASSERT_GE(view->Oscillogram().Overlay().marker1, 0) << "the front found is not marked";
    EXPECT_NEAR(frame->Panel()->Values().marker1[0].mean, 0.3, 0.1);

    // Backward from the very start: the beginning of the file.
    view->ScrollBy(-view->ScrollPosition(Qt::Horizontal), 0);
    dlg->BackwardButton()->setChecked(true);
    emit dlg->FindNext(dlg->Settings());
    EXPECT_EQ(ui->shown, std::vector<unsigned>{61274});
    dlg->close();
    EXPECT_EQ(view->Oscillogram().Overlay().levelPreviewChannel, -1) << "the mark goes with the dialog";
}

// The bookmarks table: rows with time and comment, comment edited in place,
// a row deleted, Enter moves to the bookmark.
TEST_F(Frame, BookmarksTable) {
    ASSERT_TRUE(RecordDocument());
    frame->Document().bookmarks = {{100, "first"}, {2500, "second"}, {5000, ""}};
    frame->RefreshUi();
    ASSERT_TRUE(frame->Action(cmd::BookmarkShowAll)->isEnabled());
    frame->OnCommand(cmd::BookmarkShowAll);
    auto* table = frame->findChild<CBookmarksTable*>("BookmarksTable");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 3);
    const uint32_t rate = frame->Scope().sampleRate.load();
    EXPECT_EQ(table->item(1, 0)->text().toStdString(), BookmarkTimeText(2500, rate));
    EXPECT_EQ(table->item(1, 1)->text(), "second");
    // The table as large as its rows and columns: no scroll bar, every row
    // whole in sight, with three bookmarks and with one.
    for (size_t marks : {3u, 1u}) {
        if (marks == 1) {
            table->close();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            frame->Document().bookmarks.resize(1);
            frame->OnCommand(cmd::BookmarkShowAll);
            table = frame->findChild<CBookmarksTable*>("BookmarksTable");
            ASSERT_TRUE(table && table->isVisible() && table->rowCount() == 1);
        }
        QApplication::processEvents();
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible()) << marks << " bookmarks";
        EXPECT_FALSE(table->verticalScrollBar()->isVisible()) << marks << " bookmarks";
        for (int r = 0; r < table->rowCount(); ++r)
            EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(table->model()->index(r, 1))))
                << "row " << r << " of " << marks;
    }
    table->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frame->Document().bookmarks = {{100, "first"}, {2500, "second"}, {5000, ""}};
    frame->OnCommand(cmd::BookmarkShowAll);
    table = frame->findChild<CBookmarksTable*>("BookmarksTable");
    ASSERT_EQ(table->rowCount(), 3);

    table->item(1, 1)->setText("renamed"); // as the in-place editor stores it
    EXPECT_EQ(frame->Document().bookmarks[1].comment, "renamed");
    table->setCurrentCell(0, 0);
    table->DeleteSelected();
    ASSERT_EQ(frame->Document().bookmarks.size(), 2u);
    EXPECT_EQ(table->rowCount(), 2);
    table->setCurrentCell(1, 0);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(table, &enter);
    auto* view = frame->findChild<CScopeViewWidget*>();
    EXPECT_EQ(view->Oscillogram().Overlay().currentBookmark, 1);
    EXPECT_FALSE(table->isVisible());
}

// A recording whose save fails stays open under a recovery name; the next
// start offers it, and Save then gives it its name.
TEST_F(Frame, AFailedSaveOfARecordingIsOfferedAtTheNextStart) {
    ASSERT_TRUE(RecordDocument());
    const uint32_t bytes = frame->Document().dataSize;
    ASSERT_GT(bytes, 0u);
    fs::create_directories(dir / "taken.mwf");
    ui->save = {(dir / "taken.mwf").string(), false, 1};
    frame->OnCommand(cmd::FileSave);
    EXPECT_EQ(ui->shown, std::vector<unsigned>{IDS_SAVE_FAILED});
    ASSERT_TRUE(frame->Document().IsOpen());
    EXPECT_TRUE(frame->Document().unsavedRecording);
    EXPECT_TRUE(frame->windowTitle().startsWith("Tarvex - Recovered-")) << frame->windowTitle().toStdString();

    ui->answer = Answer::No; // quitting without saving keeps the recovered file
    frame.reset();
    Make();
    ui->answer = Answer::Yes;
    ASSERT_TRUE(frame->OfferRecoveredRecording());
    EXPECT_EQ(ui->asked, std::vector<unsigned>{IDS_RECOVERY_QUESTION});
    EXPECT_EQ(frame->ViewMode(), 2);
    EXPECT_EQ(frame->Document().dataSize, bytes);
    EXPECT_TRUE(frame->Document().unsavedRecording);

    ui->save = {(dir / "saved.mwf").string(), false, 1};
    frame->OnCommand(cmd::FileSave);
    EXPECT_EQ(frame->Document().documentPath, (dir / "saved.mwf").string());
    EXPECT_EQ(fs::file_size(dir / "saved.mwf"), frame->Document().Header().Needed());
    EXPECT_TRUE(frame->Document().RecoveredRecordings().empty());
    EXPECT_FALSE(frame->OfferRecoveredRecording()) << "nothing left to offer";
}

// A recording the program did not end (a crash, a kill) is recovered at the
// next start and offered; a record file that cannot be is moved aside with
// a message.
TEST_F(Frame, ARecordingOfAnEndedRunIsOfferedAtTheNextStart) {
    frame->Document().maxRecordBytes = 16 << 20;
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    frame->OnCommand(cmd::Record);
    ASSERT_TRUE(WaitRecorded(0.5));
    // The record file as a killed run leaves it: taken while it records.
    const fs::path record = dir / "XDG_CACHE_HOME" / "Tarvex" / "Noname.tmp";
    const fs::path left = dir / "left.tmp";
    fs::copy_file(record, left);
    frame.reset();
    ASSERT_FALSE(fs::exists(record));
    fs::copy_file(left, record);
    std::ifstream in(left, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto state = NewestRecordState(bytes.data() + bytes.size() - RECORD_STATE_BYTES, RECORD_STATE_BYTES);
    ASSERT_TRUE(state && state->recording);

    Make();
    ui->answer = Answer::Yes;
    ASSERT_TRUE(frame->OfferRecoveredRecording());
    EXPECT_EQ(ui->asked, std::vector<unsigned>{IDS_RECOVERY_QUESTION});
    EXPECT_TRUE(ui->shown.empty());
    EXPECT_EQ(frame->ViewMode(), 2);
    const CWaveDocument& doc = frame->Document();
    EXPECT_TRUE(doc.unsavedRecording);
    EXPECT_EQ(doc.Header().ChannelCount(), 2u);
    EXPECT_EQ(doc.dataSize, WholeTimePointBytes(state->writePos, 1, 2));
    EXPECT_GE(doc.dataSize, 2 * 3 / 2 * uint64_t(frame->Scope().sampleRate.load()) * 4 / 10) << "0.4 s at least";
    const uint64_t head = doc.Header().HeadBytes();
    EXPECT_TRUE(std::equal(doc.dataArea, doc.dataArea + doc.dataSize, bytes.begin() + std::ptrdiff_t(head)));
    EXPECT_TRUE(frame->windowTitle().startsWith("Tarvex - Recovered-")) << frame->windowTitle().toStdString();

    // A record file with no state is moved aside and named.
    ui->answer = Answer::No;
    frame.reset();
    std::ofstream(record, std::ios::binary) << "not a recording";
    Make();
    EXPECT_FALSE(frame->OfferRecoveredRecording());
    EXPECT_EQ(ui->shown, std::vector<unsigned>{IDS_RECORD_UNRECOVERABLE});
    EXPECT_FALSE(fs::exists(record));
    bool aside = false;
    for (const auto& e : fs::directory_iterator(record.parent_path()))
        aside = aside || e.path().filename().string().rfind("Unrecoverable-", 0) == 0;
    EXPECT_TRUE(aside);
}

// Set/Remove (Ctrl+F2) in cursor mode works at the cursor's column, whether
// or not marker 1 is placed.
TEST_F(Frame, SetRemoveBookmarkAtTheCursor) {
    ASSERT_TRUE(RecordDocument());
    COscillogramView& picture = frame->findChild<CScopeViewWidget*>()->Oscillogram();
    const int64_t zoom = frame->Scope().timeDivisor.load();
    ViewOverlay o = picture.Overlay();
    o.cursorMode = 1;
    o.cursorX = 25;
    o.marker1 = -1;
    picture.SetOverlay(o);
    frame->RefreshUi();
    frame->OnCommand(cmd::BookmarkToggle);
    ASSERT_EQ(frame->Document().bookmarks.size(), 1u);
    EXPECT_EQ(frame->Document().bookmarks[0].position, 25 * zoom);
    frame->OnCommand(cmd::BookmarkToggle);
    EXPECT_TRUE(frame->Document().bookmarks.empty()) << "a second Set/Remove removes it";
}

// The measurement panel never keeps readings of data that is no longer under
// the markers: scrolling, a zoom step, the spectrum's points and scroll bar
// compute both markers again; Save (which reloads the file) and opening
// another file clear it.
TEST_F(Frame, MeasurementPanelFollowsTheData) {
    ASSERT_TRUE(RecordDocument());
    CScopeViewWidget* view = frame->View();
    COscillogramView& picture = view->Oscillogram();
    CMeasurementPanel* panel = frame->Panel();
    ViewOverlay o = picture.Overlay();
    o.marker1 = 40;  // a column
    o.marker2 = 100; // a sample
    picture.SetOverlay(o);
    view->RecalcMarker(0);
    const auto marker1Sample = [&] {
        return view->FirstVisiblePoint() + int64_t(frame->Scope().timeDivisor.load()) * 40;
    };
    ASSERT_EQ(panel->Values().marker1Position, marker1Sample());

    view->ScrollBy(37, 0);
    EXPECT_EQ(panel->Values().marker1Position, marker1Sample()) << "after a scroll";
    EXPECT_EQ(panel->Values().marker2Position, 100);
    const MarkerValues scrolled = panel->Values();

    frame->FileBar()->Spin()->setValue(2); // 1:5
    ASSERT_EQ(frame->Scope().timeDivisor.load(), 5u);
    EXPECT_EQ(panel->Values().marker1Position, marker1Sample()) << "after the zoom spin";
    QKeyEvent minus(QEvent::KeyPress, Qt::Key_Minus, Qt::ControlModifier);
    QApplication::sendEvent(view, &minus);
    EXPECT_EQ(frame->Scope().timeDivisor.load(), 10u) << "one step out";
    EXPECT_EQ(panel->Values().marker1Position, marker1Sample()) << "after Ctrl+minus";
    EXPECT_NE(panel->Values(), scrolled);

    // Spectrum: marker 1 on its column over other lines.
    frame->RefreshUi();
    frame->OnCommand(cmd::ViewSpectrum);
    ASSERT_EQ(frame->Scope().timeView.load(), 0);
    o = picture.Overlay();
    o.marker1 = 30;
    o.marker2 = 5;
    picture.SetOverlay(o);
    view->RecalcMarker(0);
    for (unsigned points : {cmd::SpectrumPoints4096, cmd::SpectrumPoints512}) {
        frame->RefreshUi();
        frame->OnCommand(points);
        const MarkerValues shown = panel->Values();
        view->RecalcMarker(0);
        EXPECT_EQ(shown, panel->Values()) << "after spectrum points " << points;
    }
    if (!view->SpectrumBar()->isHidden()) {
        view->SpectrumBar()->setValue(7);
        EXPECT_EQ(panel->Values().marker1Position, 7 + 30) << "after the spectrum scroll bar";
    }
    frame->RefreshUi();
    frame->OnCommand(cmd::ViewSpectrum);

    // Save reloads the file: the markers are gone and so are their values.
    o = picture.Overlay();
    o.marker1 = 40;
    picture.SetOverlay(o);
    view->RecalcMarker(0);
    ASSERT_NE(panel->ValueText(0), "--.--");
    const std::string path = (dir / "saved.mwf").string();
    ui->save = {path, false, 1};
    frame->OnCommand(cmd::FileSave);
    ASSERT_EQ(frame->Document().documentPath, path);
    // The markers stand one division in again, read on the reloaded data.
    const int64_t ppd = PixelsPerDivision(picture.GridCode());
    const int64_t oneDivision = view->FirstVisiblePoint() + int64_t(frame->Scope().timeDivisor.load()) * ppd;
    EXPECT_EQ(panel->Values().marker1Position, oneDivision) << "after Save";
    EXPECT_NE(panel->ValueText(0), "--.--") << "after Save";

    picture.SetOverlay(o);
    view->RecalcMarker(0);
    ASSERT_EQ(panel->Values().marker1Position, marker1Sample());
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(path)));
    EXPECT_EQ(panel->Values().marker1Position, oneDivision) << "after opening a file";
}

// Every change of data (a start, a finished recording, an opened file) puts
// both markers one division into the plot: the panel reads there at once,
// live too, and Set/Remove (Ctrl+F2) sets a bookmark there.
TEST_F(Frame, NewDataPutsBothMarkersOneDivisionIn) {
    CScopeViewWidget* view = frame->View();
    COscillogramView& picture = view->Oscillogram();
    CMeasurementPanel* panel = frame->Panel();
    const auto ppd = [&] { return int32_t(PixelsPerDivision(picture.GridCode())); };
    const auto atOneDivision = [&](const char* when) {
        const ViewOverlay o = picture.Overlay();
        EXPECT_EQ(o.marker1, ppd()) << when;
        const int64_t zoom = frame->ViewMode() == 2 ? int64_t(frame->Scope().timeDivisor.load()) : 0;
        EXPECT_EQ(o.marker2, zoom ? view->FirstVisiblePoint() + zoom * ppd() : ppd()) << when;
        EXPECT_EQ(o.cursorMode, 0) << when;
        EXPECT_EQ(o.selectionStart, -1) << when;
    };
    const auto toggleSetsABookmark = [&](const char* when) {
        frame->RefreshUi();
        frame->Action(cmd::BookmarkToggle)->trigger();
        ASSERT_EQ(frame->Document().bookmarks.size(), 1u) << when;
        EXPECT_EQ(frame->Document().bookmarks[0].position,
                  view->FirstVisiblePoint() + int64_t(frame->Scope().timeDivisor.load()) * ppd())
            << when;
    };
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    atOneDivision("after the start");
    EXPECT_TRUE(WaitFor([&] { return panel->ValueText(0) != "--.--"; }, kDeadlineMs)) << "live values";

    frame->OnCommand(cmd::Record);
    ASSERT_TRUE(WaitRecorded(0.3));
    frame->OnCommand(cmd::Record);
    ASSERT_EQ(frame->ViewMode(), 2);
    atOneDivision("after the recording");
    EXPECT_NE(panel->ValueText(0), "--.--") << "after the recording";
    toggleSetsABookmark("after the recording");

    const std::string path = (dir / "markers.mwf").string();
    ui->save = {path, false, 1};
    frame->OnCommand(cmd::FileSave);
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(path)));
    frame->OnCommand(cmd::BookmarkDeleteAll);
    ASSERT_TRUE(frame->Document().bookmarks.empty());
    atOneDivision("after opening a file");
    EXPECT_NE(panel->ValueText(0), "--.--") << "after opening a file";
    toggleSetsABookmark("after opening a file");
}

// A run always starts in the time view; a time-base step of a running
// acquisition keeps the vertical scroll position; an opened file is drawn in
// its own colours, not in those of what was shown before.
TEST_F(Frame, StartsInTimeViewKeepsScrollAndDrawsFileColours) {
    ASSERT_TRUE(RecordDocument());
    frame->RefreshUi();
    frame->OnCommand(cmd::ViewSpectrum);
    ASSERT_EQ(frame->Scope().timeView.load(), 0);
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    EXPECT_EQ(frame->Scope().timeView.load(), 1) << "the run opened in the spectrum view";

    CScopeViewWidget* view = frame->View();
    const int64_t ppd = PixelsPerDivision(view->Oscillogram().GridCode());
    view->ScrollBy(0, 3 * ppd);
    const int64_t scrolled = view->ScrollPosition(Qt::Vertical);
    ASSERT_NE(scrolled, view->VerticalMiddle());
    QSpinBox* step = frame->LiveBar()->Spin();
    step->setValue(step->value() == step->maximum() ? step->value() - 1 : step->value() + 1);
    ASSERT_TRUE(Live());
    EXPECT_EQ(view->ScrollPosition(Qt::Vertical) - view->VerticalMiddle(), scrolled - view->VerticalMiddle())
        << "a time-base step recentred the view";
    frame->OnCommand(cmd::StartStop);

    // Red traces saved with the file, blue ones on screen before it opens.
    ASSERT_TRUE(RecordDocument());
    const auto colour = [&](uint32_t colorref) {
        for (int ch = 0; ch < 2; ++ch) frame->Scope().Access(8, ch, colorref);
    };
    const auto pixels = [&](QRgb rgb) {
        view->viewport()->repaint();
        const QImage picture = view->ShownPicture();
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) count += (picture.pixel(x, y) & 0xFFFFFF) == rgb;
        return count;
    };
    colour(0x0000FF); // COLORREF red
    const std::string path = (dir / "red.mwf").string();
    ui->save = {path, false, 1};
    frame->OnCommand(cmd::FileSave);
    colour(0xFF0000); // COLORREF blue
    ASSERT_GT(pixels(0x0000FF), 0);
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(path)));
    EXPECT_GT(pixels(0xFF0000), 0) << "the file's own colour";
    EXPECT_EQ(pixels(0x0000FF), 0) << "the colour shown before";
}

// Scripts and plug-ins read the current bookmark (code 33) and go to one
// (code 34) through the channel requests, as the bookmark table does.
TEST_F(Frame, BookmarkRequestsForScriptsAndPlugins) {
    ASSERT_TRUE(RecordDocument());
    CScopeViewWidget* view = frame->View();
    const int32_t far = int32_t(frame->View()->TotalPoints() - 10);
    frame->Document().bookmarks = {{100, "near"}, {far, "far"}};
    frame->RefreshUi();
    EXPECT_EQ(frame->ForwardChannelRequest(33, 0), -1) << "none chosen yet";

    struct Case {
        intptr_t asked;
        int32_t chosen;
    };
    for (const Case& c : {Case{1, 1}, Case{-1, 1}, Case{7, 0}, Case{1, 1}}) {
        frame->ForwardChannelRequest(34, c.asked);
        EXPECT_EQ(frame->ForwardChannelRequest(33, 0), c.chosen) << "go to " << c.asked;
        const int64_t position = frame->Document().bookmarks[size_t(c.chosen)].position;
        const int64_t zoom = frame->Scope().timeDivisor.load();
        EXPECT_LE(view->FirstVisiblePoint(), position);
        EXPECT_EQ(view->FirstVisiblePoint() + zoom * view->Oscillogram().Overlay().marker1, position)
            << "marker 1 on the bookmark";
        EXPECT_EQ(view->Oscillogram().Overlay().currentBookmark, c.chosen);
    }
}

// F1 shows the guide in the program's own viewer: links, back and forward,
// finding a text; a missing guide is reported with where it was looked for.
TEST_F(Frame, UserGuideInTheProgramsOwnViewer) {
    const fs::path folder = dir / "program";
    fs::create_directories(folder);
    std::ofstream(folder / "Help.htm") << "<html><head><title>Guide</title></head><body>"
                                          "<p>Start here.</p><a href=\"more.htm\">more</a></body></html>";
    std::ofstream(folder / "more.htm") << "<html><body><p>Second page with the needle.</p></body></html>";
    setenv("TARVEX_HOME", folder.c_str(), 1);

    frame->OnCommand(cmd::UserGuide);
    CHtmlViewer* guide = frame->Guide();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(guide->windowTitle(), "Guide");
    EXPECT_FALSE(guide->Action(32874)->isEnabled()) << "nothing to go back to";
    emit guide->Browser()->anchorClicked(QUrl("more.htm"));
    EXPECT_TRUE(guide->Browser()->source().path().endsWith("more.htm"));
    EXPECT_TRUE(guide->FindText("needle"));
    EXPECT_EQ(guide->Browser()->textCursor().selectedText(), "needle");
    EXPECT_TRUE(guide->FindText("needle")) << "wraps to the top";
    EXPECT_FALSE(guide->FindText("absent"));
    ASSERT_TRUE(guide->Action(32874)->isEnabled());
    guide->Action(32874)->trigger();
    EXPECT_TRUE(guide->Browser()->source().path().endsWith("Help.htm"));
    EXPECT_TRUE(guide->Action(32875)->isEnabled());
    frame->OnCommand(cmd::UserGuide);
    EXPECT_EQ(frame->Guide(), guide) << "one window, raised again";
    EXPECT_TRUE(ui->shown.empty());

    fs::remove(folder / "Help.htm");
    frame->OnCommand(cmd::UserGuide);
    EXPECT_EQ(ui->shown, std::vector<unsigned>{61247});
    unsetenv("TARVEX_HOME");
}

// A front that is not there: every failed pass asks the Yes/No question again
// (never an information box), until the user answers No.
TEST_F(Frame, FindFrontAsksAgainWhileTheFrontIsNotThere) {
    ASSERT_TRUE(RecordDocument());
    frame->RefreshUi();
    frame->OnCommand(cmd::FindFront);
    auto* dlg = frame->findChild<CFindFrontDlg*>();
    ASSERT_NE(dlg, nullptr);
    dlg->LevelSpin()->setValue(1500); // 15 V: far above the signal
    const int64_t before = frame->findChild<CScopeViewWidget*>()->FirstVisiblePoint();
    ui->answers = {Answer::Yes, Answer::Yes, Answer::No};
    emit dlg->FindNext(dlg->Settings());
    EXPECT_EQ(ui->asked, (std::vector<unsigned>{61276, 61276, 61276}));
    EXPECT_TRUE(ui->shown.empty());
    EXPECT_EQ(frame->findChild<CScopeViewWidget*>()->FirstVisiblePoint(), before);
    dlg->close();
}

// A valid preset becomes the last one loaded before anything is asked: a
// save question cancelled (nothing started) leaves its name proposed, and so
// does an "Operation mode" dialog cancelled.
TEST_F(Frame, ALoadedPresetIsTheLastOneWhateverTheQuestionsAnswer) {
    frame->OnCommand(cmd::StartStop);
    ASSERT_EQ(frame->ViewMode(), 1);
    ui->presetName = "Engine";
    frame->OnCommand(cmd::SavePreset);
    const fs::path engine = fs::path(getenv("XDG_DATA_HOME")) / "Tarvex" / "Presets" / "Engine.upf";
    ASSERT_TRUE(fs::exists(engine));
    frame->OnCommand(cmd::StartStop); // stop
    ASSERT_TRUE(RecordDocument());    // through "Operation mode": no preset's set-up any more
    EXPECT_TRUE(frame->PresetName().isEmpty());

    ui->answer = Answer::Cancel; // to the save question of the recording
    frame->LoadPresetFile("Presets/Engine", QString::fromStdString(engine.string()));
    EXPECT_FALSE(frame->Device().running.load()) << "the recording kept it from starting";
    EXPECT_EQ(frame->PresetName(), "Presets/Engine");
    frame->SetOperationModeChooser([](ChannelSetup&) { return false; });
    frame->OnCommand(cmd::StartStop); // the dialog cancelled
    EXPECT_EQ(frame->PresetName(), "Presets/Engine");

    ui->answer = Answer::No;
    ui->proposals.clear();
    ui->presetName.clear();
    frame->LoadPresetFile("Presets/Engine", QString::fromStdString(engine.string()));
    ASSERT_TRUE(frame->Device().running.load());
    frame->OnCommand(cmd::SavePreset);
    EXPECT_EQ(ui->ProposedNames(), std::vector<std::string>{"Engine"});
}

// The name proposed when saving a preset is the last preset's, until an
// acquisition is started from the "Operation mode" dialog; the preset tree
// opened from the menu sits 4 pixels inside the view's corner.
TEST_F(Frame, OperationModeStartForgetsThePresetAndTheTreeOpensAtTheView) {
    frame->OnCommand(cmd::StartStop);
    ASSERT_EQ(frame->ViewMode(), 1);
    ui->presetName = "Engine";
    frame->OnCommand(cmd::SavePreset);
    ui->presetName.clear();
    frame->OnCommand(cmd::SavePreset);
    frame->OnCommand(cmd::StartStop); // stop
    frame->OnCommand(cmd::StartStop); // start through "Operation mode"
    ASSERT_EQ(frame->ViewMode(), 1);
    frame->OnCommand(cmd::SavePreset);
    EXPECT_EQ(ui->ProposedNames(), (std::vector<std::string>{"", "Engine", ""}));

    frame->RefreshUi();
    ASSERT_TRUE(frame->Action(cmd::LoadPreset)->isEnabled());
    frame->OnCommand(cmd::LoadPreset);
    auto* tree = frame->findChild<CPresetTreeWnd*>();
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->isVisible());
    EXPECT_EQ(tree->pos(), frame->findChild<CScopeViewWidget*>()->mapToGlobal(QPoint(4, 4)));
    tree->hide();
}

// In a 1024 x 640 window the channel bar and the measurement panel are both
// whole: no bar row (the last channel, S and Avg) lies under the panel, and
// the panel shows its time row.
TEST_F(Frame, BarAndPanelFitASmallWindow) {
    frame->resize(1024, 640);
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    QApplication::processEvents();
    auto* live = frame->findChild<QDockWidget*>("LiveBar");
    auto* panel = frame->findChild<QDockWidget*>("MeasurementBar");
    ASSERT_TRUE(live->isVisible() && panel->isVisible());
    EXPECT_FALSE(live->geometry().intersects(panel->geometry()));
    for (QWidget* w : {static_cast<QWidget*>(frame->LiveBar()->ChannelButton(7)),
                       static_cast<QWidget*>(frame->LiveBar()->SyncButton()),
                       static_cast<QWidget*>(frame->LiveBar()->AveragingButton())}) {
        const QRect r(w->mapTo(frame.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(live->geometry().contains(r)) << w->objectName().toStdString();
    }
    EXPECT_GE(frame->Panel()->height(), 246) << "the time row is cut off";
}

// Stopping a live run keeps its last picture on screen, frozen, with the
// channel settings beside it; the next run takes over from it.
TEST_F(Frame, StopKeepsTheLastLivePicture) {
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    CScopeViewWidget* view = frame->View();
    ASSERT_TRUE(WaitFor([&] { return view->LiveSequence() > 2; }, kDeadlineMs));
    frame->OnCommand(cmd::StartStop);
    ASSERT_EQ(frame->ViewMode(), 0);
    ASSERT_TRUE(view->ShowsFrozenPicture()) << "the splash picture came back";
    const QImage kept = view->ShownPicture().copy();
    view->viewport()->repaint();
    const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect common = kept.rect() & shown.rect();
    ASSERT_FALSE(common.isEmpty());
    EXPECT_EQ(shown.copy(common), kept.copy(common)) << "the view does not show the last live picture";
    EXPECT_TRUE(frame->findChild<QDockWidget*>("LiveBar")->isVisible());
    EXPECT_FALSE(frame->LiveBar()->isEnabled());
    EXPECT_EQ(frame->LiveBar()->InputText(0), "IN 1");

    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    EXPECT_TRUE(frame->LiveBar()->isEnabled());
    EXPECT_FALSE(view->ShowsFrozenPicture());
}

// The channel bar's buttons and the panel's rows carry the trace colours,
// and follow a colour change; channels beyond the count carry none.
TEST_F(Frame, ChannelColoursOnTheBarAndThePanel) {
    frame->OnCommand(cmd::StartStop);
    ASSERT_TRUE(Live());
    const auto traceColour = [&](int channel) {
        return QColor::fromRgb(QRgb(frame->Scope().palette[size_t(channel)] & 0xFFFFFF));
    };
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(frame->LiveBar()->ChannelColour(ch), traceColour(ch));
        EXPECT_EQ(frame->Panel()->ChannelColour(ch), traceColour(ch));
        EXPECT_FALSE(frame->LiveBar()->ChannelButton(ch)->icon().isNull());
    }
    EXPECT_NE(traceColour(0), traceColour(1)) << "two channels alike";
    EXPECT_FALSE(frame->LiveBar()->ChannelColour(2).isValid());
    frame->ForwardChannelRequest(8, 0x0000FF); // COLORREF red for channel 1
    EXPECT_EQ(frame->LiveBar()->ChannelColour(0), QColor(255, 0, 0));
    EXPECT_EQ(frame->Panel()->ChannelColour(0), QColor(255, 0, 0));
}
