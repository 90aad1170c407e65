#include "scripting/ClientServer.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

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
    size_t pending = 0; // counted in pendingBytes_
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
    if (!OpenListener()) {
        path_.clear();
        return false;
    }
    // The listener closes itself when the system refuses a connection for
    // want of descriptors, without a word: looked after every second.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [this] { KeepListening(); });
    watch->start(1000);
    return true;
}

bool CScriptClientServer::OpenListener() {
    QLocalServer::removeServer(path_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        server_.reset();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &CScriptClientServer::Accept);
    return true;
}

bool CScriptClientServer::Listening() const { return server_ && server_->isListening(); }

void CScriptClientServer::KeepListening() {
    if (path_.isEmpty() || Listening()) return;
    // Our socket file may still be there; a path taken by someone else in
    // the meantime is not ours to remove.
    {
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(100)) {
            probe.abort();
            return;
        }
    }
    OpenListener(); // else again at the next look
}

void CScriptClientServer::Drop(ClientId id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    pendingBytes_ -= it->second->pending;
    it->second->socket->disconnect(this);
    it->second->socket->abort();
    it->second->socket->deleteLater();
    clients_.erase(it);
    if (onClosed) onClosed(id);
}

void CScriptClientServer::Accept() {
    while (QLocalSocket* s = server_ ? server_->nextPendingConnection() : nullptr) {
        struct ucred cred {};
        socklen_t len = sizeof cred;
        const int fd = int(s->socketDescriptor());
        // Another user's connection, or one too many: refused at once, which
        // also gives its descriptor back.
        if (clients_.size() >= kMaxClients || fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != expectedUid_) {
            s->abort();
            s->deleteLater();
            continue;
        }
        const ClientId id = next_++;
        auto c = std::make_unique<Client>();
        c->socket = s;
        s->setParent(this);
        clients_[id] = std::move(c);
        connect(s, &QLocalSocket::readyRead, this, [this, id] { Read(id); });
        connect(s, &QLocalSocket::disconnected, this, [this, id] { Drop(id); });
        if (s->bytesAvailable() > 0) Read(id);
    }
    if (!Listening()) QTimer::singleShot(0, this, [this] { KeepListening(); });
}

void CScriptClientServer::Read(ClientId id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& c = *it->second;
    const QByteArray bytes = c.socket->readAll();
    std::vector<ClientMessage> messages;
    if (!c.parser.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), messages)) {
        Drop(id);
        return;
    }
    // Complete frames are taken out at once: what stays is the partial ones,
    // bounded over all clients.
    pendingBytes_ = pendingBytes_ - c.pending + c.parser.Pending();
    c.pending = c.parser.Pending();
    if (pendingBytes_ > kMaxPendingBytes) {
        Drop(id);
        return;
    }
    for (const ClientMessage& m : messages) {
        if (m.kind == CLIENT_REGISTER) {
            const uint32_t pid = uint32_t(getpid());
            std::vector<uint8_t> payload;
            for (int k = 0; k < 4; ++k) payload.push_back(uint8_t(pid >> (8 * k)));
            const std::vector<uint8_t> frame = EncodeClientFrame(CLIENT_REGISTER, payload);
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
