// Printing and picture series from the main window, through the frame's own
// command path: the print dialog and the picture dialog are answered by
// setting their controls, the progress is scripted, the output is a PDF file
// or JPEG files in a private folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/CommandIds.h"
#include "app/MainFrame.h"
#include "output/qt/JobProgress.h"
#include "output/qt/PagePreviewFrame.h"
#include "output/qt/PictureDialog.h"
#include "output/qt/PrintCommand.h"
#include "display/qt/ScopeViewWidget.h"
#include "platform/Language.h"
#include "platform/Settings.h"
#include "output/PictureSeries.h"
#include "support/ScriptedUi.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

// Records the steps; answers Cancel at step `cancelAt` and runs `during`
// at every step (the job runs then).
class ScriptedProgress : public JobProgress {
public:
    // The record lives outside the progress object because the factory makes a new
    // ScriptedProgress for each job, which the frame owns; begins, ends and steps therefore add up
    // over the jobs of a test.
    struct Log {
        unsigned textId = 0;
        int begins = 0, ends = 0;
        std::vector<std::pair<int, int>> steps;
    };
    ScriptedProgress(Log& log, int cancelAt, std::function<void()> during)
        : log_(log), cancelAt_(cancelAt), during_(std::move(during)) {}
    void Begin(unsigned textId, int) override {
        log_.textId = textId;
        ++log_.begins;
    }
    // The step is recorded before `during` runs, so whatever `during` does to the frame happens in
    // the middle of the job. Returning false is the Cancel answer; with cancelAt 3 the steps 1 and
    // 2 return true and step 3 returns false.
    bool Step(int item, int total) override {
        log_.steps.emplace_back(item, total);
        if (during_) during_();
        return item != cancelAt_;
    }
    void End() override { ++log_.ends; }

private:
    Log& log_;
    int cancelAt_;
    std::function<void()> during_;
};

// Runs the event loop by hand until `done` holds, as the frame's timers and queued signals need it
// to make progress. The condition is tested before the clock, so one that already holds returns
// true without handling any event; false means that more than `ms` milliseconds went by.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Pages of a PDF file: its page objects; `landscape` tells whether the first
// page is wider than high.
int PdfPages(const fs::path& path, bool* landscape = nullptr) {
    // A file that is missing or cannot be opened leaves the string empty, which gives 0 pages and
    // landscape false rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string pdf = s.str();
    if (landscape) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The first MediaBox found stands for the first page; a missing box, or one without four
        // numbers, counts as not landscape.
        const size_t box = pdf.find("/MediaBox");
        *landscape = box != std::string::npos &&
                     std::sscanf(pdf.c_str() + box, "/MediaBox [%lf %lf %lf %lf]", &x0, &y0, &x1, &y1) == 4 &&
                     x1 - x0 > y1 - y0;
    }
    int pages = 0;
    // The search text is also the start of "/Type /Pages", the node of the page tree, so such hits
    // are left out by comparing 12 characters. A file with one tree node and three page objects
    // gives 3.
    for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
        if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
    return pages;
}

// Directory iteration has no defined order, so the names are sorted to compare with fixed lists.
// Subfolders are listed too, but not what is inside them.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PrintFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable string,
        // and `dir` is taken from it only after the call.
        std::string templ = (fs::temp_directory_path() / "tarvex-print-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        out = dir / "out";
        fs::create_directories(out);
        fs::create_directories(dir / "lang");
        // The variables are set before Make() so that folders looked up through them while the
        // frame is built or used lie under `dir` and go away with it.
        for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            fs::create_directories(dir / v);
            setenv(v, (dir / v).c_str(), 1);
        }
        languages = std::make_unique<LanguageManager>(profile, (dir / "lang").string() + "/");
        Make();
    }
    // Builds the frame with its dialogs, channel choice and progress replaced by scripted ones. A
    // test can reset the frame and call this again to act out a restart: `profile` and `languages`
    // stay, while `ui` is a new object with empty records.
    void Make() {
        auto owned = std::make_unique<test::ScriptedUi>();
        // The frame takes ownership of the scripted UI; this plain pointer is good only as long as
        // that frame lives and has to be set again with each new one.
        ui = owned.get();
        frame = std::make_unique<CMainFrame>(profile, *languages, std::move(owned));
        frame->SetOperationModeChooser([](ChannelSetup& s) {
            s = ChannelSetup{false, 2};
            return true;
        });
        // answerDialog is looked up when a dialog is run, so tests can change it between commands.
        // With none set, the dialog counts as cancelled.
        frame->SetDialogRunner([this](QDialog& d) { return answerDialog ? answerDialog(d) : int(QDialog::Rejected); });
        // cancelAt and `during` are read when a job asks for its progress; a change made later
        // than that does not reach the running job.
        frame->SetJobProgressFactory([this] { return std::make_unique<ScriptedProgress>(log, cancelAt, during); });
        frame->resize(1000, 700);
        frame->show();
    }
    void TearDown() override {
        // The frame goes first, because it was built on `languages` and `profile`, which live on
        // until the fixture itself is destroyed. The folder is removed last, when no frame is left
        // that could use files in it.
        frame.reset();
        SetActiveLanguage(nullptr);
        fs::remove_all(dir);
    }
    // Makes a short real recording: start the device, wait for the first stored data, switch
    // recording on, let it run, switch it off. Its length depends on timing, so tests work out
    // page counts from the page model instead of fixed numbers. False means a wait ran out or the
    // frame did not end in view mode 2.
    bool RecordDocument() {
        frame->OnCommand(cmd::StartStop);
        if (!WaitFor([&] { return frame->Scope().storeWritePos.load() > 0; })) return false;
        frame->OnCommand(cmd::Record);
        if (!WaitFor([&] { return frame->PaneText(cmd::PaneRecord).contains("Recorded: "); })) return false;
        QElapsedTimer t;
        t.start();
        // The result is ignored on purpose of the wait itself: it passes about 400 ms with events
        // handled, where a plain sleep would stall the event loop while data is being recorded.
        WaitFor([&] { return t.elapsed() > 400; });
        frame->OnCommand(cmd::Record);
        return frame->ViewMode() == 2;
    }
    // Selects time points [start, end) in the view.
    void Select(int32_t start, int32_t end) {
        // The overlay is read, changed and written back whole, so that its other fields keep their
        // values.
        ViewOverlay o = frame->View()->Oscillogram().Overlay();
        o.selectionStart = start;
        o.selectionEnd = end;
        frame->View()->Oscillogram().SetOverlay(o);
    }
    // A job built as the frame builds it.
    PrintJob FrameJob() {
        PrintJob job;
        const ViewOverlay o = frame->View()->Oscillogram().Overlay();
        // A selection counts only if both ends are set and differ; otherwise both ends go into the
        // job as -1.
        const bool selection = o.selectionStart >= 0 && o.selectionEnd >= 0 && o.selectionStart != o.selectionEnd;
        const uint32_t grid = frame->View()->Oscillogram().GridCode();
        // The ends are put in order, so a selection made backwards from 500 to 200 gives the range
        // 200 to 500. The page size is not set here: callers fill in width and height before they
        // lay the job out.
        job.source = PrintSourceFrom(frame->Scope(), frame->Document().dataArea, frame->Document().dataSize,
                                     frame->View()->FirstVisiblePoint(),
                                     selection ? std::min(o.selectionStart, o.selectionEnd) : -1,
                                     selection ? std::max(o.selectionStart, o.selectionEnd) : -1, grid);
        job.channels = DefaultPrintSettings(frame->Scope(), grid);
        return job;
    }
    // Answers the picture dialog with a prefix, a background and the range.
    void AnswerPictures(const std::string& prefix, int background, bool selection, int resolution = 0) {
        // The arguments are captured by copy because the answer runs later, when the frame opens
        // the dialog. The cast to a reference throws if some other dialog comes up, so a wrong
        // dialog cannot be answered by mistake.
        answerDialog = [=](QDialog& d) {
            auto& dialog = dynamic_cast<CPictureDialog&>(d);
            dialog.FileName()->setText(QString::fromStdString(prefix));
            dialog.Background()->setCurrentIndex(background);
            dialog.Resolution()->setCurrentIndex(resolution);
            (selection ? dialog.SelectionButton() : dialog.AllButton())->setChecked(true);
            // The dialog is closed through its own accept() and its result is handed on, so the
            // frame sees what the dialog decided.
            dialog.accept();
            return dialog.result();
        };
    }
    // Gives the page count of the page model for a picture size, or 0 when the layout is refused,
    // so that a lower bound on the count fails in that case.
    int PicturePages(int width, int height, bool selection) {
        PrintJob job = FrameJob();
        job.width = width;
        job.height = height;
        job.selectionOnly = selection;
        return LayoutPages(job) == LayoutStatus::Ok ? job.pages : 0;
    }

    fs::path dir, out;
    MemorySettingsStore profile;
    std::unique_ptr<LanguageManager> languages;
    std::unique_ptr<CMainFrame> frame;
    // Owned by the frame; not valid between frame.reset() and the next Make().
    test::ScriptedUi* ui = nullptr;
    std::function<int(QDialog&)> answerDialog;
    ScriptedProgress::Log log;
    // Items count from 1, so -1 matches no step and the job runs to its end.
    int cancelAt = -1;
    std::function<void()> during;
};

} // namespace

// The expected page count comes from running the page model inside the dialog's answer, on the
// same printer, range and zoom; the PDF's page objects and the progress steps are then both held
// against it.
TEST_F(PrintFrame, PrintsToPdfWithTheLaidOutPageCountAndRefusesToCloseMeanwhile) {
    frame->RefreshUi();
    EXPECT_FALSE(frame->Action(cmd::Print)->isEnabled()) << "nothing to print";
    ASSERT_TRUE(RecordDocument());
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::Print)->isEnabled());
    EXPECT_TRUE(frame->Action(cmd::SavePicture)->isEnabled());

    const int32_t points = int32_t(frame->Document().dataSize / 2); // two 16-bit channels
    // The range starts a quarter into the recording, not at 0, and is long enough to need more
    // than one page at zoom x2, which is checked below.
    Select(points / 4, points / 4 + 20000);
    const fs::path pdf = out / "printed.pdf";
    int expected = 0;
    bool selectionOffered = false, selectionPreselected = false, pageNumbersOffered = false;
    answerDialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<CPrintDialog&>(d);
        selectionOffered = dialog.testOption(QAbstractPrintDialog::PrintSelection);
        // Pages are not chosen by number.
        dialog.show();
        // isHidden() is true only for a widget hidden itself, not for one whose parent is unshown,
        // so it tells whether the dialog took this button away. The dialog is shown first so that
        // it has set up its controls.
        for (QRadioButton* r : dialog.findChildren<QRadioButton*>())
            if (r->text().contains("Pages") && !r->isHidden()) pageNumbersOffered = true;
        dialog.hide();
        selectionPreselected = dialog.SelectionOnly();
        dialog.ZoomBox()->setCurrentIndex(1); // x2
        dialog.printer()->setOutputFileName(QString::fromStdString(pdf.string()));
        dialog.printer()->setPageSize(QPageSize(QPageSize::A4));
        // The count the page model gives for this printer, range and zoom.
        PrintJob job = FrameJob();
        job.printZoom = 2;
        job.selectionOnly = true;
        // The job takes its page size from the printer, so this has to follow the choice of A4.
        SetUpPrinterJob(job, *dialog.printer());
        // An A4 PDF has the page of tarvex-cli print: the same pages.
        EXPECT_EQ(job.width, 2870);
        // Landscape A4 is 297 x 210 mm; less 5 mm on each side that is 287 x 200 mm, and at 10
        // units per millimetre 2870 x 2000.
        EXPECT_EQ(job.height, 2000);
        EXPECT_EQ(LayoutPages(job), LayoutStatus::Ok);
        expected = job.pages;
        return int(QDialog::Accepted);
    };
    // While pages are printed the document cannot be replaced or closed.
    bool refused = true;
    // Runs inside each progress step, while the job is under way. The results are joined with
    // "and", so one step at which the device starts, the view mode changes or the window closes is
    // enough to fail. The step count checked below shows that it did run.
    during = [&] {
        frame->OnCommand(cmd::StartStop);
        frame->OnCommand(cmd::FileOpen);
        refused = refused && !frame->Device().running.load() && frame->ViewMode() == 2 && frame->JobRunning();
        frame->close();
        refused = refused && frame->isVisible();
    };
    frame->OnCommand(cmd::Print);
    EXPECT_TRUE(selectionOffered);
    EXPECT_TRUE(selectionPreselected);
    EXPECT_FALSE(pageNumbersOffered);
    ASSERT_GT(expected, 1);
    bool landscape = false;
    EXPECT_EQ(PdfPages(pdf, &landscape), expected);
    EXPECT_TRUE(landscape);
    EXPECT_EQ(log.textId, unsigned(IDS_PRINT_PROGRESS));
    ASSERT_EQ(int(log.steps.size()), expected);
    // Steps count from 1, so the last one reports the total as its item.
    EXPECT_EQ(log.steps.back(), std::make_pair(expected, expected));
    EXPECT_EQ(log.ends, 1);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(frame->JobRunning());
    EXPECT_TRUE(ui->shown.empty());
    // The percentage is cut, not rounded: 3 of 8 is 37.5 and reads 37.
    EXPECT_EQ(FormatJobProgress(LoadText(IDS_PRINT_PROGRESS), 3, 8), "Current page:3, total pages:8, 37% complete.");
}

// Preview shows the choices as the dialog has them now, before any OK: the
// range, the colour mode and the paper changed in the dialog reach the
// preview.
TEST_F(PrintFrame, PreviewTakesTheDialogsCurrentChoices) {
    ASSERT_TRUE(RecordDocument());
    const int32_t points = int32_t(frame->Document().dataSize / 2);
    Select(points / 4, points / 4 + 3000);
    // The start values cannot pass for results: a preview that is never found leaves -1 for the
    // pages and the coloured pixels, where 0 would look like a grey page.
    int previewPages = -1, expectedAll = 0, expectedSelection = 0, colourPixels = -1;
    QSize previewSize;
    bool printed = true;
    answerDialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<CPrintDialog&>(d);
        // A file name is given although nothing should be printed, so that a print started by
        // mistake would leave a file to find at the end.
        dialog.printer()->setOutputFileName(QString::fromStdString((out / "preview.pdf").string()));
        dialog.show();
        EXPECT_TRUE(dialog.SelectionOnly()) << "preselected";
        auto* all = dialog.findChild<QRadioButton*>("printAll");
        auto* grey = dialog.findChild<QRadioButton*>("grayscale");
        EXPECT_TRUE(all && grey);
        if (!all || !grey) return int(QDialog::Rejected);
        all->setChecked(true);
        grey->setChecked(true);
        dialog.ZoomBox()->setCurrentIndex(1);
        // A5 in the printer's properties.
        bool paperChosen = false;
        // click() on the properties button does not return until that window is closed, so its
        // answer has to be queued beforehand.
        QTimer::singleShot(200, &dialog, [&] {
            // The window is searched among all top-level widgets; the print dialog is one of them
            // and a QDialog as well, so it is left out by address.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* properties = qobject_cast<QDialog*>(w); properties && properties != &dialog &&
                                                                  properties->isVisible()) {
                    auto* paper = properties->findChild<QComboBox*>("pageSizeCombo");
                    if (paper && paper->findText("A5") >= 0) {
                        paper->setCurrentIndex(paper->findText("A5"));
                        paperChosen = true;
                    }
                    // Accepted even if A5 was not found: otherwise the window would stay open and
                    // click() would not return. The missing paper shows in paperChosen.
                    properties->accept();
                }
        });
        if (auto* properties = dialog.findChild<QPushButton*>("properties")) properties->click();
        EXPECT_TRUE(paperChosen);
        // The preview also holds up the click that opens it, so it is measured and closed from a
        // timer set before.
        QTimer::singleShot(200, &dialog, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* preview = qobject_cast<CPagePreviewFrame*>(w); preview && preview->isVisible()) {
                    previewPages = preview->Pages();
                    previewSize = preview->Surface().size();
                    colourPixels = 0;
                    const QImage& page = preview->Surface();
                    // Every second pixel in both directions is enough: on a page of 2000 x 1380
                    // that is 1000 x 690 samples. A pixel is grey when its red, green and blue are
                    // equal.
                    for (int y = 0; y < page.height(); y += 2)
                        for (int x = 0; x < page.width(); x += 2) {
                            const QRgb p = page.pixel(x, y);
                            colourPixels += qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
                        }
                    preview->close();
                }
        });
        dialog.PreviewButton()->click();
        printed = !dialog.isVisible();
        // The counts of the page model on the paper chosen, x2.
        for (bool selection : {false, true}) {
            PrintJob job = FrameJob();
            job.printZoom = 2;
            job.selectionOnly = selection;
            SetUpPrinterJob(job, *dialog.printer());
            EXPECT_EQ(LayoutPages(job), LayoutStatus::Ok);
            (selection ? expectedSelection : expectedAll) = job.pages;
        }
        dialog.reject();
        return dialog.result();
    };
    frame->OnCommand(cmd::Print);
    EXPECT_FALSE(printed) << "the dialog stays open after Preview";
    EXPECT_NE(expectedAll, expectedSelection);
    EXPECT_EQ(previewPages, expectedAll) << "the whole recording, as now chosen";
    EXPECT_EQ(colourPixels, 0) << "grey scale, as now chosen";
    // Landscape A5 is 210 x 148 mm, so 200 x 138 mm remain, at the same 10 units per millimetre as
    // for A4.
    EXPECT_EQ(previewSize, QSize(2000, 1380)) << "A5 less the margins of 5 mm, as now chosen";
    EXPECT_FALSE(fs::exists(out / "preview.pdf"));
}

TEST_F(PrintFrame, AnEmptySelectionOrAnUnstartableDocumentStartsNothing) {
    ASSERT_TRUE(RecordDocument());
    const fs::path pdf = out / "empty.pdf";
    answerDialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<CPrintDialog&>(d);
        EXPECT_FALSE(dialog.testOption(QAbstractPrintDialog::PrintSelection)) << "no selection to offer";
        EXPECT_FALSE(dialog.SelectionOnly());
        // Selection chosen all the same: its range is empty.
        dialog.setPrintRange(QAbstractPrintDialog::Selection);
        dialog.printer()->setOutputFileName(QString::fromStdString(pdf.string()));
        return int(QDialog::Accepted);
    };
    frame->OnCommand(cmd::Print);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(log.begins, 0);
    EXPECT_EQ(ui->shown.size(), 1u) << "the user is told";
    EXPECT_FALSE(frame->JobRunning());

    // A document that cannot be started: 61230, no progress.
    ui->shown.clear();
    answerDialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<CPrintDialog&>(d);
        // The folder "missing" is not created, so the printer cannot open its output file and the
        // document fails to start.
        dialog.printer()->setOutputFileName(QString::fromStdString((dir / "missing" / "x.pdf").string()));
        return int(QDialog::Accepted);
    };
    frame->OnCommand(cmd::Print);
    EXPECT_EQ(ui->shown, std::vector<unsigned>{IDS_PRINT_DOCUMENT_FAILED});
    // The log is not cleared between the two commands, so 0 covers both: progress begins only
    // after the document has started.
    EXPECT_EQ(log.begins, 0);
}

// The preview works on the job it is given by reference, so each edit is looked for in `job`, and
// the view's own position, gain and colour are compared with the values read before.
TEST_F(PrintFrame, PreviewEditsTheJobsSettingsNeverTheViews) {
    ASSERT_TRUE(RecordDocument());
    const CScopeWnd& scope = frame->Scope();
    const int32_t position = scope.channelPosition[0].load(), gain = scope.channelGain[0].load();
    const uint32_t colour = scope.palette[0];
    PrintJob job = FrameJob();
    job.width = 1280;
    job.height = 960;
    job.background = 0xFFFFFF;
    // Copied before the preview exists, because edits overwrite job.channels.
    const std::array<ChannelPrintSettings, 8> before = job.channels;
    CPagePreviewFrame preview(job, "Print preview", *ui);
    preview.show();
    ASSERT_GT(preview.Pages(), 1);
    EXPECT_EQ(preview.Page(), 0);
    const QImage first = preview.Surface().copy();

    QWidget* colourOwner = nullptr;
    // Stands in for the colour dialog: it notes the window that would own the dialog and returns a
    // fixed colour.
    preview.chooseColour = [&](const QColor&, QWidget* owner) -> std::optional<QColor> {
        colourOwner = owner;
        return QColor(0x12, 0x34, 0x56);
    };
    preview.OpenChannel(0);
    ASSERT_NE(preview.Popup(), nullptr);
    preview.Popup()->PositionSpin()->setValue(preview.Popup()->PositionSpin()->value() + 2);
    // Picks an index that differs from the present one, since setting a spin box to the value it
    // has signals no change.
    preview.Popup()->AmplitudeSpin()->setValue(before[0].amplitudeIndex == 0 ? 1 : 0);
    preview.Popup()->ColourButton()->click();
    EXPECT_EQ(colourOwner, &preview) << "the colour dialog belongs to the preview, not to the pop-up";
    EXPECT_EQ(job.channels[0].colour, 0x123456u);
    const int ppd = GeometryOf(job).division;
    // The position box counts in divisions and the job in units, so 2 steps move the line by 2 *
    // ppd.
    EXPECT_EQ(job.channels[0].position, before[0].position + 2 * ppd);
    EXPECT_NE(job.channels[0].amplitudeIndex, before[0].amplitudeIndex);
    // The amplitude reads as the page's header names it.
    EXPECT_TRUE(ChannelHeaderText(job, 0).contains("Vdiv:" + preview.Popup()->AmplitudeSpin()->text() + ","))
        << ChannelHeaderText(job, 0).toStdString() << " / " << preview.Popup()->AmplitudeSpin()->text().toStdString();
    EXPECT_NE(preview.Surface(), first) << "the page is drawn again";

    // A digit held with Up moves that channel one division up.
    const int moved = job.channels[1].position;
    // Digits count channels from 1, so key 2 is channel index 1. Positions grow downwards, which
    // is why Up subtracts a division.
    QKeyEvent two(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier), up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(&preview, &two);
    QApplication::sendEvent(&preview, &up);
    EXPECT_EQ(job.channels[1].position, moved - ppd);
    // The digit is let go before the page keys are sent, so that it no longer counts as held.
    QKeyEvent twoUp(QEvent::KeyRelease, Qt::Key_2, Qt::NoModifier);
    QApplication::sendEvent(&preview, &twoUp);
    preview.Arrange(true);

    // The pages and the view's settings.
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier), pgUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
    QApplication::sendEvent(&preview, &end);
    EXPECT_EQ(preview.Page(), preview.Pages() - 1);
    QApplication::sendEvent(&preview, &pgUp);
    EXPECT_EQ(preview.Page(), preview.Pages() - 2);
    // Page() counts from 0 and the label from 1: with 5 pages, PageUp from the last gives index 3
    // and the label reads 4.
    EXPECT_EQ(preview.findChild<QLabel*>("current")->text(), QString::number(preview.Pages() - 1));
    EXPECT_EQ(scope.channelPosition[0].load(), position);
    EXPECT_EQ(scope.channelGain[0].load(), gain);
    EXPECT_EQ(scope.palette[0], colour);
    EXPECT_EQ(DefaultPrintSettings(frame->Scope(), frame->View()->Oscillogram().GridCode())[0].position,
              before[0].position);

    bool closed = false;
    QObject::connect(&preview, &CPagePreviewFrame::Closed, [&] { closed = true; });
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&preview, &esc);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(preview.Popup() == nullptr || !preview.Popup()->isVisible());
}

// Lines the user placed in the preview, even off the plot, are printed where
// the preview showed them; only a job nobody edited is fitted to the page.
TEST_F(PrintFrame, PreviewEditsArePrintedAsShown) {
    ASSERT_TRUE(RecordDocument());
    PrintJob job = FrameJob();
    job.width = 2870;
    job.height = 2000;
    job.background = 0xFFFFFF;
    CPagePreviewFrame preview(job, "Print preview", *ui);
    preview.show();
    ASSERT_GT(preview.Pages(), 0);
    // At this page size a division is 25 units, so -2 divisions give the position -50 and 21 give
    // 525.
    for (auto [channel, divisions] : {std::pair{0, -2}, {1, 21}}) {
        preview.OpenChannel(channel);
        ASSERT_NE(preview.Popup(), nullptr);
        preview.Popup()->PositionSpin()->setValue(divisions);
    }
    EXPECT_EQ(job.channels[0].position, -50);
    EXPECT_EQ(job.channels[1].position, 525);
    const QImage shown = preview.Surface().copy();

    // A copy with the same positions but without the mark that the user edited them, so the flag
    // alone decides whether the layout moves the lines.
    PrintJob unedited = job;
    unedited.channelsEdited = false;
    ASSERT_EQ(LayoutPages(unedited), LayoutStatus::Ok);
    EXPECT_NE(unedited.channels[0].position, -50) << "a line off the plot is fitted when nobody placed it";

    ASSERT_EQ(LayoutPages(job), LayoutStatus::Ok); // as printing and saving lay the job out again
    EXPECT_EQ(job.channels[0].position, -50);
    EXPECT_EQ(job.channels[1].position, 525);
    QImage printed(job.width, job.height, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image is compared. Page 0 is drawn, the one
        // the preview opens on.
        QPainter painter(&printed);
        PageRenderer renderer;
        ASSERT_TRUE(renderer.Render(job, 0, painter));
    }
    EXPECT_TRUE(printed == shown);
}

// A restart is acted out by destroying the frame and making another on the same settings store;
// only what was written to `profile` can carry over.
TEST_F(PrintFrame, BackgroundChoiceIsKeptAcrossARestart) {
    ASSERT_TRUE(RecordDocument());
    Select(0, 3000);
    AnswerPictures((out / "kept").string(), 1, true);
    frame->OnCommand(cmd::SavePicture);
    EXPECT_EQ(profile.GetInt("Program", "Fone type", 0), 1);
    EXPECT_FALSE(FilesIn(out).empty());

    frame.reset();
    // Written while no frame exists, so that the new one finds the folder in its settings.
    profile.WriteString("Program", "Wave files directory", (dir / "waves").string());
    Make();
    ASSERT_TRUE(RecordDocument());
    int shownBackground = -1, shownResolution = -1;
    QString proposed;
    answerDialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<CPictureDialog&>(d);
        shownBackground = dialog.Background()->currentIndex();
        shownResolution = dialog.Resolution()->currentIndex();
        proposed = dialog.FileName()->text();
        // The new recording has no selection, so that range cannot be chosen.
        EXPECT_FALSE(dialog.SelectionButton()->isEnabled());
        return int(QDialog::Rejected);
    };
    frame->OnCommand(cmd::SavePicture);
    EXPECT_EQ(shownBackground, 1);
    // Resolution index 0 was chosen before the restart and 2 is shown now: unlike the background,
    // the resolution is not carried over.
    EXPECT_EQ(shownResolution, 2) << "2048 x 1536";
    // An unsaved recording's pictures are proposed in the wave files'
    // folder, not in the private folder the recording lives in.
    EXPECT_EQ(proposed.toStdString(), (dir / "waves" / "Noname").string());
}

TEST_F(PrintFrame, PictureSeriesAsksOnceCancelsAndFailsCleanly) {
    ASSERT_TRUE(RecordDocument());
    Select(0, 6000);
    const int pages = PicturePages(1280, 960, true);
    // Cancelling at step 3 has to stop in the middle of the series, so there must be clearly more
    // than three pictures.
    ASSERT_GE(pages, 5) << "the selection makes enough pictures";
    const std::string prefix = (out / "shot").string();
    AnswerPictures(prefix, 0, true);

    // Cancel after the third picture: three complete files, nothing else.
    cancelAt = 3;
    frame->OnCommand(cmd::SavePicture);
    EXPECT_EQ(log.textId, unsigned(IDS_IMAGE_PROGRESS));
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"shot0000.jpg", "shot0001.jpg", "shot0002.jpg"}));
    for (const auto& f : FilesIn(out)) {
        std::ifstream in(out / f, std::ios::binary);
        // A JPEG file begins with the bytes FF D8. The buffer starts as zeros, so an empty file
        // fails the check too.
        unsigned char soi[2] = {};
        in.read(reinterpret_cast<char*>(soi), 2);
        EXPECT_TRUE(soi[0] == 0xFF && soi[1] == 0xD8) << f;
    }
    EXPECT_TRUE(ui->asked.empty());
    EXPECT_TRUE(ui->shown.empty());

    // The earlier series is named in one question; No writes nothing.
    cancelAt = -1;
    const auto stamp = fs::last_write_time(out / "shot0000.jpg");
    ui->answers = {Answer::No};
    frame->OnCommand(cmd::SavePicture);
    ASSERT_EQ(ui->asked.size(), 1u);
    EXPECT_NE(ui->askedText[0].find("shot0000.jpg"), std::string::npos);
    EXPECT_NE(ui->askedText[0].find("shot0002.jpg"), std::string::npos);
    EXPECT_EQ(FilesIn(out).size(), 3u);
    EXPECT_EQ(fs::last_write_time(out / "shot0000.jpg"), stamp);

    // Yes: the whole series, after a single question.
    ui->answers = {Answer::Yes};
    frame->OnCommand(cmd::SavePicture);
    // `asked` keeps the question from the run answered No, so 2 means one new question for this
    // run.
    EXPECT_EQ(ui->asked.size(), 2u);
    EXPECT_EQ(int(FilesIn(out).size()), pages);

    // A picture that cannot be put in place stops the series and leaves no
    // part of itself behind.
    fs::path other = dir / "other";
    // A folder with the second picture's name is in the way: a file cannot take its place. As the
    // name is already there, the overwrite question comes up, which is why Yes is prepared.
    fs::create_directories(other / "bad0001.jpg");
    AnswerPictures((other / "bad").string(), 1, true);
    ui->answers = {Answer::Yes};
    frame->OnCommand(cmd::SavePicture);
    EXPECT_EQ(ui->shown, std::vector<unsigned>{IDS_IMAGE_SAVE_FAILED});
    // The first picture stays, the folder is untouched, and a leftover temporary file would show
    // up as a third name.
    EXPECT_EQ(FilesIn(other), (std::vector<std::string>{"bad0000.jpg", "bad0001.jpg"}));
    EXPECT_TRUE(fs::is_directory(other / "bad0001.jpg"));
    EXPECT_FALSE(frame->JobRunning());
}

TEST_F(PrintFrame, PreviewClosesWhenAnotherWindowTakesOverButNotForItsPopUp) {
    ASSERT_TRUE(RecordDocument());
    PrintJob job = FrameJob();
    job.width = 1280;
    job.height = 960;
    CPagePreviewFrame preview(job, "Print preview", *ui);
    bool keptForPopup = false;
    // Run() holds the test until the preview closes, so the whole course is queued before: the
    // pop-up opens at 700 ms, and at 1100 ms the preview must still be there before the frame is
    // activated.
    QTimer::singleShot(700, &preview, [&] { preview.OpenChannel(0); });
    QTimer::singleShot(1100, &preview, [&] {
        keptForPopup = preview.isVisible() && preview.Popup() && preview.Popup()->isVisible();
        if (preview.Popup()) preview.Popup()->close();
        frame->activateWindow();
    });
    // Fires later than the 6000 ms allowed below, so a preview that closes only by this timer
    // still fails the test.
    QTimer::singleShot(8000, &preview, [&] { preview.close(); }); // the test's own way out
    QElapsedTimer t;
    t.start();
    preview.Run();
    EXPECT_TRUE(keptForPopup);
    EXPECT_LT(t.elapsed(), 6000) << "the frame's activation closes the preview";
}

// A preview surface larger than can be drawn in memory (the picture
// dialog takes sizes up to 32767) is refused with its message, not made.
TEST_F(PrintFrame, APreviewTooLargeIsRefused) {
    ASSERT_TRUE(RecordDocument());
    PrintJob job = FrameJob();
    // At 4 bytes a pixel, 32767 x 32767 would take about 4.3 GB.
    job.width = 32767;
    job.height = 32767;
    // The message is expected without a call to show(), because the surface is already tried while
    // the preview is being constructed.
    CPagePreviewFrame preview(job, "Image save preview", *ui);
    EXPECT_EQ(ui->shown, std::vector<unsigned>{unsigned(IDS_PREVIEW_SURFACE_FAILED)});
}

// The preview of the picture dialog edits the settings the pictures are
// made with.
TEST_F(PrintFrame, PicturePreviewEditsAreKeptForThePictures) {
    ASSERT_TRUE(RecordDocument());
    Select(0, 3000);
    AnswerPictures((out / "plain").string(), 1, true);
    frame->OnCommand(cmd::SavePicture);
    bool previewed = false;
    answerDialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<CPictureDialog&>(d);
        dialog.FileName()->setText(QString::fromStdString((out / "moved").string()));
        dialog.Background()->setCurrentIndex(1);
        dialog.Resolution()->setCurrentIndex(0);
        // Queued before the click on Preview, which does not return until the preview is closed;
        // accept() then saves with the edited settings.
        QTimer::singleShot(200, &dialog, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* preview = qobject_cast<CPagePreviewFrame*>(w); preview && preview->isVisible()) {
                    previewed = preview->windowTitle() == "Image save preview";
                    preview->Arrange(true);
                    preview->OpenChannel(0);
                    preview->Popup()->PositionSpin()->stepBy(3);
                    preview->close();
                }
        });
        dialog.PreviewButton()->click();
        dialog.accept();
        return dialog.result();
    };
    frame->OnCommand(cmd::SavePicture);
    EXPECT_TRUE(previewed);
    const auto bytes = [&](const char* name) {
        std::ifstream in(out / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Checked first, because a missing file reads as empty and would also differ from the plain
    // picture.
    ASSERT_FALSE(bytes("moved0000.jpg").empty());
    EXPECT_NE(bytes("moved0000.jpg"), bytes("plain0000.jpg"));
    // Both series should have the same number of files, N plain and N moved, which makes 2N in the
    // folder.
    EXPECT_EQ(FilesIn(out).size() % 2, 0u) << "the same pictures either way";
}

// "Arrange waves" puts each analog wave's middle (of the page shown) on its
// lane, where "Arrange base lines" puts its zero; inverted waves go the
// other way.
TEST(PagePreview, ArrangeWavesCentresTheMiddleOfThePage) {
    std::vector<uint8_t> raw(6000);
    // Samples of the two channels alternate, so i / 2 is the time point: both channels read 250 at
    // even points and 150 at odd ones. `raw` has to outlive the job, which holds only a pointer to
    // it.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (i / 2) % 2 ? uint8_t(150) : uint8_t(250); // middle 200
    PrintJob job;
    job.source.raw = raw.data();
    job.source.rawLength = uint32_t(raw.size());
    job.source.format = 2; // bytes as they are
    job.source.channelCount = 2;
    job.source.sampleRate = 1000;
    job.source.on = {true, true};
    job.source.stepMillivolts = {10.0f, 10.0f};
    job.source.zeroOffset = {-100, -100}; // drawn at 100
    // Bit 1 is set, so the second channel is the inverted one.
    job.source.invertMask = 0b10;
    job.channels[0].amplitudeIndex = job.channels[1].amplitudeIndex = 3; // 500 mV: k = ppd / 50
    job.width = 1280;
    job.height = 960;
    struct Silent : UserNotice {
        void ShowMessage(unsigned, const std::string&, MessageIcon) override {}
    } notice;
    CPagePreviewFrame preview(job, "Print preview", notice);
    ASSERT_GT(preview.Pages(), 0);
    preview.Arrange(true);
    // Kept aside because the second Arrange overwrites the positions.
    const std::array<int, 2> lanes{job.channels[0].position, job.channels[1].position};
    const int ppd = GeometryOf(job).division;
    EXPECT_EQ((lanes[1] - lanes[0]) % ppd, 0) << ppd;
    preview.Arrange(false);
    // The middle lies 200 - 100 = 100 steps above zero; at 10 mV a step and 500 mV a division that
    // is 2 divisions. The line of the upright wave therefore moves down by 2 * ppd, and that of
    // the inverted one up by as much.
    EXPECT_EQ(job.channels[0].position, lanes[0] + 2 * ppd);
    EXPECT_EQ(job.channels[1].position, lanes[1] - 2 * ppd);
}
