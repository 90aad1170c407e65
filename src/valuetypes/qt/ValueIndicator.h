#pragma once
// The current value indicator of one channel: a small floating window with a
// caption of its own (the channel's name, a drop-down button for the value
// types and a close button) that shows the channel's value at marker 1
// ("A:") and the difference marker 1 - marker 2 ("A-B:"), in volts or
// converted by a value type's formula.
//
// Formulas run on a JScript engine of the indicator's own. A formula that
// fails (a syntax error, an exception, a run past the time limit) switches
// the indicator back to "Voltage" and the user is told why. The engine is
// guarded by a mutex: building, replacing or closing it waits for the
// mutex; a refresh for new values takes it only when it is free at once and
// otherwise leaves the converted texts as they are.
#include <QListWidget>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "valuetypes/Formula.h"
#include "valuetypes/ValueTypes.h"

class QLabel;
class QToolButton;

namespace tarvex {

class DocumentUi;

class CValueIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr unsigned kDialogId = 181;
    enum Control : unsigned { kChannelNumber = 1167, kValueA = 1168, kValueDelta = 1169, kTypeList = 117 };

    // `caption`: the channel's name. `parent` is the main window; the
    // indicator floats above it.
    CValueIndicator(int channel, const QString& caption, DocumentUi& ui, ValueTypeFolders folders,
                    QWidget* parent = nullptr);
    ~CValueIndicator() override;

    int Channel() const { return channel_; }
    // The values at marker 1 and marker 2 in volts; no b while marker 2 is
    // not set (A-B is empty then).
    void SetValues(double a, std::optional<double> b);
    // No values (no marker set): both fields are empty.
    void ClearValues();
    // The channel was renamed: the caption follows, and the first type whose
    // name begins with the new name (case ignored) is applied.
    void ChannelRenamed(const QString& name);
    // Reads the types again (after the setup dialog saved), keeping the
    // current one when it is still there.
    void ReloadTypes();

    // Opens the type list with the focus in it (the drop-down button, a
    // double click on the caption, Enter).
    void OpenTypeList();
    void HideTypeList();
    // Applies entry `index` of the type list (0: "Voltage").
    void ApplyEntry(int index);

    QString CaptionText() const { return caption_; }
    QString TypeName() const { return typeName_; }
    QString Unit() const { return unit_; }
    QString Formula() const { return formula_; }
    QString ValueText() const;
    QString DeltaText() const;
    QListWidget* TypeList() const { return list_; }
    QToolButton* DropButton() const { return drop_; }
    QToolButton* CloseButton() const { return close_; }
    QWidget* CaptionBar() const { return captionBar_; }
    // Errors the engine reported since the last build.
    int ErrorCount() const { return errorCount_; }
    // The engine's mutex (tests hold it to see a refresh pass the formula by).
    std::mutex& EngineMutex() { return engineMutex_; }

signals:
    // The window is going away (the frame clears its slot).
    void Closed(int channel);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Entry {
        QString name, unit, formula;
    };
    void FillTypes();
    void Refresh();
    // What command 118 does: back to "Voltage" and the error shown.
    void FormulaFailed();
    void NoteError(const std::string& text);
    void PlaceList();

    int channel_;
    DocumentUi& ui_;
    ValueTypeFolders folders_;
    QString caption_;
    QString typeName_, unit_, formula_;
    double a_ = 0.0;
    std::optional<double> b_;
    bool hasValues_ = false;

    std::mutex engineMutex_;
    std::unique_ptr<FormulaEvaluator> engine_; // guarded by engineMutex_
    std::string errorText_;
    int errorCount_ = 0;
    bool failurePosted_ = false;

    std::vector<Entry> entries_;
    QWidget* captionBar_ = nullptr;
    QToolButton* drop_ = nullptr;
    QToolButton* close_ = nullptr;
    QLabel* channelNumber_ = nullptr;
    QLabel* valueA_ = nullptr;
    QLabel* valueDelta_ = nullptr;
    QListWidget* list_ = nullptr;
    QPoint dragOffset_;
    bool dragging_ = false;
};

} // namespace tarvex
