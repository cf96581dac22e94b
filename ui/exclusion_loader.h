// Loads a chosen exclusion file on a thread of its own, so that the window never waits for a
// big file. Only the newest load counts: an older one that finishes later is dropped.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <thread>

#include "filters/exclusion_list.h"
#include "io/file_io.h"
#include "thread_hand_over.h"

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

  private:
    struct Result {
        uint64_t load;
        QString path;
        std::shared_ptr<const sortwell::ExclusionList> list;
        int error;
    };

    // On this object's thread: the finished load, unless a newer one has started since.
    void TakeResult(const Result& result);
    void Join();

    std::thread thread_;
    uint64_t load_ = 0;  // the newest load; a finished load with another number is dropped
    // The finished load reaches this object's thread through it.
    ThreadHandOver* handOver_ = nullptr;
};
