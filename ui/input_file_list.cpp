#include "input_file_list.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace {

// The regular files among the dropped addresses; folders and remote addresses are skipped.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isFile()) paths.append(path);
    }
    return paths;
}

}  // namespace

CInputFileList::CInputFileList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSortingEnabled(false);
}

void CInputFileList::InsertAtTop(const QStringList& paths) {
    for (int i = 0; i < paths.size(); ++i) insertItem(i, paths[i]);
}

void CInputFileList::DeleteSelected() {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return;
    delete takeItem(row(selected.constFirst()));
}

QStringList CInputFileList::Paths() const {
    QStringList paths;
    for (int i = 0; i < count(); ++i) paths.append(item(i)->text());
    return paths;
}

void CInputFileList::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CInputFileList::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CInputFileList::dropEvent(QDropEvent* event) {
    const QStringList paths = DroppedFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    InsertAtTop(paths);
    event->acceptProposedAction();
}

void CInputFileList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        DeleteSelected();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}
