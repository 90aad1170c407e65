// The plug-in's windows and overlay as a mechanic meets them, through the
// library the host loads: the tool bar, the Setup dialog and the information
// window driven by their controls while a simulated four-cylinder engine
// runs through the data procedure, and the overlay painted into a picture
// the way the host hands it over.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTabBar>
#include <QWidget>

#include <array>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "plugins/PluginContract.h"
#include "sparkcheck/SparkHarness.h"

namespace {

using sparkcheck::test::Engine;
using sparkcheck::test::Host;

void* Library() {
    static void* handle = dlopen(SPARKCHECK_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    return handle;
}
PluginProcFn Proc() { return Library() ? reinterpret_cast<PluginProcFn>(dlsym(Library(), "PluginProc")) : nullptr; }
const PluginString* Strings() {
    return Library() ? static_cast<const PluginString*>(dlsym(Library(), "PluginStrings")) : nullptr;
}
std::string Report() {
    const auto fn = reinterpret_cast<PluginReportFn>(dlsym(Library(), "PluginReport"));
    const char* r = fn ? fn() : nullptr;
    return r ? r : "";
}

std::string UserIni() { return tarvex::ConfigFolder() + "sparkcheck.ini"; }
tarvex::IniFile Stored() {
    tarvex::IniFile f;
    f.Load(UserIni());
    return f;
}

// Four cylinders at 3000 rpm with a positive sensor; per cylinder in firing
// order (1-3-4-2) its own firing voltage, burn voltage and burn time.
const Engine kEngine{4, 3000, +1, {10, 12, 9, 11}, {2.0, 2.4, 1.8, 2.8}, {1.5, 1.2, 1.8, 1.0}, 0.2, 0, 200};
constexpr int kSlotFrames = 625; // the longest burn time and 0.5 ms at 250000 frames per second

// The host's picture: a plot of 400 x 200 pixels right of a 24-pixel margin
// and above a 24-pixel one; the synchronization input's zero line at 170,
// 100 V per pixel (1 pixel per 0.1 kV).
constexpr int kPlotWidth = 400, kPlotHeight = 200, kMargin = 24;
constexpr int kZero = 170;
constexpr double kVoltsPerPixel = 100.0;
const QColor kMaskGreen(0, 128, 0);

// Public: the tables' actions reach the fixture through a reference.
class Windows : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_NE(Proc(), nullptr) << dlerror();
        FreshIni();
    }
    // The user's copy with only the level: the engine's sensor is not inverted.
    static void FreshIni() {
        std::remove(UserIni().c_str());
        tarvex::IniFile f;
        f.WriteInt("Synchronization", "Sync Level", 10);
        ASSERT_TRUE(f.Save(UserIni()));
    }
    void TearDown() override {
        host.reset();
        bar.reset(); // the host destroys the plug-in's windows with its bar
    }

    void Start(uint16_t language = PLUGIN_LANGUAGE_ENGLISH, const Engine& engine = kEngine) {
        host.reset();
        bar = std::make_unique<QWidget>();
        bar->resize(1000, 80);
        info = PluginStartInfo{};
        info.size = sizeof info;
        info.interfaceLanguage = language;
        info.contractVersion = TARVEX_PLUGIN_CONTRACT_VERSION;
        info.window = bar.get();
        ASSERT_GT(Proc()(PLUGIN_START, 0, &info), 0);
        bar->show();
        host = std::make_unique<Host>(
            250000, [this](PluginDataBlock* b) { return info.dataProc(0, b); },
            [](uint32_t p, PluginDataBlock* b) { Proc()(PLUGIN_RESET, p, b); }, kPlotWidth);
        host->Attach(engine);
    }
    void Run(double seconds) {
        host->RunUntil(host->Seconds() + seconds, [] { return false; });
    }

    QWidget* ToolBar() const { return static_cast<QWidget*>(info.window); }
    template <typename W = QWidget>
    W* Find(const QWidget* in, const char* name) const {
        W* w = in ? in->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    template <typename W = QWidget>
    W* Control(const char* name) const {
        return Find<W>(ToolBar(), name);
    }
    QDialog* Setup() const { return ToolBar()->findChild<QDialog*>(QStringLiteral("sparkcheckSetup")); }
    QWidget* Information() const { return ToolBar()->findChild<QWidget*>(QStringLiteral("sparkcheckInformation")); }
    void Click(const char* name) const { Control<QAbstractButton>(name)->click(); }

    // The eight values of the settings blob.
    std::array<int32_t, 8> Settings() const {
        uint8_t b[32] = {};
        EXPECT_EQ(Proc()(PLUGIN_GET_SETTINGS, 32, b), 0);
        std::array<int32_t, 8> v{};
        std::memcpy(v.data(), b, 32);
        return v;
    }

    // The oscillogram as the host composes it (black, the synchronization
    // input's trace drawn from display frame `start`), then PLUGIN_DRAW.
    QImage Picture(int zeroLine = kZero, int scroll = 0, double voltsPerPixel = kVoltsPerPixel, int start = 0,
                   int32_t* decimation = nullptr) const {
        QImage picture(kMargin + kPlotWidth, kPlotHeight + kMargin, QImage::Format_RGB32);
        picture.fill(Qt::black);
        QPainter p(&picture);
        const ChannelScale& s = host->scale[0];
        QPolygon trace;
        const double traceScale = voltsPerPixel != 0 ? voltsPerPixel : kVoltsPerPixel;
        for (int x = 0; x < kPlotWidth && start + x < host->block.outputFrames; ++x) {
            const double volts = (host->Output(start + x, 0) + s.zeroOffset) * s.voltsPerStep;
            trace << QPoint(kMargin + x, zeroLine - scroll - int(volts / traceScale));
        }
        p.setPen(QColor(255, 255, 0));
        p.drawPolyline(trace);
        PluginDrawInfo d{};
        d.plotLeft = kMargin;
        d.plotTop = 0;
        d.plotRight = kMargin + kPlotWidth;
        d.plotBottom = kPlotHeight;
        d.zeroLine[0] = zeroLine;
        d.zeroLine[1] = zeroLine;
        d.voltsPerPixel[0] = d.voltsPerPixel[1] = voltsPerPixel;
        d.scrollOffset = scroll;
        d.painter = &p;
        d.pictureWidth = picture.width();
        d.pictureHeight = picture.height();
        const int32_t result = Proc()(PLUGIN_DRAW, 0, &d);
        if (decimation) *decimation = result;
        return picture;
    }

    // The largest firing voltage (kV) in each of the four slots of the
    // display buffer.
    std::array<double, 4> SlotPeaks() const {
        std::array<double, 4> peaks{};
        const ChannelScale& s = host->scale[0];
        for (int slot = 0; slot < 4; ++slot)
            for (int x = 0; x < kPlotWidth / 4; ++x)
                peaks[size_t(slot)] = std::max(
                    peaks[size_t(slot)], (host->Output(slot * kPlotWidth / 4 + x, 0) + s.zeroOffset) * s.voltsPerStep / 1000);
        return peaks;
    }

    std::unique_ptr<QWidget> bar;
    std::unique_ptr<Host> host;
    PluginStartInfo info{};
};

int Count(const QImage& picture, const QColor& colour, QRect area = {}) {
    if (area.isNull()) area = picture.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += picture.pixelColor(x, y) == colour;
    return n;
}

bool Measured(const std::string& report) { return !report.empty() && report.find("null") == std::string::npos; }

} // namespace

TEST_F(Windows, TextsFollowTheInterfaceLanguage) {
    const struct {
        uint16_t language;
        const char *name, *type, *rpm, *display, *mask, *parameters, *channel, *cancel, *title, *tab;
    } cases[] = {
        {0x409, "Ignition diagnostic", "Type:", "RPM:", "Display", "signal limitations mask", "signal parameters",
         "Cap. sensor channel:", "Cancel", "Additional information", "Disruption volt.[kV]"},
        {0x405, "Diagnostika zapalováni", "Motor:", "ot/min:", "Zobrazit", "Limity signálu", "Parametry signálu",
         "Kanál Cx:", "Storno", "Dodatečna informace", "Přeskok volt.[kV]"},
        // A language the plug-in does not carry: English.
        {0x407, "Ignition diagnostic", "Type:", "RPM:", "Display", "signal limitations mask", "signal parameters",
         "Cap. sensor channel:", "Cancel", "Additional information", "Disruption volt.[kV]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Start(c.language);
        EXPECT_STREQ(PluginLookupString(Strings(), c.language, 1), c.name);
        EXPECT_EQ(Control<QLabel>("typeLabel")->text(), QString::fromUtf8(c.type));
        EXPECT_EQ(Control<QLabel>("rpmLabel")->text(), QString::fromUtf8(c.rpm));
        EXPECT_EQ(Control("displayGroup")->accessibleName(), QString::fromUtf8(c.display));
        EXPECT_EQ(Control<QCheckBox>("displayMask")->text(), QString::fromUtf8(c.mask));
        EXPECT_EQ(Control<QCheckBox>("displayParameters")->text(), QString::fromUtf8(c.parameters));

        Click("setup");
        ASSERT_NE(Setup(), nullptr);
        QStringList labels;
        for (const QLabel* l : Setup()->findChildren<QLabel*>()) labels << l->text();
        EXPECT_TRUE(labels.contains(QString::fromUtf8(c.channel))) << labels.join('|').toStdString();
        EXPECT_EQ(Find<QAbstractButton>(Setup(), "cancel")->text(), QString::fromUtf8(c.cancel));
        Setup()->reject();

        Click("information");
        ASSERT_NE(Information(), nullptr);
        EXPECT_EQ(Information()->windowTitle(), QString::fromUtf8(c.title));
        const auto* tabs = Find<QTabBar>(Information(), "tabs");
        ASSERT_EQ(tabs->count(), 4);
        EXPECT_EQ(tabs->tabText(1), QString::fromUtf8(c.tab));
    }
}

// The controls stand where the dialog units put them, grown where a text
// needs more room: none covers another, none cuts its text, and the bar is
// as wide as all of them.
TEST_F(Windows, ToolBarControlsNeitherOverlapNorCutTheirTexts) {
    for (uint16_t language : {uint16_t(0x409), uint16_t(0x405)}) {
        SCOPED_TRACE(language);
        Start(language);
        const QList<QWidget*> controls = ToolBar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_GE(controls.size(), 13);
        const QRect group = Control("displayGroup")->geometry();
        for (const QWidget* a : controls) {
            EXPECT_TRUE(ToolBar()->rect().contains(a->geometry())) << a->objectName().toStdString();
            if (qobject_cast<const QLabel*>(a) || qobject_cast<const QCheckBox*>(a) ||
                qobject_cast<const QComboBox*>(a)) {
                EXPECT_GE(a->width(), a->sizeHint().width()) << a->objectName().toStdString();
            }
            for (const QWidget* b : controls) {
                if (a == b || a->geometry() == group || b->geometry() == group) continue;
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " and " << b->objectName().toStdString();
            }
        }
        for (const char* inside : {"displayMask", "displayParameters"})
            EXPECT_TRUE(group.contains(Control(inside)->geometry())) << inside;
        // Esc is nothing to a tool bar (a dialog would have closed).
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(ToolBar(), &escape);
        EXPECT_TRUE(ToolBar()->isVisible());
    }
}

// What each control of the tool bar does to the settings, the analysis and
// the picture, with the engine measured before and after.
TEST_F(Windows, ToolBarControlsAct) {
    const struct {
        const char* what;
        std::function<void(Windows&)> act;
    } cases[] = {
        {"110 selects the firing order and restarts the analysis",
         [](Windows& t) {
             auto* type = t.Control<QComboBox>("engineType");
             type->setCurrentIndex(type->findText(QStringLiteral("1-2-3-4")));
             EXPECT_EQ(Report(), "") << "statistics start afresh";
             t.Run(0.6);
             const std::string r = Report();
             EXPECT_LT(r.find("\"cylinder\": \"2\""), r.find("\"cylinder\": \"3\"")) << r;
         }},
        {"112 and 113 relabel the cylinders while the time zoom is off",
         [](Windows& t) {
             // Slots in firing order: 10, 12, 9 and 11 kV firings (the
             // display's decimation keeps their order, not their height).
             const std::array<double, 4> before = t.SlotPeaks();
             EXPECT_TRUE(before[2] < before[0] && before[0] < before[3] && before[3] < before[1])
                 << before[0] << " " << before[1] << " " << before[2] << " " << before[3];
             t.Click("cylinderForward");
             t.Run(0.3);
             const std::array<double, 4> after = t.SlotPeaks();
             for (int i = 0; i < 4; ++i) EXPECT_NEAR(after[size_t((i + 1) % 4)], before[size_t(i)], 0.3) << i;
             t.Click("cylinderBackward");
             t.Run(0.3);
             const std::array<double, 4> back = t.SlotPeaks();
             for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[size_t(i)], before[size_t(i)], 0.3) << i;
         }},
        {"115 shows one slot at the input's own resolution",
         [](Windows& t) {
             EXPECT_EQ(Proc()(PLUGIN_DRAW, 0, nullptr), 7) << "a quarter of the plot for 625 frames";
             t.Click("timeZoom");
             t.Run(0.1);
             EXPECT_EQ(Proc()(PLUGIN_DRAW, 0, nullptr), 1);
             EXPECT_EQ(t.host->lastResult, 0) << "the first cylinder's slot";
             t.Click("timeZoom");
             t.Run(0.1);
             EXPECT_EQ(Proc()(PLUGIN_DRAW, 0, nullptr), 7);
         }},
        {"127 switches the limit mask",
         [](Windows& t) {
             EXPECT_GT(Count(t.Picture(), kMaskGreen), 1000);
             t.Click("displayMask");
             EXPECT_EQ(Count(t.Picture(), kMaskGreen), 0);
             EXPECT_EQ(Stored().GetInt("Signal limits", "Display mask", 1), 0);
         }},
        {"128 switches the values and what is measured for them",
         [](Windows& t) {
             const QRect values(kMargin + 25, 0, 60, 110); // right of the first label, above the limits
             EXPECT_GT(Count(t.Picture(), Qt::white, values), 20);
             t.Click("displayParameters");
             EXPECT_EQ(Count(t.Picture(), Qt::white, values), 0);
             EXPECT_EQ(Stored().GetInt("Signal limits", "Display signal parameters", 1), 0);
             // Restarted with the values off (and no information window),
             // the report still has what was measured.
             auto* type = t.Control<QComboBox>("engineType");
             type->setCurrentIndex(1);
             type->setCurrentIndex(0);
             t.Run(0.5);
             EXPECT_TRUE(Measured(Report())) << Report();
         }},
        {"114 opens the Setup dialog, whose level shows on the picture",
         [](Windows& t) {
             t.Click("setup");
             ASSERT_NE(t.Setup(), nullptr);
             EXPECT_TRUE(t.Setup()->isVisible());
             EXPECT_NE(t.Setup()->windowModality(), Qt::NonModal);
             const int line = kZero - 10; // 1.0 kV
             EXPECT_EQ(t.Picture().pixelColor(kMargin + 2, line), QColor(Qt::white));
             t.Click("setup");
             EXPECT_EQ(t.ToolBar()->findChildren<QDialog*>().size(), 1) << "one Setup dialog";
             t.Setup()->reject();
             EXPECT_EQ(t.Picture().pixelColor(kMargin + 2, line), QColor(Qt::black));
         }},
        {"116 opens the information window once, which has the values measured",
         [](Windows& t) {
             t.Click("displayParameters");
             t.Click("information");
             t.Click("information");
             EXPECT_EQ(t.ToolBar()->findChildren<QWidget*>(QStringLiteral("sparkcheckInformation")).size(), 1);
             ASSERT_NE(t.Information(), nullptr);
             EXPECT_TRUE(t.Information()->isVisible());
             EXPECT_TRUE(t.Information()->isWindow());
             EXPECT_TRUE(t.Information()->windowFlags() & Qt::WindowStaysOnTopHint);
             auto* type = t.Control<QComboBox>("engineType");
             type->setCurrentIndex(1);
             type->setCurrentIndex(0);
             t.Run(0.5);
             EXPECT_TRUE(Measured(Report())) << Report();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshIni();
        Start();
        Run(0.6);
        ASSERT_TRUE(Measured(Report())) << Report();
        c.act(*this);
    }
}

// Channel, inversion and level act at once; OK stores the limits as typed,
// strictly read; Cancel, Esc and closing put channel, level and polarity back.
TEST_F(Windows, SetupDialog) {
    Start();
    Run(0.6);
    Click("setup");
    QDialog* setup = Setup();
    ASSERT_NE(setup, nullptr);
    auto* level = Find<QLabel>(setup, "level");
    EXPECT_EQ(level->text(), "1.0");
    const struct {
        const char* control;
        int32_t channel, level;
        const char* shown;
    } steps[] = {
        {"syncChannel", 1, 10, "1.0"}, {"inversion", 1, -10, "1.0"}, {"levelUp", 1, -11, "1.1"},
        {"levelDown", 1, -10, "1.0"}, {"levelDown", 1, -9, "0.9"},  {"inversion", 1, 9, "0.9"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.control);
        if (std::strcmp(s.control, "syncChannel") == 0)
            Find<QComboBox>(setup, s.control)->setCurrentIndex(1);
        else
            Find<QAbstractButton>(setup, s.control)->click();
        EXPECT_EQ(Settings()[0], s.channel);
        EXPECT_EQ(Settings()[1], s.level);
        EXPECT_EQ(level->text(), s.shown);
        EXPECT_EQ(Report(), "") << "the analysis restarted";
    }
    // The level stays within 0.5 ... 10.0 kV.
    for (int i = 0; i < 120; ++i) Find<QAbstractButton>(setup, "levelUp")->click();
    EXPECT_EQ(Settings()[1], 100);
    EXPECT_EQ(level->text(), "10.0");
    for (int i = 0; i < 120; ++i) Find<QAbstractButton>(setup, "levelDown")->click();
    EXPECT_EQ(Settings()[1], 5);
    EXPECT_EQ(level->text(), "0.5");
    for (int i = 0; i < 5; ++i) Find<QAbstractButton>(setup, "levelUp")->click();

    // The limits: a comma as good as a point; what is no number gives the
    // lower end; a minimum above its maximum raises the maximum.
    Find<QComboBox>(setup, "syncChannel")->setCurrentIndex(0);
    Find<QLineEdit>(setup, "disruptionVoltage")->setText("12,5");
    Find<QLineEdit>(setup, "minFiringVoltage")->setText("4.5");
    Find<QLineEdit>(setup, "maxFiringVoltage")->setText("1e99");
    Find<QLineEdit>(setup, "minFiringTime")->setText("0.3");
    Find<QLineEdit>(setup, "maxFiringTime")->setText("nan");
    Run(0.6);
    Find<QAbstractButton>(setup, "ok")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Setup(), nullptr) << "closed";
    EXPECT_EQ(Settings(), (std::array<int32_t, 8>{0, 10, 1, 125, 45, 45, 3, 3}));
    const tarvex::IniFile f = Stored();
    EXPECT_EQ(f.GetInt("Synchronization", "Sync Level", 0), 10);
    EXPECT_EQ(f.GetInt("Signal limits", "Disruption voltage", 0), 125);
    EXPECT_EQ(f.GetInt("Signal limits", "Max firing voltage", 0), 45);
    EXPECT_EQ(f.GetInt("Signal limits", "Max firing time", 0), 3);
    EXPECT_FALSE(Report().empty()) << "OK does not restart the analysis";

    // Three ways out without OK.
    const std::array<int32_t, 8> before = Settings();
    const std::function<void(QDialog*)> leave[] = {
        [this](QDialog* d) { Find<QAbstractButton>(d, "cancel")->click(); },
        [](QDialog* d) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(d, &escape);
        },
        [](QDialog* d) { d->close(); },
    };
    for (const auto& out : leave) {
        Run(0.6);
        Click("setup");
        setup = Setup();
        ASSERT_NE(setup, nullptr);
        Find<QComboBox>(setup, "syncChannel")->setCurrentIndex(1);
        Find<QAbstractButton>(setup, "inversion")->click();
        for (int i = 0; i < 3; ++i) Find<QAbstractButton>(setup, "levelDown")->click();
        Find<QLineEdit>(setup, "maxFiringTime")->setText("9");
        EXPECT_EQ(Settings()[1], -7);
        const int line = kZero + 7; // the preview of -0.7 kV
        EXPECT_EQ(Picture().pixelColor(kMargin + 2, line), QColor(Qt::white));
        Run(0.6);
        out(setup);
        QCoreApplication::processEvents();
        EXPECT_EQ(Setup(), nullptr);
        EXPECT_EQ(Settings(), before);
        EXPECT_EQ(Stored().GetInt("Signal limits", "Max firing time", 0), 3) << "nothing stored";
        EXPECT_EQ(Report(), "") << "the analysis restarted";
        EXPECT_EQ(Picture().pixelColor(kMargin + 2, line), QColor(Qt::black)) << "no preview line";
    }
}

// With the time zoom on, "<" and ">" step the zoomed cylinder from the
// first to the last and no further.
TEST_F(Windows, TimeZoomStepsWithinTheCylinders) {
    Start();
    Run(0.6);
    Click("timeZoom");
    const struct {
        const char* button;
        int cylinder;
    } steps[] = {{"cylinderForward", 1}, {"cylinderForward", 2}, {"cylinderForward", 3}, {"cylinderForward", 3},
                 {"cylinderBackward", 2}, {"cylinderBackward", 1}, {"cylinderBackward", 0}, {"cylinderBackward", 0}};
    for (const auto& s : steps) {
        Click(s.button);
        Run(0.06);
        EXPECT_EQ(host->lastResult, s.cylinder * kSlotFrames) << s.button << " to " << s.cylinder;
    }
}

// Below 600 per minute the read-out turns red at every other reading.
TEST_F(Windows, ASlowEngineBlinksRed) {
    for (const double rpm : {500.0, 3000.0}) {
        SCOPED_TRACE(rpm);
        Engine e = kEngine;
        e.rpm = rpm;
        Start(PLUGIN_LANGUAGE_ENGLISH, e);
        auto* speed = Control<QLabel>("speed");
        int changes = 0, red = 0;
        bool wasRed = false;
        for (int i = 0; i < 70; ++i) {
            Run(0.05);
            QMetaObject::invokeMethod(ToolBar(), "Refresh");
            const bool isRed = speed->palette().color(QPalette::WindowText) == QColor(255, 0, 0);
            red += isRed;
            changes += isRed != wasRed;
            wasRed = isRed;
        }
        EXPECT_NEAR(speed->text().toDouble(), rpm, rpm * 0.02);
        if (rpm < 600) {
            EXPECT_GE(changes, 3) << "blinks";
        } else {
            EXPECT_EQ(red, 0) << "steady";
        }
    }
}

// The phase diagram and the bar charts, drawn from the window's own copy of
// the statistics: nothing before a value is there, no bar for a cylinder
// without values, bars scaled to the largest maximum.
TEST_F(Windows, InformationWindowCharts) {
    Engine e = kEngine;
    e.burnKv = {2.0, 2.4, 0.1, 2.8}; // the third cylinder's line is no burn: no burn voltage
    Start(PLUGIN_LANGUAGE_ENGLISH, e);
    Click("information");
    QWidget* window = Information();
    ASSERT_NE(window, nullptr);
    auto* tabs = Find<QTabBar>(window, "tabs");
    const int top = tabs->height();
    // The drawing (348 pixels across) sits in the middle of a window that
    // the captions may have made wider.
    const int left = (window->width() - 348) / 2;
    const QColor gray(192, 192, 192), green(0, 255, 0);
    const auto page = [&](int tab) {
        tabs->setCurrentIndex(tab);
        QMetaObject::invokeMethod(window, "Refresh");
        return window->grab().toImage().copy(0, top, window->width(), window->height() - top);
    };
    // Phase diagram centre (178, 114): the radius towards the left.
    EXPECT_EQ(page(0).pixelColor(left + 120, 114), green) << "no radii before any firing";
    for (int tab = 1; tab <= 3; ++tab) {
        const QImage p = page(tab);
        EXPECT_EQ(Count(p, gray), p.width() * p.height()) << "nothing drawn in tab " << tab;
    }

    Run(1.0);
    EXPECT_EQ(page(0).pixelColor(left + 120, 114), QColor(Qt::black));
    // Bars 82 pixels wide at a pitch of 86 from x = 4; the tallest (12 kV)
    // reaches y = 4, the others in proportion.
    const QImage disruption = page(1);
    for (int i = 0; i < 4; ++i) {
        const int x = left + 4 + i * 86 + 60;
        int y = 0;
        while (y < 204 && disruption.pixelColor(x, y) == gray) ++y;
        EXPECT_NEAR(y, 204 - 200 * e.firingKv[size_t(i)] / 12, 3) << i;
        // The average below the bar is red above the limit (10 kV).
        const QRect average(left + 4 + i * 86, 205, 82, disruption.height() - 205);
        EXPECT_EQ(Count(disruption, QColor(255, 0, 0), average) > 0, e.firingKv[size_t(i)] > 10) << i;
    }
    const QImage burnVoltage = page(2);
    for (int i = 0; i < 4; ++i) {
        const int x = left + 4 + i * 86 + 60;
        EXPECT_EQ(burnVoltage.pixelColor(x, 200) == gray, i == 2) << i;
    }

    // Closed, it is gone and the analysis no longer measures for it.
    window->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(Information(), nullptr);
}

// Golden overlays from the simulated engine: mask and values on and off,
// and the time zoom. TARVEX_UPDATE_GOLDEN=1 rewrites the pictures.
TEST_F(Windows, OverlayPictures) {
    const struct {
        const char* name;
        bool mask, values, zoom;
    } cases[] = {
        {"overlay_mask_values", true, true, false},
        {"overlay_mask", true, false, false},
        {"overlay_values", false, true, false},
        {"overlay_zoom", true, true, true},
    };
    const char* update = std::getenv("TARVEX_UPDATE_GOLDEN");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshIni();
        Start();
        if (!c.mask) Click("displayMask");
        if (!c.values) Click("displayParameters");
        if (c.zoom) Click("timeZoom");
        Run(1.0);
        const QImage picture = Picture();
        const QString path = QStringLiteral(SPARKCHECK_GOLDEN_DIR "/%1.png").arg(QString::fromLatin1(c.name));
        if (update && std::strcmp(update, "1") == 0) {
            EXPECT_TRUE(picture.save(path, "PNG"));
            continue;
        }
        QImage golden;
        ASSERT_TRUE(golden.load(path)) << path.toStdString() << " (TARVEX_UPDATE_GOLDEN=1 writes it)";
        golden = golden.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(golden.size(), picture.size());
        int differing = 0;
        QPoint first;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (golden.pixel(x, y) != picture.pixel(x, y) && differing++ == 0) first = QPoint(x, y);
        EXPECT_EQ(differing, 0) << "first at " << first.x() << ", " << first.y();
    }
}

// The overlay stays away where it has nothing sound to draw.
TEST_F(Windows, NoOverlayWhereItCannotBeDrawn) {
    Start();
    Run(1.0);
    const QImage plain = [&] {
        int32_t decimation = 0;
        QImage p = Picture(kZero, 0, 0.0, 0, &decimation); // no volts per pixel
        EXPECT_EQ(decimation, 7) << "the slot decimation all the same";
        return p;
    }();
    EXPECT_EQ(Count(plain, Qt::white) + Count(plain, kMaskGreen), 0);

    // The zero line at the top of the picture: labels, but no mask.
    const QImage top = Picture(0);
    EXPECT_EQ(Count(top, kMaskGreen), 0);
    EXPECT_GT(Count(top, Qt::white), 0);
    // Far below the plot: the mask is made for the plot's rows only (all
    // above the disruption limit), and nothing below the plot is touched.
    const QImage low = Picture(1000000);
    EXPECT_GT(Count(low, QColor(128, 0, 0)), 0);
    EXPECT_EQ(Count(low, kMaskGreen), 0);
    EXPECT_EQ(Count(low, Qt::black, QRect(0, kPlotHeight, low.width(), kMargin)), low.width() * kMargin);

    // The host sends four channels: nothing is drawn until it sends two again.
    host->block.channelCount = 4;
    EXPECT_EQ(info.dataProc(0, &host->block), -1);
    const QImage four = Picture();
    EXPECT_EQ(Count(four, Qt::white) + Count(four, kMaskGreen), 0);
    host->block.channelCount = 2;
    Run(0.1);
    EXPECT_GT(Count(Picture(), kMaskGreen), 0);
}

// The windows belong to the tool bar: the host's deleting its bar takes them
// along before the library could be unloaded.
TEST_F(Windows, WindowsGoWithTheToolBar) {
    Start();
    Click("setup");
    Click("information");
    QPointer<QWidget> setup = Setup(), information = Information(), toolBar = ToolBar();
    ASSERT_TRUE(setup && information && toolBar);
    bar.reset();
    EXPECT_TRUE(!setup && !information && !toolBar);
}

// The processing thread measures and draws while the user works the
// windows on the GUI thread; neither waits on the other's widgets.
TEST_F(Windows, DrawsOnTheProcessingThreadWhileTheWindowsAreUsed) {
    Start();
    Click("information");
    Click("setup");
    std::atomic<bool> done{false};
    std::atomic<int> draws{0};
    std::vector<QImage> pictures;
    std::thread processing([&] {
        while (!done) {
            host->Pass(host->timing.batchFrames);
            QImage picture = Picture();
            if (pictures.size() < 200) pictures.push_back(std::move(picture));
            ++draws;
        }
    });
    for (int i = 0; i < 40; ++i) {
        Click(i % 2 ? "displayMask" : "displayParameters");
        Find<QAbstractButton>(Setup(), i % 3 ? "levelUp" : "levelDown")->click();
        Click("timeZoom");
        Click("cylinderForward");
        QMetaObject::invokeMethod(ToolBar(), "Refresh");
        QMetaObject::invokeMethod(Information(), "Refresh");
        Information()->grab();
        QCoreApplication::processEvents();
    }
    while (draws < 20) std::this_thread::yield();
    done = true;
    processing.join();
    Setup()->reject();
    // Every picture drawn meanwhile keeps the host's trace (the mask lies
    // only over the black plot) and has the mask whole or not at all.
    ASSERT_GE(pictures.size(), 20u);
    const QColor trace(255, 255, 0);
    for (size_t k = 0; k < pictures.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(Count(pictures[k], trace), 100);
        const int mask = Count(pictures[k], kMaskGreen);
        EXPECT_TRUE(mask == 0 || mask > 5000) << mask << " pixels of the mask";
    }
    // Each option was switched an even number of times: mask and values are
    // on again in what the processing thread draws next.
    const QImage last = Picture();
    EXPECT_GT(Count(last, kMaskGreen), 5000);
    EXPECT_GT(Count(last, Qt::white), 20);
    EXPECT_GT(Count(last, trace), 100);
}

// The speed read-out when the analysis does not follow an engine: "0" on
// red once it stalled, "---" on red when firings come that it cannot
// synchronize on.
TEST_F(Windows, TheSpeedReadOutSaysWhenItCannotFollow) {
    const struct {
        const char* what;
        std::function<void(Windows&)> spoil;
        const char* shown;
    } cases[] = {
        {"stalled",
         [](Windows& t) {
             const int64_t from = t.host->generated;
             auto running = t.host->source;
             t.host->source = [running, from](int64_t i, int16_t* f) {
                 running(std::min(i, from), f);
                 if (i >= from) f[0] = f[1] = 0;
             };
         },
         "0"},
        {"pulses at no steady interval",
         [](Windows& t) {
             t.host->source = [next = int64_t(-1), step = int64_t(1500)](int64_t i, int16_t* f) mutable {
                 // 10 kV pulses 6 to 16 ms apart, never twice alike.
                 if (next < 0) next = i;
                 f[1] = 0;
                 if (i >= next && i < next + 5) {
                     f[0] = tarvex::SampleFromVolts(1.0, Host::kCal[0]);
                     if (i == next + 4) {
                         step = 1500 + (step * 7919) % 2500;
                         next += step;
                     }
                 } else {
                     f[0] = 0;
                 }
             };
             // Synchronizing afresh on them once the engine's signal has
             // been read (another engine type and back).
             t.Run(1.0);
             auto* type = t.Control<QComboBox>("engineType");
             type->setCurrentIndex(1);
             type->setCurrentIndex(0);
         },
         "---"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshIni();
        Start();
        Run(0.6);
        ASSERT_TRUE(Measured(Report())) << Report();
        auto* speed = Control<QLabel>("speed");
        QMetaObject::invokeMethod(ToolBar(), "Refresh");
        EXPECT_NEAR(speed->text().toDouble(), 3000, 30);
        c.spoil(*this);
        Run(2.0);
        QMetaObject::invokeMethod(ToolBar(), "Refresh");
        EXPECT_EQ(speed->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(speed->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_NE(Report().find("\"synchronized\": false"), std::string::npos) << Report();
    }
}

// Opening the information window and stopping the plug-in at once: the
// window's deferred placing dies with it (it crashed when it outlived it).
TEST_F(Windows, StoppingRightAfterOpeningTheInformationWindow) {
    for (int i = 0; i < 50; ++i) {
        Start();
        Click("information");
        ASSERT_NE(Information(), nullptr);
        EXPECT_EQ(Proc()(PLUGIN_STOP, 0, nullptr), 0);
        host.reset();
        bar.reset(); // the host deletes the plug-in's bar with it
        if (i % 10 == 0) QCoreApplication::processEvents();
    }
    // Every deferred call the windows made is due now.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A dead cylinder on the picture: no values of its own but "---" in red in
// its slot, and the report says it does not fire.
TEST_F(Windows, ADeadCylinderShowsInItsSlot) {
    Engine e = kEngine;
    e.dropEvery = 4; // the fourth firing from the start (200 degrees): cylinder 3, slot 1
    Start(PLUGIN_LANGUAGE_ENGLISH, e);
    Run(1.0);
    const std::string r = Report();
    EXPECT_NE(r.find("{\"cylinder\": \"3\", \"fires\": false"), std::string::npos) << r;
    const QImage picture = Picture();
    const int slot = kPlotWidth / 4;
    for (int s = 0; s < 4; ++s) {
        const QRect values(kMargin + s * slot + 20, 0, slot - 20, 110);
        // Red: "---" in slot 1, and the 11 kV of slot 3 above its 10 kV limit.
        EXPECT_EQ(Count(picture, QColor(255, 0, 0), values) > 0, s == 1 || s == 3) << "slot " << s;
    }
}
