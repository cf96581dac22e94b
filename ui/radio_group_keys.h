// The keyboard among radio buttons, as desktops have it: Tab reaches a group once, at its
// checked button; the arrow keys move among the buttons of that group only, wrapping at its
// ends, and check each button they reach. Controls added as still keep the focus where it is
// on an arrow key (check boxes, push buttons and links are reached with Tab only); fields,
// lists and combo boxes are not added and keep the arrow keys for themselves.
#pragma once

#include <QObject>
#include <vector>

class QRadioButton;
class QWidget;

class RadioGroupKeys : public QObject {
    Q_OBJECT

  public:
    explicit RadioGroupKeys(QObject* parent);

    // One group, its buttons in the order the arrow keys walk them.
    void AddGroup(const std::vector<QRadioButton*>& buttons);
    // A control on which the arrow keys do nothing.
    void AddStill(QWidget* control);

    // The button the arrow key moves to from `from`: the next (or previous) one of its group
    // that can take the focus; `from` itself when there is none, null when `from` is in no
    // group.
    QRadioButton* Next(QRadioButton* from, bool forward) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Only the checked button of a group is a Tab stop.
    static void UpdateTabStops(const std::vector<QRadioButton*>& group);

    std::vector<std::vector<QRadioButton*>> groups_;
};
