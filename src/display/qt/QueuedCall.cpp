#include "display/qt/QueuedCall.h"

#include <utility>

namespace tarvex {

void QueuedCallReceiver::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(fn));
    }
    // By name: Qt makes the queued call's event itself.
    QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
}

void QueuedCallReceiver::RunPending() {
    // One function a wake-up: one was posted with each.
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) return;
        fn = std::move(pending_.front());
        pending_.pop_front();
    }
    fn();
}

} // namespace tarvex

#include "moc_QueuedCall.cpp"
