// Analyzer scripts in the window: the report view, the bookmarks a run
// sets or leaves alone, errors, leaving the document during a run, and the
// client socket.
#include <QComboBox>
#include <QLineEdit>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QPlainTextEdit>

#include <fstream>

#include "FrameFixture.h"
#include "app/ScriptController.h"
#include "scripting/ClientFrames.h"
#include "storage/MwfFormat.h"

namespace tarvex::test {
namespace {

// Writes small recordings and scripts into the fixture's directory, runs the scripts through the
// window's commands and compares the report, the bookmarks and the messages with fixed
// expectations. A recording is opened first, then a script is loaded or sent over a socket, and
// then it runs. The starting command returns while the script may still be running, so the tests
// poll with WaitFor, first for the runner and then for the report. They share the fixture's
// window, its profile and its ui object, which supplies prepared answers and records the questions
// and messages.
class FrameScripts : public FrameFixture {
protected:
    // A 12-bit recording of one channel (a ramp), with `marks` as bookmarks.
    std::string WriteRecording(const std::string& name, const std::vector<CBookmark>& marks = {}) {
        // Each pass packs two 12-bit samples into three bytes, so 3000 passes give the 6000
        // samples the scripts count. The first two bytes hold the upper eight bits of each sample,
        // the third their low nibbles. For i = 150 the samples are 0x12C and 0x12D, shifted to
        // 0x12C0 and 0x12D0, and the bytes are 0x12, 0x12, 0xCD. The ramp starts again from 0 at
        // sample 4096.
        std::vector<uint8_t> data;
        for (int i = 0; i < 3000; ++i) {
            const uint16_t a = uint16_t((2 * i) % 4096 << 4), b = uint16_t((2 * i + 1) % 4096 << 4);
            data.push_back(uint8_t(a >> 8));
            data.push_back(uint8_t(b >> 8));
            data.push_back(uint8_t((a & 0xF0) | ((b >> 4) & 0x0F)));
        }
        MwfHeader h;
        h.dataSize = uint32_t(data.size());
        h.format = 1;
        h.sampleRate = 10000;
        h.channels = 1;
        uint8_t head[MWF_HEADER_BYTES], channel[MWF_CHANNEL_BYTES];
        EncodeHeader(h, head);
        MwfChannelRecord c;
        c.SetName("Ramp");
        c.input = 8;
        EncodeChannel(c, channel);
        const std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head), sizeof head);
        out.write(reinterpret_cast<const char*>(channel), sizeof channel);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // The bookmarks follow the samples and are not counted in dataSize, which was set from the
        // samples alone. With no marks nothing is appended and the file ends with the last sample.
        const std::vector<uint8_t> b = EncodeBookmarks(marks);
        if (!marks.empty()) out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return path;
    }
    QString WriteScript(const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        // The temporary stream is destroyed at the end of this statement, so the script is flushed
        // and closed before the caller loads it. Binary mode keeps the CR LF pairs that some tests
        // put in on purpose.
        std::ofstream(path, std::ios::binary) << text;
        return QString::fromStdString(path);
    }
    CScriptController& Scripts() { return frame->Scripts(); }
    bool Idle() {
        // An idle runner does not yet prove that the report has its final text, so tests that need
        // the text wait for it separately afterwards.
        return WaitFor([&] { return Scripts().Runner().Idle(); }, kDeadlineMs);
    }
    // A missing report and an empty one both give an empty string; a test that must tell them
    // apart looks at the controller's pointer instead.
    QString Report() { return Scripts().Report() ? Scripts().Report()->Text() : QString(); }
};

TEST_F(FrameScripts, ARunWritesItsReportSetsMarkersAndTheViewsSwitch) {
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(WriteRecording("r.mwf", {{5, "mine"}}))));
    frame->RefreshUi();
    EXPECT_FALSE(frame->Action(cmd::ExecuteScript)->isEnabled()); // nothing loaded
    ASSERT_TRUE(Scripts().LoadScript(WriteScript(
        "a.ajs", "Host.ReportOut('n=' + Host.NumberOfSamples + '\\n' + Host.GetChannelName(1));\n"
                 "Host.SetMarker(Host.SynchBy(1, -1, 2.0, 0, 0), 'wrap');")));
    EXPECT_EQ(Scripts().RecentScripts().size(), 1);
    EXPECT_EQ(profile.GetString("AnalyzerFileList", "File1", ""), (dir / "a.ajs").string());
    frame->RefreshUi();
    ASSERT_TRUE(frame->Action(cmd::ExecuteScript)->isEnabled());
    frame->OnCommand(cmd::ExecuteScript);
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return frame->ViewMode() == 3 && !Report().isEmpty(); }, kDeadlineMs));
    // The condition never holds, so this waits out the full 100 ms and gives late output a chance
    // to spoil the exact comparison that follows.
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(Report(), "n=6000\nRamp");
    // The marker replaced the user's bookmark; the document is modified.
    ASSERT_EQ(frame->Document().bookmarks.size(), 1u);
    // Up to index 4095 each sample's code equals its index. Code 2047 is the largest positive
    // 12-bit value and 2048 (0x800) the most negative, so the steep fall lies exactly at this
    // position.
    EXPECT_EQ(frame->Document().bookmarks[0].position, 2048); // the 12-bit code wraps to negative
    EXPECT_EQ(frame->Document().bookmarks[0].comment, "wrap");
    EXPECT_EQ(frame->Scope().settingsDirty.load(), 1);

    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::SwitchReport)->isChecked());
    frame->OnCommand(cmd::SwitchOscillogram);
    EXPECT_EQ(frame->ViewMode(), 2);
    frame->OnCommand(cmd::SwitchReport);
    EXPECT_EQ(frame->ViewMode(), 3);
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::Print)->isEnabled());
    // Saving is disabled because the report is in front, even though the script's marker has just
    // left the document modified.
    EXPECT_FALSE(frame->Action(cmd::FileSave)->isEnabled());
    frame->OnCommand(cmd::DeleteReport);
    EXPECT_EQ(frame->ViewMode(), 2);
    EXPECT_EQ(Scripts().Report(), nullptr);
}

TEST_F(FrameScripts, ARunWithoutMarkersKeepsTheUsersBookmarksAndErrorsAreMarked) {
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(WriteRecording("r.mwf", {{5, "mine"}}))));
    ASSERT_TRUE(Scripts().LoadScript(WriteScript("e.ajs", "Host.ReportOut('x');\r\nvar a = 1;\r\nnothing();\r\n")));
    frame->OnCommand(cmd::ExecuteScript);
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return Report().contains("ERROR>>"); }, kDeadlineMs));
    // After an error the report holds the script's source with the failing line marked, not the
    // "x" the script had already put out. The CR LF pairs of the file appear as plain line feeds.
    EXPECT_EQ(Report(), "Host.ReportOut('x');\nvar a = 1;\nERROR>>nothing();\n");
    // Qt returns a paragraph break in selected text as U+2029 instead of a line feed, so the
    // selection covers the whole marked line including its end.
    EXPECT_EQ(Scripts().Report()->Edit()->textCursor().selectedText(), QString("ERROR>>nothing();") + QChar(0x2029));
    ASSERT_EQ(ui->shown.size(), 1u);
    EXPECT_EQ(ui->shown[0], 61262u);
    ASSERT_EQ(frame->Document().bookmarks.size(), 1u);
    EXPECT_EQ(frame->Document().bookmarks[0].comment, "mine");
    EXPECT_EQ(frame->Scope().settingsDirty.load(), 0);
}

TEST_F(FrameScripts, VbScriptsRunAndTheirErrorsAreMarked) {
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(WriteRecording("r.mwf"))));
    struct Case {
        const char* name;
        const char* text;
        const char* report;
    } cases[] = {
        {"ok.abs",
         "Host.ReportOut \"n=\" & Host.NumberOfSamples & vbCrLf & Host.GetChannelName(1)\r\n"
         "Host.SetMarker Host.SynchBy(1, -1, 2.0, 0, 0), \"wrap\"\r\n",
         "n=6000\nRamp"},
        {"run.abs", "Host.ReportOut \"x\"\r\na = 1\r\nb = a / 0\r\n", "Host.ReportOut \"x\"\na = 1\nERROR>>b = a / 0\n"},
        // A compilation error: nothing ran, the line is marked all the same.
        {"syntax.abs", "Host.ReportOut \"x\"\nx = (1 +\nHost.ReportOut \"y\"\n",
         "Host.ReportOut \"x\"\nERROR>>x = (1 +\nHost.ReportOut \"y\"\n"},
    };
    for (const Case& c : cases) {
        // Messages pile up in the ui object, so they are cleared to let each case count its own.
        ui->shown.clear();
        ASSERT_TRUE(Scripts().LoadScript(WriteScript(c.name, c.text)));
        frame->OnCommand(cmd::ExecuteScript);
        ASSERT_TRUE(Idle());
        // The text is part of the condition because from the second case on the view is already in
        // mode 3 and may still show the previous case's report.
        ASSERT_TRUE(WaitFor([&] { return frame->ViewMode() == 3 && Report() == c.report; }, kDeadlineMs))
            << c.name << ": " << Report().toStdString();
        // Comparing addresses works because c is a reference into the array; with a copy the first
        // case would never be recognised. It is the one case that succeeds, and as the recording
        // has no bookmarks of its own, the one found must come from the script.
        if (&c == &cases[0]) {
            ASSERT_EQ(frame->Document().bookmarks.size(), 1u);
            EXPECT_EQ(frame->Document().bookmarks[0].position, 2048);
            EXPECT_EQ(frame->Document().bookmarks[0].comment, "wrap");
            EXPECT_TRUE(ui->shown.empty());
        } else {
            ASSERT_EQ(ui->shown.size(), 1u) << c.name;
            EXPECT_EQ(ui->shown[0], 61262u);
        }
    }
}

TEST_F(FrameScripts, LeavingTheDocumentOrQuittingDuringARunAbortsItSafely) {
    const QString first = QString::fromStdString(WriteRecording("r.mwf"));
    const QString second = QString::fromStdString(WriteRecording("s.mwf"));
    ASSERT_TRUE(frame->OpenWaveFile(first));
    ASSERT_TRUE(Scripts().LoadScript(WriteScript("loop.ajs", "var s = 0; while (true) { s += Host.ValueAt(1, s % 6000); }")));
    frame->OnCommand(cmd::ExecuteScript);
    // The script never ends by itself, so the test waits until it is really running before it
    // tries to leave the document.
    ASSERT_TRUE(WaitFor([&] { return Scripts().Runner().Running(); }, kDeadlineMs));
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::AbortScript)->isEnabled());
    EXPECT_FALSE(frame->Action(cmd::ExecuteScript)->isEnabled());

    ui->answers = {Answer::No};
    EXPECT_FALSE(frame->OpenWaveFile(second));
    EXPECT_TRUE(Scripts().Runner().Running());
    ui->answers = {Answer::Yes};
    // The refused attempt above asked a question too; clearing the list makes the front entry the
    // one asked by this attempt.
    ui->asked.clear();
    EXPECT_TRUE(frame->OpenWaveFile(second));
    EXPECT_EQ(ui->asked.front(), 61251u);
    // Checked without waiting: the run must already be over when OpenWaveFile returns. The script
    // stays loaded across the change of document, so it is started again below without another
    // load.
    EXPECT_TRUE(Scripts().Runner().Idle());
    EXPECT_TRUE(ui->shown.empty()); // an abort shows no error

    // The Abort command, then quitting in the middle of a run.
    frame->OnCommand(cmd::ExecuteScript);
    ASSERT_TRUE(WaitFor([&] { return Scripts().Runner().Running(); }, kDeadlineMs));
    frame->OnCommand(cmd::AbortScript);
    EXPECT_TRUE(Scripts().Runner().Idle());
    frame->OnCommand(cmd::ExecuteScript);
    ASSERT_TRUE(WaitFor([&] { return Scripts().Runner().Running(); }, kDeadlineMs));
    // Destroys the window while the script loops. Nothing is checked afterwards; the test passes
    // if this returns without a hang or a crash.
    frame.reset();
}

TEST_F(FrameScripts, ClientsRunScriptsGetErrorBlocksAndAreRefusedWhileOneRuns) {
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(WriteRecording("r.mwf"))));
    ASSERT_TRUE(Scripts().ListenForClients(QString::fromStdString((dir / "sock").string())));
    QLocalSocket client;
    client.connectToServer(Scripts().Clients()->Path());
    ASSERT_TRUE(client.waitForConnected(5000));
    ClientFrameParser parser;
    std::vector<ClientMessage> got;
    auto send = [&](uint32_t kind, const std::vector<uint8_t>& payload) {
        const std::vector<uint8_t> f = EncodeClientFrame(kind, payload);
        client.write(reinterpret_cast<const char*>(f.data()), qint64(f.size()));
        client.flush();
    };
    // The count is a running total, since got is never cleared: receive(3) waits for the third
    // message since the connection was made. The parser also lives outside the lambda, so a frame
    // that arrives in pieces can be completed by a later read.
    auto receive = [&](size_t count) {
        return WaitFor([&] {
            const QByteArray b = client.readAll();
            parser.Feed(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()), got);
            return got.size() >= count;
        }, kDeadlineMs);
    };
    send(CLIENT_REGISTER, {});
    send(CLIENT_RUN, EncodeRunBlock(ScriptLanguage::JScript, "Host.ReportOut('a');\nundefinedCall();"));
    // The first message answers the registration, the second reports the failed run.
    ASSERT_TRUE(receive(2));
    EXPECT_EQ(got[1].kind, CLIENT_ERROR);
    ScriptError e;
    ASSERT_TRUE(DecodeErrorBlock(got[1].payload, e));
    // Lines count from 0 here: the failing call is on the script's second line.
    EXPECT_EQ(e.line, 1);
    EXPECT_NE(e.description.find("undefinedCall"), std::string::npos);
    EXPECT_TRUE(ui->shown.empty()); // told to the client, not in a box
    // A script sent by a client does not become the script loaded in the window.
    EXPECT_TRUE(Scripts().Script().text.empty());

    // A run while one runs is refused with an error block.
    send(CLIENT_RUN, EncodeRunBlock(ScriptLanguage::JScript, "while (true) {}"));
    // The second script must not be sent before the first is running, or it might be accepted
    // instead of refused.
    ASSERT_TRUE(WaitFor([&] { return Scripts().Runner().Running(); }, kDeadlineMs));
    send(CLIENT_RUN, EncodeRunBlock(ScriptLanguage::JScript, "Host.ReportOut('b');"));
    ASSERT_TRUE(receive(3));
    EXPECT_EQ(got[2].kind, CLIENT_ERROR);
    frame->OnCommand(cmd::AbortScript);
    EXPECT_TRUE(Scripts().Runner().Idle());
}

// The Configure dialog opens on the window's thread; what the user enters
// reaches the script, a cancel or an abort changes nothing.
TEST_F(FrameScripts, TheConfigureDialogHandsTheAnswersBackAndAbortClosesIt) {
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(WriteRecording("r.mwf"))));
    // Rows are numbered in the order of the AddItem calls. The numbers and the plain string get an
    // edit field, while the string with line feeds becomes a choice of three entries in row 2.
    ASSERT_TRUE(Scripts().LoadScript(WriteScript(
        "c.ajs", "var c = Host.CreateConfigure('T'); c.AddItem('level', 1.5); c.AddItem('count', 3);"
                 "c.AddItem('mode', 'a\\nb\\nc'); c.AddItem('name', 'x');\n"
                 "var ok = c.Configure();\n"
                 "Host.ReportOut(ok + ' ' + c.GetValue('level') + ' ' + c.GetValue('count') + ' ' +"
                 " c.GetValue('mode') + ' ' + c.GetValue('name'));")));
    struct Case {
        const char* what;
        std::function<void(CScrConfigureDlg&)> answer;
        QString report;
    } cases[] = {
        {"answered",
         [](CScrConfigureDlg& d) {
             d.Edit(0)->setText("2.25");
             d.Edit(1)->setText("abc"); // refused: the dialog stays
             d.accept();
             // The bad count keeps the dialog open, so the same dialog can be corrected and
             // accepted. After that the choice is handed back as its index, 2, not as its text; in
             // the cancelled case the script reads its original string again.
             EXPECT_TRUE(d.isVisible());
             d.Edit(1)->setText("7");
             d.Choice(2)->setCurrentIndex(2);
             d.Edit(3)->setText("hello");
             d.accept();
         },
         "true 2.25 7 2 hello"},
        {"cancelled",
         [](CScrConfigureDlg& d) {
             d.Edit(1)->setText("9");
             d.reject();
         },
         "false 1.5 3 a\nb\nc x"},
    };
    for (const Case& c : cases) {
        frame->OnCommand(cmd::ExecuteScript);
        ASSERT_TRUE(WaitFor([&] { return Scripts().Sink().OpenDialog() != nullptr; }, kDeadlineMs)) << c.what;
        CScrConfigureDlg& dialog = *Scripts().Sink().OpenDialog();
        EXPECT_EQ(dialog.Rows(), 4);
        // Holds in the second case too, although the first one entered 2.25: every run builds its
        // dialog anew from the script's values.
        EXPECT_EQ(dialog.Edit(0)->text(), "1.5");
        ASSERT_NE(dialog.Choice(2), nullptr);
        EXPECT_EQ(dialog.Choice(2)->count(), 3);
        c.answer(dialog);
        ASSERT_TRUE(Idle()) << c.what;
        ASSERT_TRUE(WaitFor([&] { return Report() == c.report; }, kDeadlineMs)) << c.what << ": " << Report().toStdString();
        EXPECT_TRUE(ui->shown.empty()) << c.what;
    }

    // Abort while the dialog waits: it closes and the run ends at once.
    frame->OnCommand(cmd::ExecuteScript);
    ASSERT_TRUE(WaitFor([&] { return Scripts().Sink().OpenDialog() != nullptr; }, kDeadlineMs));
    // A QPointer becomes null when its object is destroyed, so the check after the abort can
    // accept both a deleted dialog and a hidden one.
    QPointer<CScrConfigureDlg> open = Scripts().Sink().OpenDialog();
    frame->RefreshUi();
    EXPECT_TRUE(frame->Action(cmd::AbortScript)->isEnabled());
    const auto t0 = std::chrono::steady_clock::now();
    frame->OnCommand(cmd::AbortScript);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(Scripts().Runner().Idle());
    EXPECT_TRUE(WaitFor([&] { return open.isNull() || !open->isVisible(); }, kDeadlineMs));
    WaitFor([] { return false; }, 100);
    EXPECT_TRUE(ui->shown.empty()); // an abort is no error
    // The text of the cancelled case is gone as well, and the aborted run has left none of its
    // own.
    EXPECT_TRUE(Report().isEmpty());
}

// A script that catches the interruption ends within 3 s of Abort and of the
// question before the document goes; one that catches an error is no error.
TEST_F(FrameScripts, AbortEndsAScriptThatCatchesTheInterruption) {
    // A run stopped by force leaves what its abandoned frames held.
    ScriptThread::SetLeakCheck(false);
    // A failed ASSERT returns from the test at once; the destructor switches the process-wide
    // check back on for later tests in that case too.
    struct Restore {
        ~Restore() { ScriptThread::SetLeakCheck(true); }
    } restore;
    const QString first = QString::fromStdString(WriteRecording("r.mwf"));
    ASSERT_TRUE(frame->OpenWaveFile(first));
    // The function calls itself without end, and its catch block does the same, so an exception
    // raised to stop it merely starts another descent.
    ASSERT_TRUE(Scripts().LoadScript(WriteScript(
        "f.ajs", "Host.ReportOut('start');\nfunction f(n){ try { return f(n+1); } catch (e) { return f(n+1); } } f(0);")));
    for (bool byQuestion : {false, true}) {
        frame->OnCommand(cmd::ExecuteScript);
        ASSERT_TRUE(WaitFor([&] { return Scripts().Runner().Running() && Report() == "start"; }, kDeadlineMs));
        // Gives the recursion 200 ms to get deep into its nested try blocks before it is stopped.
        WaitFor([] { return false; }, 200);
        const auto t0 = std::chrono::steady_clock::now();
        if (byQuestion) {
            ui->answers = {Answer::Yes};
            EXPECT_TRUE(frame->OpenWaveFile(first));
        } else {
            frame->OnCommand(cmd::AbortScript);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << byQuestion;
        EXPECT_TRUE(Scripts().Runner().Idle()) << byQuestion;
        EXPECT_TRUE(ui->shown.empty()) << byQuestion;
    }
    // The script handles its own error, so its output stays and no message appears. It also shows
    // that the runner still works after the two stopped runs.
    ASSERT_TRUE(Scripts().LoadScript(WriteScript("ok.ajs", "Host.ReportOut('x');\nvar err; try { missing() } catch (e) { err = e; }")));
    frame->OnCommand(cmd::ExecuteScript);
    ASSERT_TRUE(Idle());
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(Report(), "x");
    EXPECT_TRUE(ui->shown.empty());
}

// The window's runs are bounded by the setting; the error is shown as any
// other script error.
TEST_F(FrameScripts, AScriptOverTheMemorySettingEndsWithOutOfMemory) {
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(WriteRecording("r.mwf"))));
    // Written when the window already exists, so the setting has to take effect without a restart.
    profile.WriteInt("Program", "Script memory limit", 64);
    ASSERT_TRUE(Scripts().LoadScript(WriteScript("m.ajs", "var a = [];\nwhile (true) a.push([1, 2, 3, 4]);")));
    frame->OnCommand(cmd::ExecuteScript);
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return Report().contains("ERROR>>"); }, kDeadlineMs));
    // The mark stands at the first line although the loop that fills the memory is on the second.
    EXPECT_EQ(Report(), "ERROR>>var a = [];\nwhile (true) a.push([1, 2, 3, 4]);");
    ASSERT_EQ(ui->shown.size(), 1u);
    EXPECT_EQ(ui->shown[0], 61262u);
}

// With two clients registered, the error block goes to the one whose
// script failed.
TEST_F(FrameScripts, TheErrorBlockGoesToTheClientThatSentTheScript) {
    ASSERT_TRUE(frame->OpenWaveFile(QString::fromStdString(WriteRecording("r.mwf"))));
    ASSERT_TRUE(Scripts().ListenForClients(QString::fromStdString((dir / "sock").string())));
    struct Client {
        QLocalSocket socket;
        ClientFrameParser parser;
        std::vector<ClientMessage> got;
        void Send(uint32_t kind, const std::vector<uint8_t>& payload) {
            const std::vector<uint8_t> f = EncodeClientFrame(kind, payload);
            socket.write(reinterpret_cast<const char*>(f.data()), qint64(f.size()));
            socket.flush();
        }
        // Appends whatever has arrived to got; it does not wait, so callers repeat it inside
        // WaitFor.
        void Take() {
            const QByteArray b = socket.readAll();
            parser.Feed(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()), got);
        }
    } a, b;
    for (Client* c : {&a, &b}) {
        c->socket.connectToServer(Scripts().Clients()->Path());
        ASSERT_TRUE(c->socket.waitForConnected(5000));
        c->Send(CLIENT_REGISTER, {});
        // Each client waits for its registration reply, so both are known to be registered before
        // a script is sent.
        ASSERT_TRUE(WaitFor([&] { c->Take(); return c->got.size() == 1; }, kDeadlineMs));
    }
    a.Send(CLIENT_RUN, EncodeRunBlock(ScriptLanguage::JScript, "broken();"));
    ASSERT_TRUE(WaitFor([&] { a.Take(); return a.got.size() == 2; }, kDeadlineMs));
    EXPECT_EQ(a.got[1].kind, CLIENT_ERROR);
    ASSERT_TRUE(Idle());
    // Keeps reading b's socket for the full 300 ms, as the condition is never true; a misdirected
    // block would show up as a second message.
    WaitFor([&] { b.Take(); return false; }, 300);
    EXPECT_EQ(b.got.size(), 1u);
    // b is still registered for its own run.
    b.Send(CLIENT_RUN, EncodeRunBlock(ScriptLanguage::JScript, "\nbrokenToo();"));
    ASSERT_TRUE(WaitFor([&] { b.Take(); return b.got.size() == 2; }, kDeadlineMs));
    ScriptError e;
    ASSERT_TRUE(DecodeErrorBlock(b.got[1].payload, e));
    EXPECT_EQ(e.line, 1);
    EXPECT_TRUE(ui->shown.empty());
}

} // namespace
} // namespace tarvex::test
