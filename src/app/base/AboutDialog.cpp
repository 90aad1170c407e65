/*
 * Builds the about box from compile-time macros, texts of the string table and facts asked of the
 * running Linux system. The facts are collected into a plain struct first, then formatted into one
 * report text, and only then placed in labels, so the same dialog can show given facts without
 * querying the machine. A system query that fails leaves its fields empty or zero, and the report
 * is still produced.
 */
#include "app/base/AboutDialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/CpuInfo.h"
#include "platform/Language.h"
#include "platform/Paths.h"
#include "platform/Strings.h"

#ifndef TARVEX_VERSION
#define TARVEX_VERSION "0.1.0"
#endif

namespace tarvex {

namespace {

// Rounds down and clamps to INT_MAX, because the report text takes memory sizes as int.
// 17179869184 bytes shifted right by 20 give 16384.
int WholeMegabytes(uint64_t bytes) {
    const uint64_t mb = bytes >> 20;
    return mb > uint64_t(INT_MAX) ? INT_MAX : int(mb);
}

// printf into a string of the needed size.
template <typename... Args>
std::string Format(const std::string& format, Args... args) {
    // The first call only measures; the second writes. The format is loaded at run time, so the
    // compiler cannot check it: arguments must match its conversions in type and order. A
    // formatting error and an empty result both return an empty string.
    const int n = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (n <= 0) return std::string();
    std::vector<char> buf(size_t(n) + 1);
    std::snprintf(buf.data(), buf.size(), format.c_str(), args...);
    return std::string(buf.data(), size_t(n));
}

// MemAvailable of /proc/meminfo in bytes; 0 when the kernel does not report it.
uint64_t MemAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string name;
    uint64_t kb = 0;
    std::string unit;
    while (in >> name >> kb) {
        // Consumes the rest of the line, usually the unit, so that the next read starts at a name.
        // Lines without a unit work too. The loop ends at the first line that has no number after
        // its name.
        std::getline(in, unit);
        if (name == "MemAvailable:") return kb * 1024;
    }
    return 0;
}

} // namespace

const char* ProgramVersion() { return TARVEX_VERSION; }

const char* BuildNote() {
#if defined(TARVEX_BUILD_NOTE)
    return TARVEX_BUILD_NOTE;
#elif !defined(NDEBUG)
    return "Debug build";
#else
    return "";
#endif
}

std::string VersionLine() { return Format(LoadText(IDS_VERSION), ProgramVersion()); }

SystemFacts GatherSystemFacts(const std::string& folder) {
    SystemFacts f;
    f.cpuName = CpuName();
    struct utsname u;
    if (uname(&u) == 0) f.machine = u.machine;
    struct sysinfo si;
    if (sysinfo(&si) == 0) {
        // sysinfo counts in units of mem_unit bytes; widening to 64 bits before multiplying keeps
        // large totals from overflowing.
        f.totalRam = uint64_t(si.totalram) * si.mem_unit;
        f.availableRam = MemAvailable();
        // This estimate counts free memory and buffers but not the page cache, so it is used only
        // when MemAvailable gave 0.
        if (f.availableRam == 0) f.availableRam = (uint64_t(si.freeram) + si.bufferram) * si.mem_unit;
    }
    struct statvfs vfs;
    if (statvfs(folder.c_str(), &vfs) == 0) {
        f.diskTotal = uint64_t(vfs.f_blocks) * vfs.f_frsize;
        // f_bavail leaves out blocks reserved for the superuser. Block counts are in units of
        // f_frsize, not f_bsize.
        f.diskFree = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    }
    return f;
}

std::string FallbackProcessorName(const std::string& machine) {
    int level = 0;
    if (machine == "x86_64" || machine == "amd64") level = 6;
    else if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0 &&
             machine[1] >= '3' && machine[1] <= '9')
        level = machine[1] - '0';
    else return "???";
    switch (level) {
    case 3: return "Intel 80386";
    case 4: return "Intel 80486";
    case 5: return "Intel Pentium";
    case 6: return "Intel Pentium II or higher";
    default: return "???";
    }
}

std::string FormatSystemReport(const SystemFacts& f) {
    const std::string cpu = f.cpuName.empty() ? FallbackProcessorName(f.machine) : f.cpuName;
    // The argument order is fixed by the text. Disk sizes drop to whole MB before the division:
    // 1610612736 bytes are 1536 MB and give 1.5.
    return Format(LoadText(IDS_SYSTEM_REPORT), cpu.c_str(), WholeMegabytes(f.totalRam),
                  WholeMegabytes(f.availableRam), double(f.diskTotal >> 20) / 1024.0,
                  double(f.diskFree >> 20) / 1024.0);
}

CAboutDlg::CAboutDlg(const std::string& hardware, QWidget* parent) : QDialog(parent) {
    // Must come before GatherSystemFacts, which takes the processor's name from CpuName.
    IdentifyProcessor();
    Build(hardware, GatherSystemFacts(ProgramFolder()));
}

CAboutDlg::CAboutDlg(const std::string& hardware, const SystemFacts& facts, QWidget* parent)
    : QDialog(parent) {
    Build(hardware, facts);
}

void CAboutDlg::Build(const std::string& hardware, const SystemFacts& facts) {
    setWindowTitle(QString::fromStdString(DialogText(kDialogId, 0, "About Tarvex")));
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(QStringLiteral("Tarvex"), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);

    // The object name carries the control number, and Field finds the label by it later. The text
    // can be selected with the mouse for copying.
    auto field = [this](unsigned id, const std::string& text) {
        auto* label = new QLabel(QString::fromStdString(text), this);
        label->setObjectName(QString("field%1").arg(id));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    layout->addWidget(field(kVersionId, VersionLine()));
    QLabel* second = field(kSecondLineId, BuildNote());
    // Without a build note the label is hidden and takes no room in the layout, but Field still
    // finds it.
    second->setVisible(!second->text().isEmpty());
    layout->addWidget(second);

    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel(QString::fromStdString(DialogText(kDialogId, kHardwareLabelId, "Hardware:")), this),
                    0, 0, Qt::AlignTop);
    QLabel* hw = field(kHardwareId, hardware.empty() ? std::string("Unknown") : hardware);
    hw->setWordWrap(true);
    grid->addWidget(hw, 0, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    QLabel* report = field(kReportId, FormatSystemReport(facts));
    report->setFrameShape(QFrame::StyledPanel);
    report->setMargin(6);
    layout->addWidget(report);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Ties the dialog to its size hint, so the user cannot resize it and it follows the length of
    // the texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Returns null for a number that Build gave to no label; the "Hardware:" caption is one of these.
QLabel* CAboutDlg::Field(unsigned id) const {
    return findChild<QLabel*>(QString("field%1").arg(id));
}

} // namespace tarvex
