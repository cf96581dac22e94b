// The list of input files: full paths, newest additions on top. Files dropped from a file
// manager are added like files chosen in the dialog; the Delete key removes the selection.
#pragma once

#include <QListWidget>
#include <QStringList>

class InputFileList : public QListWidget {
    Q_OBJECT

  public:
    explicit InputFileList(QWidget* parent = nullptr);

    // Puts the paths at the top, in the order given, above the entries already there.
    void InsertAtTop(const QStringList& paths);
    // Removes the selected entry; nothing when none is selected.
    void DeleteSelected();
    QStringList Paths() const;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Reached by Tab, the list selects its current entry: Delete then works at once, and a
    // screen reader reads the entry it acts on.
    void focusInEvent(QFocusEvent* event) override;
};
