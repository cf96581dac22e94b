// The arrow keys of a classic dialog: they move the focus among the controls of one group. A
// group runs from a control that starts one up to the next control that does. Up and Left go to
// the previous control of the group that can take the focus, Down and Right to the next, both
// wrapping within the group; an auto radio button reached this way is checked. Edit fields,
// lists and combo boxes keep the arrow keys for themselves. Tab is left as it is.
#pragma once

#include <QObject>
#include <vector>

class QWidget;

class CDialogGroupKeys : public QObject {
    Q_OBJECT

  public:
    explicit CDialogGroupKeys(QObject* parent);

    // Adds the dialog's next control in template order; `groupStart` marks the first of a group.
    void Add(QWidget* control, bool groupStart);
    // The control that the arrow key would move the focus to from `from`; `from` itself when
    // its group has no other control that can take the focus, null when `from` was not added.
    QWidget* Next(QWidget* from, bool forward) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Control {
        QWidget* widget;
        int group;
    };
    std::vector<Control> m_controls;
    int m_groups = 0;
};
