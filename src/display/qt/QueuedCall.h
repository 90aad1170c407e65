#pragma once
// Runs functions on the thread of a receiver object, queued, whichever thread
// posts them, in the order they were posted. The receiver is made a child of
// the object the functions work on, so calls still pending when that object
// goes are dropped with it.
//
// QMetaObject::invokeMethod with a functor builds the functor in the posting
// thread and hands it over through Qt's event queue, whose futex-based
// locking the thread sanitizer cannot see: every hand-off from the reader or
// processing thread looked like a race, and suppressing those would hide the
// real ones in what the functions do. Here the functions wait in a queue
// under a mutex of our own, and Qt only carries the wake-up.
#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace tarvex {

class QueuedCallReceiver final : public QObject {
    Q_OBJECT

public:
    explicit QueuedCallReceiver(QObject* parent) : QObject(parent) {}

    void Post(std::function<void()> fn);

private:
    Q_INVOKABLE void RunPending();

    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

} // namespace tarvex
