// Loads a chosen exclusion file on a thread of its own, so that the window never waits for a
// big file. Only the newest load counts: an older one that finishes later is dropped.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "exclusion_list.h"
#include "file_io.h"

class ExclusionLoader : public QObject {
    Q_OBJECT

  public:
    explicit ExclusionLoader(QObject* parent = nullptr);
    ~ExclusionLoader() override { Cancel(); }

    // Starts loading `path` (a name in the system's encoding); any earlier load no longer
    // counts. loaded() or failed() follows on this object's thread.
    void Load(std::shared_ptr<sortwell::IFileSystem> fs, const QString& path);
    // The load under way no longer counts; waits for its thread.
    void Cancel();

  signals:
    void loaded(const QString& path, std::shared_ptr<const sortwell::ExclusionList> list);
    // The file cannot be read: the system's error number says why.
    void failed(const QString& path, int error);
    // The load's thread has left its result; taken on this object's thread.
    void resultReady();

  private:
    struct Result {
        uint64_t load;
        QString path;
        std::shared_ptr<const sortwell::ExclusionList> list;
        int error;
    };

    void TakeResult();
    void Join();

    std::thread thread_;
    uint64_t load_ = 0;  // the newest load; a finished load with another number is dropped
    // The finished load waits here behind a plain lock, so that tools that check threads see
    // the hand-over (Qt's own event queue is invisible to them).
    std::mutex resultMutex_;
    std::optional<Result> result_;
};
