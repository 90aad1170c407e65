// The client socket: frames, and the server's checks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "scripting/ClientServer.h"
#include "support/TempFolder.h"

namespace tarvex::test {
namespace {

// Runs the event loop by hand until done() holds or ms have gone by. The sockets of these tests
// get their turns from this loop, so a test that only slept would see nothing change. done() is
// asked before the clock, so a condition that holds already returns true at once.
bool Spin(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(ClientFrames, MessagesArePiecedTogetherAndOversizeOrUnknownKindsRefused) {
    // The text goes in with \r\n and is expected back with \n alone, so the run block's round trip
    // also covers the line ends.
    const std::vector<uint8_t> run = EncodeClientFrame(CLIENT_RUN, EncodeRunBlock(ScriptLanguage::JScript, "a\r\nb"));
    const std::vector<uint8_t> reg = EncodeClientFrame(CLIENT_REGISTER, {});
    std::vector<uint8_t> both = reg;
    both.insert(both.end(), run.begin(), run.end());
    // Each possible split of the two frames is tried: inside a header, on the border between the
    // frames, inside the payload. Cuts 0 and both.size() hand Feed one empty piece. Feed appends
    // to got, so both calls together must give exactly two messages.
    for (size_t cut = 0; cut <= both.size(); ++cut) {
        ClientFrameParser p;
        std::vector<ClientMessage> got;
        ASSERT_TRUE(p.Feed(both.data(), cut, got));
        ASSERT_TRUE(p.Feed(both.data() + cut, both.size() - cut, got));
        ASSERT_EQ(got.size(), 2u) << cut;
        EXPECT_EQ(got[0].kind, CLIENT_REGISTER);
        ScriptLanguage language;
        std::string text;
        ASSERT_TRUE(DecodeRunBlock(got[1].payload, language, text));
        EXPECT_EQ(language, ScriptLanguage::JScript);
        EXPECT_EQ(text, "a\nb");
    }
    // One byte over the largest payload, an unknown kind with no payload, and a length that would
    // wrap if the 8 header bytes were added in 32 bits: 0xFFFFFFFF + 8 gives 7.
    struct Bad {
        uint32_t kind, length;
    } bad[] = {{CLIENT_RUN, kMaxClientPayload + 1}, {7, 0}, {CLIENT_RUN, 0xFFFFFFFFu}};
    for (const Bad& b : bad) {
        ClientFrameParser p;
        std::vector<uint8_t> head;
        // A header is two 32-bit numbers, kind then length, lowest byte first: kind 7 becomes 07
        // 00 00 00.
        for (uint32_t v : {b.kind, b.length})
            for (int k = 0; k < 4; ++k) head.push_back(uint8_t(v >> (8 * k)));
        std::vector<ClientMessage> got;
        // Only the header is fed, so the refusal has to come from it and cannot wait for a
        // payload.
        EXPECT_FALSE(p.Feed(head.data(), head.size(), got)) << b.kind << " " << b.length;
        EXPECT_FALSE(p.Feed(reg.data(), reg.size(), got)); // the connection stays refused
        EXPECT_TRUE(got.empty());
    }
    ScriptError e;
    EXPECT_TRUE(DecodeErrorBlock(EncodeErrorBlock({"", 3, 4}), e));
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(e.character, 4);
    // Three bytes are too short for an error block, and the decoder has to say so instead of
    // reading on.
    EXPECT_FALSE(DecodeErrorBlock({1, 2, 3}, e));
}

// Each test gets its own folder, server and lists. dir is declared before server, so the server is
// destroyed first, while the folder its socket lies in is still there.
class ClientServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.onRegister = [this](CScriptClientServer::ClientId id) { registered.push_back(id); };
        server.onRun = [this](CScriptClientServer::ClientId id, ScriptLanguage, const std::string& text) {
            runs.push_back({id, text});
        };
        // The path is joined without a separator, so dir.path has to end in one for the socket to
        // lie inside the folder.
        ASSERT_TRUE(server.Listen(QString::fromStdString(dir.path + "socket")));
    }
    void Send(QLocalSocket& s, const std::vector<uint8_t>& frame) {
        s.write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
        s.flush();
    }
    TempFolder dir;
    CScriptClientServer server;
    std::vector<CScriptClientServer::ClientId> registered;
    std::vector<std::pair<CScriptClientServer::ClientId, std::string>> runs;
};

TEST_F(ClientServerTest, AClientRegistersRunsAndGetsItsErrorBlock) {
    QLocalSocket client;
    client.connectToServer(server.Path());
    ASSERT_TRUE(client.waitForConnected(5000));
    Send(client, EncodeClientFrame(CLIENT_REGISTER, {}));
    Send(client, EncodeClientFrame(CLIENT_RUN, EncodeRunBlock(ScriptLanguage::JScript, "Host.x();")));
    // Both frames are on their way before the server gets a turn. They arrive in order on one
    // connection, so once the run is seen the registration must have been handled too.
    ASSERT_TRUE(Spin([&] { return !runs.empty(); }));
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(runs[0].first, registered[0]);
    EXPECT_EQ(runs[0].second, "Host.x();");
    ASSERT_TRUE(server.SendError(registered[0], {"TypeError: no", 0, 5}));
    ClientFrameParser parser;
    std::vector<ClientMessage> got;
    // The server writes its answers from the event loop, while waitForReadyRead serves only the
    // client's socket; hence the processEvents call in each round. The answers may come in pieces,
    // which the parser joins across rounds.
    ASSERT_TRUE(Spin([&] {
        QCoreApplication::processEvents();
        if (client.bytesAvailable() || client.waitForReadyRead(10)) {
            const QByteArray b = client.readAll();
            parser.Feed(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()), got);
        }
        return got.size() >= 2;
    }));
    EXPECT_EQ(got[0].kind, CLIENT_REGISTER);
    // The answer to a registration carries 4 bytes, 12 with its header. Served() counts on that
    // size.
    ASSERT_EQ(got[0].payload.size(), 4u);
    EXPECT_EQ(got[1].kind, CLIENT_ERROR);
    ScriptError e;
    ASSERT_TRUE(DecodeErrorBlock(got[1].payload, e));
    EXPECT_EQ(e.description, "TypeError: no");
    EXPECT_EQ(e.character, 5);
}

TEST_F(ClientServerTest, AnotherUsersConnectionAndAMalformedStreamAreClosed) {
    // The test's own process plays the stranger: the server is told to expect a uid that is not
    // the one connecting.
    server.SetExpectedUid(getuid() + 1);
    QLocalSocket stranger;
    stranger.connectToServer(server.Path());
    // Connecting still succeeds, as the system queues the connection before the server looks at
    // it. The refusal shows only later, as a close, and the script sent meanwhile must not reach
    // onRun.
    ASSERT_TRUE(stranger.waitForConnected(5000));
    Send(stranger, EncodeClientFrame(CLIENT_RUN, EncodeRunBlock(ScriptLanguage::JScript, "x")));
    EXPECT_TRUE(Spin([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(runs.empty());

    server.SetExpectedUid(getuid());
    QLocalSocket broken;
    broken.connectToServer(server.Path());
    ASSERT_TRUE(broken.waitForConnected(5000));
    // A complete header of kind 9 and length 0: the kind alone is reason enough to close.
    const uint8_t junk[8] = {9, 0, 0, 0, 0, 0, 0, 0};
    broken.write(reinterpret_cast<const char*>(junk), 8);
    EXPECT_TRUE(Spin([&] { return broken.state() == QLocalSocket::UnconnectedState; }));

    // A second program finds the socket taken and leaves it alone.
    CScriptClientServer second;
    EXPECT_FALSE(second.Listen(server.Path()));
}

// A client that registers and reads the program's answer: the server serves it.
bool Served(const QString& path) {
    QLocalSocket s;
    s.connectToServer(path);
    if (!s.waitForConnected(2000)) return false;
    const std::vector<uint8_t> reg = EncodeClientFrame(CLIENT_REGISTER, {});
    s.write(reinterpret_cast<const char*>(reg.data()), qint64(reg.size()));
    s.flush();
    QByteArray got;
    // The wait also ends when the server closes the connection, so that a refusal does not cost
    // the full 3 seconds. The size is therefore checked again afterwards: 8 header bytes and 4 of
    // payload.
    return Spin([&] {
        if (s.state() != QLocalSocket::ConnectedState) return true;
        if (s.bytesAvailable() || s.waitForReadyRead(10)) got += s.readAll();
        return got.size() >= 12;
    }, 3000) && got.size() >= 12;
}

// Counts the entries of /proc/self/fd. With descriptors 0, 1 and 2 open, readdir gives six: those
// three, the two dot entries and the one opendir itself holds, so the result is 3.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3; // ".", ".." and the folder's own
}

TEST_F(ClientServerTest, ConnectionsOverTheCapAreRefusedAndTheListenerStays) {
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (size_t i = 0; i < CScriptClientServer::kMaxClients + 8; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        clients.back()->connectToServer(server.Path());
        ASSERT_TRUE(clients.back()->waitForConnected(5000));
    }
    // Clients over the cap connect like the others and are closed once the server gets its turn,
    // so the count is taken while the loop runs. Exactly 8 must go: more would mean that clients
    // under the cap were dropped.
    EXPECT_TRUE(Spin([&] {
        size_t closed = 0;
        for (auto& c : clients) closed += c->state() == QLocalSocket::UnconnectedState;
        return closed == 8;
    }));
    EXPECT_EQ(server.ClientCount(), CScriptClientServer::kMaxClients);
    EXPECT_FALSE(Served(server.Path())); // still full
    // Destroying the sockets closes them, but the server learns of it through the event loop, so
    // the places are free only after the wait below.
    clients.resize(4);
    ASSERT_TRUE(Spin([&] { return server.ClientCount() <= 4; }));
    EXPECT_TRUE(Served(server.Path()));
}

TEST_F(ClientServerTest, PartialFramesAreBoundedOverAllClients) {
    // Three clients each start a script of the largest size and send most of
    // it: the third passes the bound and is closed, the first two are kept.
    const uint32_t length = kMaxClientPayload;
    std::vector<uint8_t> head;
    for (uint32_t v : {uint32_t(CLIENT_RUN), length})
        for (int k = 0; k < 4; ++k) head.push_back(uint8_t(v >> (8 * k)));
    // The body stops 1024 bytes short of the length in the header, so no frame is complete and the
    // server has to hold all it was sent.
    const std::string body(length - 1024, 'x');
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        QLocalSocket& c = *clients.back();
        c.connectToServer(server.Path());
        ASSERT_TRUE(c.waitForConnected(5000));
        Send(c, head);
        c.write(body.data(), qint64(body.size()));
        // Waits until the whole body has left the client's buffer. The third client is closed
        // while still sending, so a lost connection ends the wait as well.
        ASSERT_TRUE(Spin([&] {
            if (c.state() != QLocalSocket::ConnectedState) return true;
            c.waitForBytesWritten(10);
            return c.bytesToWrite() == 0;
        }, 20000));
        // A plain pause of 200 ms with the loop running: the server can take in what is still in
        // the system's buffers before the next client adds to the total.
        Spin([] { return false; }, 200);
    }
    EXPECT_TRUE(Spin([&] { return clients[2]->state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(clients[0]->state(), QLocalSocket::ConnectedState);
    EXPECT_EQ(clients[1]->state(), QLocalSocket::ConnectedState);
    EXPECT_TRUE(runs.empty());
    // The first one completes its script.
    Send(*clients[0], std::vector<uint8_t>(1023, 'y'));
    // The last missing byte: length - 1024, then 1023, then 1 add up to the announced length.
    Send(*clients[0], std::vector<uint8_t>{0});
    EXPECT_TRUE(Spin([&] { return runs.size() == 1; }));
}

TEST_F(ClientServerTest, RunningOutOfDescriptorsDoesNotEndTheListener) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again below.
    // Client and server ends both live in this process, so 12 connections would need 24
    // descriptors where about 8 are left.
    tight.rlim_cur = rlim_t(OpenDescriptors() + 8);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        clients.back()->connectToServer(server.Path());
        // The result is not checked, as some of these connections are meant to fail.
        clients.back()->waitForConnected(200);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    Spin([] { return false; }, 300);
    clients.clear();
    // The limit counts for the whole process, so it is put back before the checks, which open
    // sockets themselves, and before later tests.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_TRUE(Spin([&] { return server.Listening() && Served(server.Path()); }, 10000));
}

} // namespace
} // namespace tarvex::test
