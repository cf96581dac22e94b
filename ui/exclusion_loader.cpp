#include "exclusion_loader.h"

#include <QFile>

ExclusionLoader::ExclusionLoader(QObject* parent)
    : QObject(parent), handOver_(new ThreadHandOver(this)) {}

void ExclusionLoader::Load(std::shared_ptr<sortwell::IFileSystem> fs, const QString& path) {
    Join();
    const uint64_t load = ++load_;
    thread_ = std::thread([this, load, path, fs = std::move(fs)] {
        Result result{load, path, nullptr, 0};
        result.list = sortwell::ExclusionList::Load(*fs, QFile::encodeName(path).toStdString(),
                                                    result.error);
        handOver_->Hand([this, result = std::move(result)] { TakeResult(result); });
    });
}

void ExclusionLoader::TakeResult(const Result& result) {
    // Another file was chosen since, or the load was cancelled.
    if (result.load != load_) return;
    if (result.list) {
        emit loaded(result.path, result.list);
    } else {
        emit failed(result.path, result.error);
    }
}

void ExclusionLoader::Cancel() {
    ++load_;
    Join();
}

void ExclusionLoader::Join() {
    // A load takes a fraction of a second even for a million lines.
    if (thread_.joinable()) thread_.join();
}
