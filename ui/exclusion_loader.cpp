#include "exclusion_loader.h"

#include <QFile>
#include <QMetaObject>

void CExclusionLoader::Load(std::shared_ptr<sortwell::IFileSystem> fs, const QString& path) {
    Join();
    const uint64_t load = ++m_load;
    m_thread = std::thread([this, load, path, fs = std::move(fs)] {
        int error = 0;
        auto list = sortwell::ExclusionList::Load(*fs, QFile::encodeName(path).toStdString(), error);
        QMetaObject::invokeMethod(
            this,
            [this, load, path, list = std::move(list), error] {
                if (load != m_load) return;  // another file was chosen since, or cancelled
                if (list) {
                    emit loaded(path, list);
                } else {
                    emit failed(path, error);
                }
            },
            Qt::QueuedConnection);
    });
}

void CExclusionLoader::Cancel() {
    ++m_load;
    Join();
}

void CExclusionLoader::Join() {
    // A load takes a fraction of a second even for a million lines.
    if (m_thread.joinable()) m_thread.join();
}
