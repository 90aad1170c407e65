// The preset tree window over real preset folders: what it lists, what a
// choice reports, keyboard handling, deleting, and where it opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/dialogs/PresetTreeWnd.h"
#include "app/dialogs/DialogTestSupport.h"
#include "platform/Paths.h"
#include "support/TestHome.h"

using namespace tarvex;
using tarvex::test::YesUi;
namespace fs = std::filesystem;

namespace {

// Builds small preset folders under a temporary root and drives a real CPresetTreeWnd over them.
// The fixture points the environment at that root, writes the files and records the window's two
// signals in `chosen` and `deleted`. A test then calls Open() to read the folders and show the
// window, acts through Choose() or key events, runs pending events and checks the recorded
// signals, the files and the tree. The placement cases need no window, since they call the
// position functions directly with made-up rectangles.
void WritePreset(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    uint8_t bytes[PRESET_RECORD_BYTES];
    UserPresetRecord().Encode(bytes);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // tree reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Takes direct children only and keeps their order, so comparing the result checks sorting as well
// as content.
QStringList Texts(const QTreeWidgetItem* parent) {
    QStringList out;
    for (int i = 0; i < parent->childCount(); ++i) out << parent->child(i)->text(0);
    return out;
}

// Searches all levels for the exact text and returns the first match, or null if there is none.
// Titles in the fixture are unique, so the first match is the only one.
QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text) {
    const auto items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
}

// sendEvent delivers the key before it returns and does not depend on which widget has the focus.
void Key(QWidget* to, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
}

class PresetTreeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = tarvex::test::TempTemplate("tarvex-tree");
        // mkdtemp replaces the template's ending in place, so `tmpl` holds the real folder name
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        // Both variables must be set before the folder functions below are called, or the presets
        // could be written outside the temporary root.
        Set("XDG_DATA_HOME", root_ + "/data");
        Set("TARVEX_HOME", root_ + "/home");
        // User presets, one in a location; a shipped location shared with
        // the user's, a shipped top-level preset and one in the program folder.
        WritePreset(UserPresetsFolder() + "Cars/Engine.upf");
        WritePreset(UserPresetsFolder() + "mine.upf");
        WritePreset(ShippedPresetsFolder() + "Cars/Diesel.upf");
        WritePreset(ShippedPresetsFolder() + "Demo.upf");
        WritePreset(ProgramFolder() + "Top.upf");
        connect();
    }
    void TearDown() override {
        // A variable that did not exist before is removed again rather than left as an empty
        // string.
        for (auto& [name, value] : saved_)
            value.second ? setenv(name.c_str(), value.first.c_str(), 1) : unsetenv(name.c_str());
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Call this once per name in a test: a second call would save the first replacement as the old
    // value, and TearDown would restore that.
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = {old ? old : "", old != nullptr};
        setenv(name.c_str(), value.c_str(), 1);
    }
    void connect() {
        QObject::connect(&wnd, &CPresetTreeWnd::presetChosen, [this](const QString& ref, const QString& file) {
            chosen.push_back({ref, file});
        });
        QObject::connect(&wnd, &CPresetTreeWnd::presetDeleted,
                         [this](const QString& ref) { deleted.push_back(ref); });
    }
    // The window is constructed before SetUp writes the presets, so the tree has to be rebuilt
    // here to list them.
    void Open(PresetTreeMode mode) {
        wnd.Rebuild();
        wnd.ShowAt(QPoint(10, 10), mode);
    }

    std::string root_;
    std::map<std::string, std::pair<std::string, bool>> saved_;
    // Must stay declared before `wnd`, which is constructed with it. Tests change `answer` later
    // and the window sees the change.
    YesUi ui;
    CPresetTreeWnd wnd{ui};
    std::vector<std::pair<QString, QString>> chosen;
    std::vector<QString> deleted;
};

TEST_F(PresetTreeWindow, ListsFoldersAndPresetsSortedByName) {
    Open(PresetTreeMode::Load);
    EXPECT_EQ(wnd.windowTitle(), "Preset");
    EXPECT_TRUE(wnd.windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt::Tool consists of several bits, some shared with other window types, so the masked value
    // is compared in full; a nonzero test would also pass for a plain window.
    EXPECT_EQ((wnd.windowFlags() & Qt::Tool), Qt::Tool);
    EXPECT_TRUE(wnd.isVisible());
    QTreeWidget* tree = wnd.Tree();
    // The order ignores case: by character code "mine" would come after "Top".
    EXPECT_EQ(Texts(tree->invisibleRootItem()), QStringList({"Cars", "Demo", "mine", "Top"}));
    QTreeWidgetItem* cars = Find(tree, "Cars");
    ASSERT_NE(cars, nullptr);
    // The user's Engine and the shipped Diesel come from two different folders but appear under
    // one Cars item.
    EXPECT_EQ(Texts(cars), QStringList({"Diesel", "Engine"}));
    EXPECT_EQ(Find(tree, "Top")->data(0, PresetNumberRole).toInt(), -1);
    EXPECT_EQ(Find(tree, "Demo")->data(0, PresetNumberRole).toInt(), 0);
}

TEST_F(PresetTreeWindow, ChoosingReportsThePathAndHides) {
    Open(PresetTreeMode::Load);
    struct Case {
        const char* title;
        const char* reference;
        std::string file;
    } cases[] = {
        {"Engine", "Presets/Cars/Engine", UserPresetsFolder() + "Cars/Engine.upf"},
        {"Diesel", "Presets/Cars/Diesel", ShippedPresetsFolder() + "Cars/Diesel.upf"},
        {"Demo", "Presets/Demo", ShippedPresetsFolder() + "Demo.upf"},
        {"Top", "Top", ProgramFolder() + "Top.upf"},
    };
    for (const Case& c : cases) {
        chosen.clear();
        // Each choice hides the window, so it is shown again for the next case.
        wnd.ShowAt(QPoint(10, 10), PresetTreeMode::Load);
        wnd.Choose(Find(wnd.Tree(), c.title));
        EXPECT_FALSE(wnd.isVisible());
        // Lets queued calls run before the count is checked, so the test does not depend on the
        // signal being emitted inside Choose().
        QApplication::processEvents();
        ASSERT_EQ(chosen.size(), 1u) << c.title;
        EXPECT_EQ(chosen[0].first, c.reference);
        EXPECT_EQ(chosen[0].second.toStdString(), c.file);
    }
}

TEST_F(PresetTreeWindow, EnterOpensFoldersAndChoosesPresetsEscapeHides) {
    Open(PresetTreeMode::Load);
    QTreeWidget* tree = wnd.Tree();
    QTreeWidgetItem* cars = Find(tree, "Cars");
    tree->setCurrentItem(cars);
    Key(tree, Qt::Key_Return);
    EXPECT_TRUE(cars->isExpanded());
    // Return opened the folder and the keypad's Enter closes it again, so both keys are covered as
    // well as both directions.
    Key(tree, Qt::Key_Enter);
    EXPECT_FALSE(cars->isExpanded());
    QApplication::processEvents();
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(wnd.isVisible());

    tree->setCurrentItem(Find(tree, "mine"));
    Key(tree, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, "Presets/mine");

    // Choosing "mine" ended the previous showing; without this the check after Escape would prove
    // nothing.
    wnd.ShowAt(QPoint(10, 10), PresetTreeMode::Load);
    Key(tree, Qt::Key_Escape);
    EXPECT_FALSE(wnd.isVisible());
    QApplication::processEvents();
    // Still the one choice of "mine": Escape must not report the current item.
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(PresetTreeWindow, DeleteModeAsksThenDeletes) {
    const std::string engine = UserPresetsFolder() + "Cars/Engine.upf";
    Open(PresetTreeMode::Delete);
    // Shipped presets cannot be deleted and cannot be chosen here.
    EXPECT_FALSE(Find(wnd.Tree(), "Demo")->flags() & Qt::ItemIsEnabled);
    EXPECT_TRUE(Find(wnd.Tree(), "Engine")->flags() & Qt::ItemIsEnabled);

    ui.answer = Answer::No;
    wnd.Choose(Find(wnd.Tree(), "Engine"));
    QApplication::processEvents();
    // `asked` is never cleared in this test, so it is compared here, before the second deletion
    // adds another question.
    EXPECT_EQ(ui.asked, std::vector<unsigned>{IDS_DELETE_PRESET_QUESTION});
    EXPECT_TRUE(fs::exists(engine));
    EXPECT_TRUE(deleted.empty());

    ui.answer = Answer::Yes;
    wnd.ShowAt(QPoint(10, 10), PresetTreeMode::Delete);
    wnd.Choose(Find(wnd.Tree(), "Engine"));
    QApplication::processEvents();
    EXPECT_FALSE(fs::exists(engine));
    EXPECT_EQ(deleted, std::vector<QString>{"Presets/Cars/Engine"});
    // The test does not call Rebuild() after the deletion, so the window itself has to drop the
    // item.
    EXPECT_EQ(Find(wnd.Tree(), "Engine"), nullptr);
    EXPECT_TRUE(chosen.empty());

    // Back in load mode the shipped presets can be chosen again.
    wnd.ShowAt(QPoint(10, 10), PresetTreeMode::Load);
    EXPECT_TRUE(Find(wnd.Tree(), "Demo")->flags() & Qt::ItemIsEnabled);
}

// The expected points assume a window of 176 x 358. Below a bar at y 20 with height 30 it opens at
// y 50, and above a bar at y 960 at 960 - 358 = 602. In the last case 200 - 358 = -158 and x -40
// are both brought back to 0.
TEST(PresetTreePlace, BesideTheToolBarAndOnTheScreen) {
    const QRect screen(0, 0, 1280, 1024);
    const QPoint cursor(300, 200);
    struct Case {
        Qt::ToolBarArea area;
        bool floating;
        QRect bar;
        QPoint cursor, expected;
    } cases[] = {
        {Qt::TopToolBarArea, false, QRect(0, 20, 1280, 30), cursor, QPoint(300, 50)},
        {Qt::TopToolBarArea, true, QRect(100, 100, 400, 30), cursor, QPoint(300, 130)},
        {Qt::LeftToolBarArea, false, QRect(0, 50, 30, 900), cursor, QPoint(30, 200)},
        {Qt::RightToolBarArea, false, QRect(1250, 50, 30, 900), cursor, QPoint(1250 - 176, 200)},
        {Qt::BottomToolBarArea, false, QRect(0, 960, 1280, 30), cursor, QPoint(300, 960 - 358)},
        {Qt::NoToolBarArea, false, QRect(), cursor, cursor},
        // Kept on the screen: neither the bottom nor the right edge passes it,
        // nor the top or the left.
        {Qt::LeftToolBarArea, false, QRect(0, 50, 30, 900), QPoint(300, 900), QPoint(30, 1024 - 358)},
        {Qt::NoToolBarArea, false, QRect(), QPoint(1200, 1000), QPoint(1280 - 176, 1024 - 358)},
        {Qt::TopToolBarArea, false, QRect(0, 20, 1280, 30), QPoint(1270, 10), QPoint(1280 - 176, 50)},
        {Qt::BottomToolBarArea, false, QRect(0, 200, 1280, 30), QPoint(-40, 100), QPoint(0, 0)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(PresetTreePosition(c.area, c.floating, c.bar, c.cursor, screen), c.expected) << i;
    }
    // A screen area that does not start at 0 (a panel on the left).
    EXPECT_EQ(ClampPresetTree(QPoint(10, 5), QRect(48, 24, 800, 600)), QPoint(48, 24));
}

TEST_F(PresetTreeWindow, OpensWhollyOnTheScreen) {
    wnd.Rebuild();
    const QRect area = wnd.screen()->availableGeometry();
    // The first point would push the window past the right and bottom edges, the second lies 500
    // pixels outside the top left corner.
    for (const QPoint at : {area.bottomRight(), area.topLeft() - QPoint(500, 500)}) {
        wnd.ShowAt(at, PresetTreeMode::Load);
        // frameGeometry includes the title bar and borders, so these must fit on the screen too.
        EXPECT_TRUE(area.contains(wnd.frameGeometry())) << wnd.frameGeometry().x() << "," << wnd.frameGeometry().y();
        wnd.hide();
    }
}

} // namespace
