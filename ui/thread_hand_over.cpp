#include "thread_hand_over.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <cstdint>
#include <utility>

ThreadHandOver::ThreadHandOver(QObject* parent)
    : QObject(parent), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) return;  // Hand posts a queued call instead
    notifier_ = new QSocketNotifier(wake_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ThreadHandOver::Deliver);
}

ThreadHandOver::~ThreadHandOver() {
    delete notifier_;
    if (wake_ >= 0) close(wake_);
}

void ThreadHandOver::Hand(std::function<void()> change) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = changes_.empty();
        changes_.push_back(std::move(change));
    }
    // While changes wait, a wake-up is on its way: only the first of them asks for one.
    if (!first) return;
    if (wake_ >= 0) {
        const uint64_t one = 1;
        // Fails only when the counter is full, and then a wake-up is due anyway.
        (void)!write(wake_, &one, sizeof one);
        return;
    }
    QMetaObject::invokeMethod(this, &ThreadHandOver::Deliver, Qt::QueuedConnection);
}

void ThreadHandOver::Deliver() {
    if (wake_ >= 0) {
        uint64_t count = 0;
        (void)!read(wake_, &count, sizeof count);  // nothing to read when called directly
    }
    std::deque<std::function<void()>> changes;
    {
        std::lock_guard lock(mutex_);
        changes.swap(changes_);
    }
    for (auto& change : changes) change();
}
