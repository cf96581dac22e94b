#include "exclusion_loader.h"

#include <QFile>

CExclusionLoader::CExclusionLoader(QObject* parent) : QObject(parent) {
    connect(this, &CExclusionLoader::resultReady, this, &CExclusionLoader::TakeResult,
            Qt::QueuedConnection);
}

void CExclusionLoader::Load(std::shared_ptr<sortwell::IFileSystem> fs, const QString& path) {
    Join();
    const uint64_t load = ++m_load;
    m_thread = std::thread([this, load, path, fs = std::move(fs)] {
        Result result{load, path, nullptr, 0};
        result.list = sortwell::ExclusionList::Load(*fs, QFile::encodeName(path).toStdString(),
                                                    result.error);
        {
            std::lock_guard lock(m_resultMutex);
            m_result = std::move(result);
        }
        emit resultReady();
    });
}

void CExclusionLoader::TakeResult() {
    std::optional<Result> result;
    {
        std::lock_guard lock(m_resultMutex);
        result.swap(m_result);
    }
    // Another file was chosen since, or the load was cancelled.
    if (!result || result->load != m_load) return;
    if (result->list) {
        emit loaded(result->path, result->list);
    } else {
        emit failed(result->path, result->error);
    }
}

void CExclusionLoader::Cancel() {
    ++m_load;
    Join();
}

void CExclusionLoader::Join() {
    // A load takes a fraction of a second even for a million lines.
    if (m_thread.joinable()) m_thread.join();
}
