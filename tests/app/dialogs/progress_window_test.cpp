// The progress window: its text and bar per piece, Cancel arriving while
// events are processed between pieces, and packing cancelled through it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

#include "app/dialogs/DialogTestSupport.h"
#include "app/dialogs/ProgressWindow.h"
#include "platform/Strings.h"
#include "storage/MwfFormat.h"
#include "storage/PackedFile.h"

using namespace tarvex;

namespace {

TEST(PercentText, OnlyThePercentageIsFilledIn) {
    struct Case {
        const char* text;
        int percent;
        const char* expected;
    } cases[] = {
        {"Compression in progress, %d%% has done. ", 32, "Compression in progress, 32% has done. "},
        {"%d", 0, "0"},
        {"%s and %n stay; %d%%", 98, "%s and %n stay; 98%"},
        {"trailing %", 5, "trailing %"},
        {"", 50, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatPercentText(c.text, c.percent), c.expected) << c.text;
}

TEST(Progress, TextAndBarFollowThePieces) {
    QtProgress progress;
    EXPECT_TRUE(progress.Step(10)); // nothing open: nothing to cancel
    progress.Begin(IDS_COMPRESSION_PROGRESS, 4);
    CProgressWindow* w = progress.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(w->Bar()->maximum(), 4);
    for (int percent : {0, 32, 65, 98}) {
        EXPECT_TRUE(progress.Step(percent));
        EXPECT_EQ(w->TextLabel()->text(), QString("Compression in progress, %1% has done. ").arg(percent));
    }
    EXPECT_EQ(w->Bar()->value(), 4);
    progress.End();
    EXPECT_EQ(progress.Window(), nullptr);
}

TEST(Progress, CancelBetweenPiecesStopsTheWork) {
    QtProgress progress;
    progress.Begin(IDS_DECOMPRESSION_PROGRESS, 10);
    EXPECT_TRUE(progress.Step(0));
    // The click waits in the queue; the next step lets it through and
    // reports the cancel at once.
    QPushButton* cancel = progress.Window()->CancelButton();
    QTimer::singleShot(0, cancel, &QPushButton::click);
    EXPECT_FALSE(progress.Step(10));
    EXPECT_FALSE(progress.Step(20));
    EXPECT_TRUE(progress.Window()->isVisible()); // until the work ends
    progress.End();

    // A new operation starts uncancelled.
    progress.Begin(IDS_DECOMPRESSION_PROGRESS, 1);
    EXPECT_TRUE(progress.Step(0));
    progress.End();
}

TEST(Progress, CancelledPackingLeavesNoFile) {
    QTemporaryDir dir;
    const std::string target = dir.filePath("packed.mwf").toStdString();
    MwfHeader h;
    h.sampleRate = 1000;
    h.format = 1;
    h.dataSize = 300000;
    std::vector<uint8_t> head(MWF_HEADER_BYTES + MWF_CHANNEL_BYTES);
    EncodeHeader(h, head.data());
    EncodeChannel(MwfChannelRecord{}, head.data() + MWF_HEADER_BYTES);
    std::vector<uint8_t> data(h.dataSize);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);

    QtProgress progress;
    // Cancel with Escape as soon as the window is up.
    QTimer::singleShot(0, [&progress] {
        if (progress.Window()) progress.Window()->reject();
    });
    EXPECT_EQ(CompressToFile(target, head.data(), head.size(), data.data(), 0, data.size(), 1, &progress), 0u);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));

    // Uncancelled, the same work completes.
    EXPECT_GE(CompressToFile(target, head.data(), head.size(), data.data(), 0, data.size(), 1, &progress), 1u);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(target)));
}

} // namespace
