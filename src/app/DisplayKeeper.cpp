/*
 * Sends an Inhibit call over the session bus at construction, stores the cookie from the reply,
 * and hands that cookie back in UnInhibit at destruction.
 */
#include "app/DisplayKeeper.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>

namespace tarvex {

namespace {
const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";
} // namespace

CDisplayKeeper::CDisplayKeeper(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Inhibit");
    call << QStringLiteral("Tarvex") << QStringLiteral("An oscilloscope shows live signals");
    // Asked without waiting: start-up never stalls on the bus.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The watcher is a child of this object, so if the keeper goes first, the handler never runs
    // and cookie_ is not touched.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        if (!reply.isError()) cookie_ = reply.value();
        w->deleteLater();
    });
}

CDisplayKeeper::~CDisplayKeeper() {
    // 0 stands for no inhibition held: no bus, an error, or no reply yet.
    if (!cookie_) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "UnInhibit");
    call << cookie_;
    QDBusConnection::sessionBus().send(call);
}

} // namespace tarvex
