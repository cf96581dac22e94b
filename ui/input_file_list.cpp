/*
 * Keeps an ordered list of file paths with the item texts as its only store, which Paths reads
 * back from the top row down. Drag enter, drag move and drop use the same DroppedFiles test, so a
 * drag with no usable file is refused before it is let go. Dropped files enter through
 * InsertAtTop, and the Delete key leads to DeleteSelected.
 */
#include "input_file_list.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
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
        // A link to a regular file passes too; a missing path does not.
        if (QFileInfo(path).isFile()) paths.append(path);
    }
    return paths;
}

}  // namespace

InputFileList::InputFileList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    // With sorting on, the view would move entries away from the rows InsertAtTop gives them.
    setSortingEnabled(false);
}

void InputFileList::InsertAtTop(const QStringList& paths) {
    // The row counts up with the path: A and B put above C give A, B, C, where inserting each at
    // row 0 would give B, A, C. Paths already listed are added again.
    for (int i = 0; i < paths.size(); ++i) insertItem(i, paths[i]);
}

void InputFileList::DeleteSelected() {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return;
    // takeItem only detaches the entry and leaves it to the caller to free. Single selection means
    // the first entry is the whole selection.
    delete takeItem(row(selected.constFirst()));
}

QStringList InputFileList::Paths() const {
    QStringList paths;
    for (int i = 0; i < count(); ++i) paths.append(item(i)->text());
    return paths;
}

void InputFileList::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void InputFileList::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void InputFileList::dropEvent(QDropEvent* event) {
    const QStringList paths = DroppedFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    InsertAtTop(paths);
    event->acceptProposedAction();
}

void InputFileList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        DeleteSelected();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void InputFileList::focusInEvent(QFocusEvent* event) {
    QListWidget::focusInEvent(event);
    const bool byTab =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    // Focus from a click or from the window becoming active changes nothing, and an existing
    // selection stays.
    if (!byTab || count() == 0 || !selectedItems().isEmpty()) return;
    // The current row is -1 when there is none; the top entry is taken then.
    setCurrentRow(currentRow() < 0 ? 0 : currentRow(), QItemSelectionModel::ClearAndSelect);
}
