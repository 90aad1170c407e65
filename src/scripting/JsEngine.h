#pragma once
// JScript on QJSEngine. The engine gets no extensions (no console, no
// garbage-collection call, no Qt global, no XMLHttpRequest) and no module
// loading: "Host" is all a script can reach.
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#include "scripting/HostModel.h"
#include "scripting/JsNumberArray.h"
#include "scripting/ScriptEngine.h"

class QJSEngine;

namespace tarvex {

class CScrConfigure;

// The "Host" object: the members a script calls by name.
class CHostObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString DataType READ DataType CONSTANT)
    Q_PROPERTY(int Channels READ Channels CONSTANT)
    Q_PROPERTY(int Frequency READ Frequency CONSTANT)
    Q_PROPERTY(int NumberOfSamples READ NumberOfSamples CONSTANT)
public:
    CHostObject(HostModel& model, QJSEngine& engine) : model_(model), engine_(engine) {}

    QString DataType() const;
    int Channels() const;
    int Frequency() const;
    int NumberOfSamples() const;
    Q_INVOKABLE QString GetChannelName(double channel) const;
    Q_INVOKABLE bool HasChannelInversion(double channel) const;
    Q_INVOKABLE double ValueAt(double channel, double index);
    // ValueAt of `count` indices from `start`, as an Array of numbers.
    Q_INVOKABLE QJSValue ValuesAt(double channel, double start, double count);
    Q_INVOKABLE void ReportOut(const QJSValue& text);
    Q_INVOKABLE bool SetMarker(double position, const QJSValue& comment);
    Q_INVOKABLE int SynchBy(double channel, double edge, double level, double start, double count);
    Q_INVOKABLE bool Configure(const QJSValue& object);
    Q_INVOKABLE QJSValue CreateConfigure(const QJSValue& title);
    Q_INVOKABLE int GetFullScale(double channel) const;

    HostModel& Model() { return model_; }
    // Lets go of what ValuesAt keeps in the engine; before the engine goes.
    void ReleaseArrays() { arrays_.reset(); }

private:
    HostModel& model_;
    QJSEngine& engine_;
    QPointer<CScrConfigure> current_; // the configuration object made last
    std::unique_ptr<NumberArrays> arrays_;
};

// The object a script fills with named values and shows in a dialog.
class CScrConfigure : public QObject {
    Q_OBJECT
public:
    CScrConfigure(QString title, HostModel& model, QJSEngine& engine)
        : title_(std::move(title)), model_(model), engine_(engine) {}
    static constexpr size_t kMaxItems = 7;

    Q_INVOKABLE void AddItem(const QString& name, const QJSValue& value);
    Q_INVOKABLE bool Configure();
    Q_INVOKABLE QJSValue GetValue(const QString& name) const;

private:
    struct Entry {
        ConfigItem item;
        QJSValue original; // values of other types, handed back unchanged
    };
    QString title_;
    HostModel& model_;
    QJSEngine& engine_;
    std::vector<Entry> entries_;
};

class JsScriptEngine : public ScriptEngine {
public:
    JsScriptEngine(HostModel& host, ScriptHooks& hooks);
    ~JsScriptEngine() override;
    bool Parse(const std::string& text, ScriptError& error) override;
    ScriptOutcome Run(ScriptError& error) override;
    void Interrupt() override;

private:
    std::unique_ptr<QJSEngine> engine_;
    ScriptHooks& hooks_;
    CHostObject* host_ = nullptr; // owned by the engine's C++ side (parented to nothing, deleted here)
    QString text_;
};

} // namespace tarvex
