/*
 * Accepts local connections from one user, turns their bytes into messages and passes
 * registrations and scripts to the two callbacks. Each accepted socket gets an id, and everything
 * later goes through that id: the signal handlers, the callbacks and the error replies look it up
 * in the client map and do nothing when it is gone. A client leaves the map when its socket
 * reports the disconnect, which can happen inside a call made here, so references to a client must
 * not be used after such a call without a new lookup. Listen has to succeed before connections
 * arrive.
 */
#include "scripting/ClientServer.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvex {

namespace {

// A folder owned by us, not a link, that nobody else may enter.
bool PrivateFolder(const std::string& dir, bool create) {
    struct stat st;
    // lstat does not follow links, so a link to a suitable folder fails the S_ISDIR test below.
    if (lstat(dir.c_str(), &st) != 0) {
        // A folder just made is examined again and must pass the same test as one found. If
        // something else creates the name first, mkdir fails and so does the call.
        if (!create || errno != ENOENT || mkdir(dir.c_str(), 0700) != 0 || lstat(dir.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

} // namespace

QString ScriptSocketPath() {
    // The runtime directory is only checked, never created; if it fails the test, the folder under
    // TMPDIR or /tmp is tried. For uid 1000 that is "/tmp/tarvex-1000" by default.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run && PrivateFolder(run, false))
        return QString::fromLocal8Bit(run) + QStringLiteral("/tarvex-script");
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvex-" + std::to_string(getuid());
    if (!PrivateFolder(dir, true)) return {};
    return QString::fromStdString(dir) + QStringLiteral("/script");
}

struct CScriptClientServer::Client {
    QLocalSocket* socket = nullptr; // child of the server object
    ClientFrameParser parser;
};

CScriptClientServer::CScriptClientServer(QObject* parent) : QObject(parent), expectedUid_(getuid()) {}

CScriptClientServer::~CScriptClientServer() {
    for (auto& [id, c] : clients_) {
        // Must come before abort(): the disconnected handler erases from the map this loop is
        // walking. The sockets themselves are deleted later as children of this object.
        c->socket->disconnect(this);
        c->socket->abort();
    }
    clients_.clear();
    if (server_) server_->close();
}

bool CScriptClientServer::Listen(const QString& path) {
    path_ = path.isEmpty() ? ScriptSocketPath() : path;
    if (path_.isEmpty()) return false;
    {
        // Another instance answers there: it keeps the socket.
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(200)) {
            probe.abort();
            path_.clear();
            return false;
        }
    }
    // A socket file left by a program that ended without closing it would make listen() fail. This
    // may only follow the probe, since it would also remove the file of a running instance.
    QLocalServer::removeServer(path_);
    server_ = std::make_unique<QLocalServer>();
    // Takes effect only when set before listen().
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        server_.reset();
        path_.clear();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &CScriptClientServer::Accept);
    return true;
}

void CScriptClientServer::Accept() {
    // One newConnection signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        struct ucred cred {};
        socklen_t len = sizeof cred;
        const int fd = int(s->socketDescriptor());
        // The kernel supplies the peer's uid, so the client cannot state it itself. A failed query
        // counts as a mismatch.
        if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != expectedUid_) {
            s->abort();
            s->deleteLater();
            continue;
        }
        const ClientId id = next_++;
        auto c = std::make_unique<Client>();
        c->socket = s;
        // The socket is at first a child of the QLocalServer; moved here, it no longer depends on
        // that object's lifetime.
        s->setParent(this);
        clients_[id] = std::move(c);
        // The handlers capture the id instead of the client, so a late signal finds no entry
        // instead of a dangling pointer.
        connect(s, &QLocalSocket::readyRead, this, [this, id] { Read(id); });
        connect(s, &QLocalSocket::disconnected, this, [this, id] {
            auto it = clients_.find(id);
            if (it == clients_.end()) return;
            // The socket is still emitting the signal that runs this handler, so it may not be
            // deleted at once.
            it->second->socket->deleteLater();
            clients_.erase(it);
        });
        // Bytes that came in before readyRead was connected may raise no further signal, so they
        // are read here.
        if (s->bytesAvailable() > 0) Read(id);
    }
}

void CScriptClientServer::Read(ClientId id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& c = *it->second;
    const QByteArray bytes = c.socket->readAll();
    std::vector<ClientMessage> messages;
    if (!c.parser.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), messages)) {
        c.socket->abort(); // disconnected() removes it
        return;
    }
    for (const ClientMessage& m : messages) {
        if (m.kind == CLIENT_REGISTER) {
            const uint32_t pid = uint32_t(getpid());
            std::vector<uint8_t> payload;
            for (int k = 0; k < 4; ++k) payload.push_back(uint8_t(pid >> (8 * k)));
            const std::vector<uint8_t> frame = EncodeClientFrame(CLIENT_REGISTER, payload);
            // The answer is queued before the callback runs, so an error sent from inside the
            // callback follows it in the stream.
            c.socket->write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
            if (onRegister) onRegister(id);
        } else if (m.kind == CLIENT_RUN) {
            ScriptLanguage language;
            std::string text;
            if (DecodeRunBlock(m.payload, language, text) && onRun) onRun(id, language, text);
        }
        // The handlers may have closed connections: look the client up again.
        if (clients_.find(id) == clients_.end()) return;
    }
}

bool CScriptClientServer::SendError(ClientId client, const ScriptError& error) {
    auto it = clients_.find(client);
    if (it == clients_.end()) return false;
    const std::vector<uint8_t> frame = EncodeClientFrame(CLIENT_ERROR, EncodeErrorBlock(error));
    QLocalSocket* s = it->second->socket;
    s->write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
    // Starts sending without waiting for the event loop. True means the client was known, not that
    // it has received the block.
    s->flush();
    return true;
}

bool CScriptClientServer::Connected(ClientId client) const { return clients_.count(client) != 0; }

} // namespace tarvex
