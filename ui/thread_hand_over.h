// The one way work of other threads (a job's, the exclusion loader's) reaches the window's
// thread. Each change waits behind a plain lock, and the first change of a batch wakes this
// object's thread through an event counter of the system's (eventfd) that a socket notifier
// watches there; that thread then runs the whole batch, in the order handed. The other threads
// touch nothing of Qt's: what they hand over passes through the lock alone, which tools that
// check threads see (Qt's own event queue is invisible to them).
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

class ThreadHandOver : public QObject {
    Q_OBJECT

  public:
    explicit ThreadHandOver(QObject* parent);
    ~ThreadHandOver() override;

    // From any thread: runs `change` on this object's thread as soon as its events are handled.
    void Hand(std::function<void()> change);
    // On this object's thread: runs every change handed so far, now.
    void Deliver();

  private:
    int wake_ = -1;  // the event counter; -1 when none could be made
    QSocketNotifier* notifier_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> changes_;
};
