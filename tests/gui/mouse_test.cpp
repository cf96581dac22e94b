// The window as a mouse user meets it: real clicks from the X server (xdotool) on the text of
// each radio button and check box, under a window manager. Driving the widgets by name would
// miss a control that lies under another one on screen.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QProcess>
#include <QRadioButton>
#include <QStyle>
#include <QtTest>
#include <memory>

#include "address_tool_dlg.h"
#include "gui_doubles.h"

using sortwell::testing::DesktopDoubles;

namespace {

// The middle of the button's text as it shows: after its mark, clipped to the button.
QPoint TextMiddle(const QAbstractButton* button) {
    const bool radio = qobject_cast<const QRadioButton*>(button) != nullptr;
    const QStyle* style = button->style();
    const int mark =
        style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth,
                           nullptr, button) +
        style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing
                                 : QStyle::PM_CheckBoxLabelSpacing,
                           nullptr, button);
    const int textWidth =
        std::min(QFontMetrics(button->font()).horizontalAdvance(button->text()),
                 button->width() - mark);
    return button->mapToGlobal(QPoint(mark + textWidth / 2, button->height() / 2));
}

void ClickAt(const QPoint& at) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                   QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY2(xdotool.waitForFinished(30000), "xdotool did not end");
    QCOMPARE(xdotool.exitCode(), 0);
}

}  // namespace

class MouseTest : public QObject {
    Q_OBJECT

  private:
    template <typename T>
    T* Find(const QString& name) {
        T* widget = dialog->findChild<T*>(name);
        if (widget == nullptr) qFatal("no widget named %s", qPrintable(name));
        return widget;
    }

    std::unique_ptr<DesktopDoubles> doubles;
    std::unique_ptr<AddressToolDlg> dialog;

  private slots:
    void init() {
        doubles = std::make_unique<DesktopDoubles>();
        dialog = std::make_unique<AddressToolDlg>();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    }
    void cleanup() {
        dialog.reset();
        doubles.reset();
    }

    // Each radio button, clicked while another of its group is chosen, becomes the chosen one.
    void clickOnRadioTextChoosesIt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("other");
        QTest::newRow("合并输出") << "mergeRadio" << "splitRadio";
        QTest::newRow("分割输出") << "splitRadio" << "mergeRadio";
        QTest::newRow("邮件地址") << "layoutAddressRadio" << "layoutAddressContactRadio";
        QTest::newRow("邮件地址,名称,联系人") << "layoutAddressNameContactRadio"
                                             << "layoutAddressRadio";
        QTest::newRow("邮件地址,联系人") << "layoutAddressContactRadio" << "layoutAddressRadio";
    }
    void clickOnRadioTextChoosesIt() {
        QFETCH(QString, name);
        QFETCH(QString, other);
        auto* radio = Find<QRadioButton>(name);
        auto* chosenBefore = Find<QRadioButton>(other);
        chosenBefore->setChecked(true);
        QVERIFY(!radio->isChecked());

        ClickAt(TextMiddle(radio));
        QTRY_VERIFY(radio->isChecked());
        QVERIFY(!chosenBefore->isChecked());
    }

    // Each check box turns on at a click on its text and off at the next.
    void clickOnCheckBoxTextTogglesIt_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("删除重复") << "removeDuplicatesCheck";
        QTest::newRow("排序方式") << "orderCheck";
        QTest::newRow("增加测试邮址") << "testAddressCheck";
        QTest::newRow("排除输出") << "excludeCheck";
        QTest::newRow("删除相关后缀邮址") << "deleteSuffixCheck";
    }
    void clickOnCheckBoxTextTogglesIt() {
        QFETCH(QString, name);
        auto* check = Find<QCheckBox>(name);
        const bool before = check->isChecked();

        ClickAt(TextMiddle(check));
        QTRY_COMPARE(check->isChecked(), !before);
        ClickAt(TextMiddle(check));
        QTRY_COMPARE(check->isChecked(), before);
    }

    // Every radio button and check box of the window is in the tables above.
    void everyChoiceIsClicked() {
        QStringList names;
        for (auto* button : dialog->findChildren<QAbstractButton*>()) {
            if (qobject_cast<QRadioButton*>(button) || qobject_cast<QCheckBox*>(button))
                names.append(button->objectName());
        }
        names.sort();
        QStringList tested{"mergeRadio",
                           "splitRadio",
                           "layoutAddressRadio",
                           "layoutAddressNameContactRadio",
                           "layoutAddressContactRadio",
                           "removeDuplicatesCheck",
                           "orderCheck",
                           "testAddressCheck",
                           "excludeCheck",
                           "deleteSuffixCheck"};
        tested.sort();
        QCOMPARE(names, tested);
    }
};

QTEST_MAIN(MouseTest)
#include "mouse_test.moc"
