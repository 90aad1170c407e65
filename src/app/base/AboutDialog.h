#pragma once
// The about box: program version, the instrument's identification and a
// short report of processor, memory and the disk of the program folder.
#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;

namespace tarvex {

// The program's version (the project version unless the build defines
// TARVEX_VERSION) and a note on the build (TARVEX_BUILD_NOTE, else "Debug
// build" for builds with assertions, else empty).
const char* ProgramVersion();
const char* BuildNote();

// What the system report is made of.
struct SystemFacts {
    std::string cpuName;    // the identified processor's name; may be empty
    std::string machine;    // architecture as uname reports it ("x86_64", "i686", "aarch64")
    uint64_t totalRam = 0;  // bytes
    uint64_t availableRam = 0;
    uint64_t diskTotal = 0; // bytes of the file system of the program folder
    uint64_t diskFree = 0;  // bytes available to the user there
};

// Reads the facts of this machine; folder is the one whose disk is reported.
SystemFacts GatherSystemFacts(const std::string& folder);

// The processor's name when the identification found none: "Intel " and a
// name by processor level for x86 machines (i386 ... i686 give levels 3 ...
// 6, x86_64 level 6), "???" for any other architecture.
std::string FallbackProcessorName(const std::string& machine);

// Text 61281 filled in: processor name (cpuName, else the fallback), memory
// in MB (bytes / 2^20), disk in GB (whole MB / 1024, two decimals).
std::string FormatSystemReport(const SystemFacts& facts);

// Text 61249 with the version.
std::string VersionLine();

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // Dialog number and the numbers of its texts.
    static constexpr unsigned kDialogId = 100;
    static constexpr unsigned kVersionId = 1145;
    static constexpr unsigned kSecondLineId = 1158;
    static constexpr unsigned kHardwareId = 1101;
    static constexpr unsigned kReportId = 1173;
    static constexpr unsigned kHardwareLabelId = 65535; // the unnumbered "Hardware:" label

    // hardware: the instrument's identification text; "Unknown" when empty.
    // The report is gathered for the program folder.
    explicit CAboutDlg(const std::string& hardware, QWidget* parent = nullptr);
    // The same with the report of the given facts.
    CAboutDlg(const std::string& hardware, const SystemFacts& facts, QWidget* parent = nullptr);

    QLabel* Field(unsigned id) const;

private:
    void Build(const std::string& hardware, const SystemFacts& facts);
};

} // namespace tarvex
