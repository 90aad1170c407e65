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
    // Connections served at once; more are refused (the listener stays).
    static constexpr size_t kMaxClients = 32;
    // Bytes of partial frames all clients together may have pending: two
    // scripts of the largest size. A client that would pass it is closed.
    static constexpr size_t kMaxPendingBytes = 2 * (size_t(kMaxClientPayload) + kClientHeaderBytes);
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
    // A client's connection ended.
    std::function<void(ClientId)> onClosed;

    // Sends an error block; false when the client is gone.
    bool SendError(ClientId client, const ScriptError& error);
    bool Connected(ClientId client) const;
    size_t ClientCount() const { return clients_.size(); }
    bool Listening() const;
    // The uid a connection must come from (tests pretend to be someone else).
    void SetExpectedUid(unsigned uid) { expectedUid_ = uid; }

private:
    void Accept();
    void Read(ClientId id);
    void Drop(ClientId id);
    // Listens again when the listener was closed under us (the system
    // refused a connection for want of descriptors); retried every second.
    void KeepListening();
    bool OpenListener();

    struct Client;
    std::unique_ptr<QLocalServer> server_;
    std::map<ClientId, std::unique_ptr<Client>> clients_;
    ClientId next_ = 1;
    size_t pendingBytes_ = 0; // sum of the clients' partial frames
    QString path_;
    unsigned expectedUid_;
};

} // namespace tarvex
