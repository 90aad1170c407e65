#pragma once
// The local socket on which external script clients reach the program: in
// the user's runtime directory ($XDG_RUNTIME_DIR, else a folder of ours with
// mode 0700), readable and writable by the user only, and every connection's
// peer checked to be the same user. Lives on the window's thread.
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "scripting/ClientFrames.h"

class QLocalServer;
class QLocalSocket;

namespace tarvex {

// Where the socket lies; empty when no private folder can be had.
QString ScriptSocketPath();

class CScriptClientServer : public QObject {
    Q_OBJECT
public:
    using ClientId = uint64_t;
    explicit CScriptClientServer(QObject* parent = nullptr);
    ~CScriptClientServer() override;

    // Listens at `path` (ScriptSocketPath() when empty). False when another
    // program already answers there or the socket cannot be made.
    bool Listen(const QString& path = QString());
    QString Path() const { return path_; }

    // A client asked to be told of its run's errors (it is answered with
    // our process id).
    std::function<void(ClientId)> onRegister;
    // A client handed over a script.
    std::function<void(ClientId, ScriptLanguage, const std::string&)> onRun;

    // Sends an error block; false when the client is gone.
    bool SendError(ClientId client, const ScriptError& error);
    bool Connected(ClientId client) const;
    // The uid a connection must come from (tests pretend to be someone else).
    void SetExpectedUid(unsigned uid) { expectedUid_ = uid; }

private:
    void Accept();
    void Read(ClientId id);

    struct Client;
    std::unique_ptr<QLocalServer> server_;
    std::map<ClientId, std::unique_ptr<Client>> clients_;
    ClientId next_ = 1;
    QString path_;
    unsigned expectedUid_;
};

} // namespace tarvex
