#pragma once
// Progress of a print or picture job: one step per page or picture, with a
// text that names the item, the total and the percentage (61228, 61232).
#include <memory>
#include <string>

class QWidget;

namespace tarvex {

class CProgressWindow;

class JobProgress {
public:
    virtual ~JobProgress() = default;
    virtual void Begin(unsigned textId, int total) = 0;
    // Before item `item` (1-based) of `total`; false when the user cancelled.
    virtual bool Step(int item, int total) = 0;
    // After the last item (or the one that failed or was cancelled).
    virtual void End() = 0;
};

// "%d" (first), "%d" (second) and "%d%%" of a progress text filled with the
// item, the total and the percentage; the text is never used as a format.
std::string FormatJobProgress(const std::string& text, int item, int total);

// The progress dialog 105 with its Cancel button, centred over `owner`.
class QtJobProgress : public JobProgress {
public:
    explicit QtJobProgress(QWidget* owner);
    ~QtJobProgress() override;
    void Begin(unsigned textId, int total) override;
    bool Step(int item, int total) override;
    void End() override;

private:
    QWidget* owner_;
    std::string text_;
    std::unique_ptr<CProgressWindow> window_;
};

} // namespace tarvex
