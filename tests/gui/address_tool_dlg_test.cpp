// Drives the main window as a person would: clicks, typed text and answered dialogs, with the
// desktop's dialogs and message boxes replaced by doubles.
#include "address_tool_dlg.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <latch>
#include <memory>
#include <thread>

#include "about_dlg.h"
#include "dialog_units.h"
#include "gui_doubles.h"
#include "input_file_list.h"
#include "job_fakes.h"
#include "link_label.h"
#include "program_dir.h"

using sortwell::testing::DesktopDoubles;
using sortwell::testing::MemoryFileSystem;

namespace {

// One button carries both captions, so the tests read its text to learn whether a click would
// start a job or stop one.
const QString kStart = QStringLiteral("执行输出");
const QString kStop = QStringLiteral("停止");

// An unreadable file gives a marker text and not an empty array, so a missing output cannot pass
// for an empty one and shows up clearly in a failed comparison.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return file.readAll();
}

// Opens without text mode, so "\r\n" and "\n" reach the disk exactly as given. A failed check here
// leaves only this helper: the failure is recorded, but the calling test goes on.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

// Each test starts from its own window, doubles and folder, made by init() and dropped by
// cleanup(), so settings and recorded dialogs do not carry over. The helpers work on these members
// directly and can be called only between the two.
class AddressToolDlgTest : public QObject {
    Q_OBJECT

  private:
    template <typename T>
    T* Find(const char* name) {
        // The search covers nested children too, so radio buttons inside a group are found. The
        // type has to match as well as the name, and a base class will do. qFatal ends the whole
        // run, which is why callers use the result without a null check.
        T* widget = dialog->findChild<T*>(QLatin1String(name));
        if (widget == nullptr) qFatal("no widget named %s", name);
        return widget;
    }
    QPushButton* StartButton() { return Find<QPushButton>("startButton"); }
    QString Status() { return Find<QLabel>("statusLabel")->text(); }
    InputFileList* FileList() { return Find<InputFileList>("fileList"); }
    // Builds a name inside the test's temporary folder without creating anything, so it also
    // serves for outputs and for files that are meant to be missing.
    QString Path(const QString& name) const { return dir->filePath(name); }
    // Clicks "执行输出" and waits until the job has ended.
    void RunJob(const QString& output) {
        // The answer has to be queued before the click, since the save dialog is asked for and
        // answered while the click is being handled.
        doubles->dialogs.saveAnswers.enqueue(output);
        QTest::mouseClick(StartButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->JobRunning(), 60000);
        // The job can be over before the window has taken in its last reports, so the end of the
        // job and the return of the caption are waited for separately.
        QTRY_COMPARE(StartButton()->text(), kStart);
    }

    std::unique_ptr<DesktopDoubles> doubles;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<AddressToolDlg> dialog;
    // Shared with the window, so that a test can read the output and add inputs after handing it
    // over. The tests that use it put a new one here first; the others leave the window on the
    // real disk.
    std::shared_ptr<MemoryFileSystem> memory;
    // The status texts in the order the window announced them. The one set while the window was
    // being built is not among them, because init() connects afterwards.
    QStringList statuses;
    // Large enough that a job stopped at its first write is clearly cut short. It also fixes the
    // numbers in liveEditsApplyWhenFinished: an interval of 100000 gives at most 2 test lines, an
    // interval of 5 up to 40000.
    static constexpr int kHeldLines = 200000;

  private slots:
    void init() {
        // The doubles come first, so the window never meets the real desktop dialogs, not even
        // while it is being built.
        doubles = std::make_unique<DesktopDoubles>();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        dialog = std::make_unique<AddressToolDlg>();
        statuses.clear();
        // Connected after construction, so the lists compared later begin with the first status of
        // a job and not with the initial one.
        connect(dialog.get(), &AddressToolDlg::statusTextChanged, this,
                [this](const QString& text) { statuses.append(text); });
        dialog->show();
        // Focus changes and clicks need a window that is really on the screen, so each test starts
        // only once that is so.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    void cleanup() {
        // The window goes first, while the doubles it may call and the folder holding its files
        // still exist.
        dialog.reset();
        doubles.reset();
        dir.reset();
    }

    void initialState() {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Zephrin邮件地址整理工具（V1.0）"));
        QVERIFY(Find<QRadioButton>("mergeRadio")->isChecked());
        QVERIFY(!Find<QRadioButton>("splitRadio")->isChecked());
        QVERIFY(Find<QRadioButton>("layoutAddressRadio")->isChecked());
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
        }
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
            // findChildren also returns edits nested inside other widgets. Only those placed
            // directly in the window are checked here.
            if (edit->parent() == dialog.get())
                QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
        }
        auto* combo = Find<QComboBox>("orderCombo");
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("随机"));
        QCOMPARE(combo->itemText(1), QStringLiteral("顺序"));
        QCOMPARE(combo->currentIndex(), 0);
        QVERIFY(!combo->isEditable());
        QVERIFY(Find<QLineEdit>("exclusionFileEdit")->isReadOnly());
        QCOMPARE(Status(), QStringLiteral("状态：初始化完成"));
        QVERIFY(!Find<QProgressBar>("progress")->isVisible());
        QCOMPARE(StartButton()->text(), kStart);
        QCOMPARE(FileList()->count(), 0);

        // Fixed size, no maximise button, the grey background.
        const sortwell::ui::DialogUnits units(dialog->font());
        // The size is given in dialog units and converted with the window's own font, so the
        // expected pixels follow whatever font the machine supplies.
        QCOMPARE(dialog->size(), units.Size(359, 279));
        // Equal limits are what keep the window from being resized; the size check alone would not
        // show that.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QVERIFY(!(dialog->windowFlags() & Qt::WindowMaximizeButtonHint));
        // The pixel sits close to the bottom left corner, where no control lies: the status line
        // begins at unit 8, and the progress bar, the lowest control listed below, ends at unit
        // 275 of 279. It therefore shows the bare background.
        QCOMPARE(dialog->grab().toImage().pixelColor(2, dialog->height() - 2), QColor(0xF0F0F0));
    }

    void controlsSitWhereTheLayoutSays_data() {
        QTest::addColumn<QString>("name");
        // The rectangles are in dialog units, not pixels; the test converts them with the window's
        // font before comparing.
        QTest::addColumn<QRect>("units");
        QTest::newRow("list") << "fileList" << QRect(19, 30, 276, 62);
        QTest::newRow("add") << "addButton" << QRect(301, 30, 41, 14);
        QTest::newRow("delete") << "deleteButton" << QRect(301, 51, 41, 14);
        QTest::newRow("start") << "startButton" << QRect(253, 229, 99, 35);
        QTest::newRow("suffix") << "suffixEdit" << QRect(88, 205, 110, 12);
        QTest::newRow("browse") << "browseExclusionButton" << QRect(185, 191, 16, 11);
        QTest::newRow("status") << "statusLabel" << QRect(8, 266, 344, 8);
        QTest::newRow("progress") << "progress" << QRect(65, 267, 287, 8);
        QTest::newRow("layouts") << "layoutGroup" << QRect(229, 119, 107, 92);
        QTest::newRow("max lines") << "maxLinesEdit" << QRect(106, 134, 39, 12);
    }
    void controlsSitWhereTheLayoutSays() {
        QFETCH(QString, name);
        QFETCH(QRect, units);
        const sortwell::ui::DialogUnits u(dialog->font());
        QWidget* widget = dialog->findChild<QWidget*>(name);
        QVERIFY(widget != nullptr);
        // geometry() is relative to the parent, so a row is meaningful only for a control that is
        // a direct child of the window.
        QCOMPARE(widget->geometry(), u.Rect(units.x(), units.y(), units.width(), units.height()));
    }

    // The Tab stops in template order: each radio group once, at its checked button; the links
    // between the status line and "删除".
    static QStringList TabStops(const QString& outputRadio, const QString& layoutRadio) {
        // Each argument stands for a whole radio group, so the list has 22 names whichever buttons
        // are checked. Callers pass the button they expect to be checked in each group.
        return {"addButton",
                outputRadio,
                "removeDuplicatesCheck",
                "orderCheck",
                "testAddressCheck",
                "excludeCheck",
                "deleteSuffixCheck",
                "maxLinesEdit",
                "orderCombo",
                "intervalEdit",
                "testAddressEdit",
                "exclusionFileEdit",
                "suffixEdit",
                "fileList",
                layoutRadio,
                "startButton",
                "browseExclusionButton",
                "linkApply",
                "linkHelp",
                "linkFeedback",
                "linkAbout",
                "deleteButton"};
    }

    // Reads the focus chain itself, without pressing a key. Since the expected list has one button
    // for each radio group, the test also requires that the unchecked buttons do not accept focus
    // by Tab.
    void tabOrderFollowsTheLayout() {
        QStringList chain;
        QWidget* widget = dialog.get();
        // The chain is a ring that starts and ends at the window. The test comes after the step,
        // because start and end are the same widget and a check up front would end the loop at
        // once.
        do {
            widget = widget->nextInFocusChain();
            // The window's own controls, wherever they sit (radio buttons lie in their group).
            if (dialog->isAncestorOf(widget) && !widget->objectName().isEmpty() &&
                (widget->focusPolicy() & Qt::TabFocus))
                chain.append(widget->objectName());
        } while (widget != dialog.get());
        QCOMPARE(chain, TabStops("mergeRadio", "layoutAddressRadio"));
    }

    // Tab walks the controls in template order and wraps, entering each radio group at the
    // button that is checked, however it was checked.
    void tabWalksTheTemplateOrder_data() {
        QTest::addColumn<QStringList>("clicked");
        QTest::addColumn<QString>("outputRadio");
        QTest::addColumn<QString>("layoutRadio");
        QTest::newRow("defaults") << QStringList{} << "mergeRadio"
                                  << "layoutAddressRadio";
        QTest::newRow("others chosen")
            << QStringList{"splitRadio", "layoutAddressContactRadio"} << "splitRadio"
            << "layoutAddressContactRadio";
    }
    void tabWalksTheTemplateOrder() {
        QFETCH(QStringList, clicked);
        QFETCH(QString, outputRadio);
        QFETCH(QString, layoutRadio);
        // Choosing the buttons by mouse shows that the Tab stop follows the checked button however
        // it came to be checked, not merely the one checked at the start.
        for (const QString& name : clicked)
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(name), Qt::LeftButton);
        QStringList expected = TabStops(outputRadio, layoutRadio);
        // Repeating the first stop makes the walk cross the wrap. From "deleteButton", the last of
        // 22 stops, press 1 lands on "addButton", press 22 is back on "deleteButton" and press 23
        // reaches "addButton" again.
        expected.append(expected.first());
        dialog->activateWindow();
        Find<QPushButton>("deleteButton")->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Find<QPushButton>("deleteButton"));
        QStringList walked;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // Each press moves the focus, so the target is looked up afresh each time; keys sent
            // to one fixed widget would not follow the walk.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(walked, expected);
        // Two steps back from the start button are enough to enter the layout group from its far
        // side and leave it again, which shows that Shift+Tab also stops once, at the checked
        // button.
        Find<QPushButton>("startButton")->setFocus();
        QStringList back;
        for (qsizetype i = 0; i < 2; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            back.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(back, (QStringList{layoutRadio, "fileList"}));
    }

    // The arrow keys move among the radio buttons of one group, wrapping, and check the button
    // they land on; on any other control they change neither the focus nor a setting (fields,
    // lists and the combo box use them for themselves).
    void arrowKeysMoveWithinARadioGroup_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("checked");
        // What is checked in a new window, and so the expected result of the rows whose key must
        // change nothing.
        const QStringList defaults{"mergeRadio", "layoutAddressRadio"};
        QTest::newRow("output down") << "mergeRadio" << int(Qt::Key_Down) << "splitRadio"
                                     << QStringList{"splitRadio", "layoutAddressRadio"};
        QTest::newRow("output up wraps") << "mergeRadio" << int(Qt::Key_Up) << "splitRadio"
                                         << QStringList{"splitRadio", "layoutAddressRadio"};
        // The test gives "splitRadio" the focus without clicking it, so "mergeRadio" is still
        // checked beforehand. Moving on from the last button wraps to the first and leaves the
        // defaults.
        QTest::newRow("output right wraps")
            << "splitRadio" << int(Qt::Key_Right) << "mergeRadio" << defaults;
        QTest::newRow("layout down")
            << "layoutAddressRadio" << int(Qt::Key_Down) << "layoutAddressNameContactRadio"
            << QStringList{"mergeRadio", "layoutAddressNameContactRadio"};
        // The group runs address, address with name and contact, address with contact. Up from the
        // first button therefore lands on the last, and Left from the last goes to the middle one.
        QTest::newRow("layout up wraps")
            << "layoutAddressRadio" << int(Qt::Key_Up) << "layoutAddressContactRadio"
            << QStringList{"mergeRadio", "layoutAddressContactRadio"};
        QTest::newRow("layout left")
            << "layoutAddressContactRadio" << int(Qt::Key_Left) << "layoutAddressNameContactRadio"
            << QStringList{"mergeRadio", "layoutAddressNameContactRadio"};
        QTest::newRow("check box up")
            << "removeDuplicatesCheck" << int(Qt::Key_Up) << "removeDuplicatesCheck" << defaults;
        QTest::newRow("check box down")
            << "orderCheck" << int(Qt::Key_Down) << "orderCheck" << defaults;
        QTest::newRow("check box right")
            << "deleteSuffixCheck" << int(Qt::Key_Right) << "deleteSuffixCheck" << defaults;
        QTest::newRow("start button up")
            << "startButton" << int(Qt::Key_Up) << "startButton" << defaults;
        QTest::newRow("add button down")
            << "addButton" << int(Qt::Key_Down) << "addButton" << defaults;
        QTest::newRow("browse button left")
            << "browseExclusionButton" << int(Qt::Key_Left) << "browseExclusionButton" << defaults;
        QTest::newRow("link right") << "linkHelp" << int(Qt::Key_Right) << "linkHelp" << defaults;
        QTest::newRow("a field keeps the arrow keys")
            << "maxLinesEdit" << int(Qt::Key_Down) << "maxLinesEdit" << defaults;
        QTest::newRow("a list keeps the arrow keys")
            << "fileList" << int(Qt::Key_Down) << "fileList" << defaults;
        QTest::newRow("the combo box keeps the arrow keys")
            << "orderCombo" << int(Qt::Key_Up) << "orderCombo" << defaults;
    }
    void arrowKeysMoveWithinARadioGroup() {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        QFETCH(QStringList, checked);
        // Two entries with the first one current give the Down key in the "fileList" row somewhere
        // to go, from row 0 to row 1. The other rows do not depend on them.
        FileList()->InsertAtTop({Path("a.txt"), Path("b.txt")});
        FileList()->setCurrentRow(0);
        dialog->activateWindow();
        QWidget* start = dialog->findChild<QWidget*>(from);
        // Setting the focus does not check a radio button, so whatever is checked at the end is
        // the work of the arrow key.
        start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), start);
        QTest::keyClick(start, Qt::Key(key));
        QCOMPARE(QApplication::focusWidget()->objectName(), to);
        QStringList nowChecked;
        // Gathers the checked buttons of both groups at once, so a key that also disturbed the
        // other group would be noticed. Both lists are sorted, because the order of findChildren
        // is not part of what is being tested.
        for (QRadioButton* radio : dialog->findChildren<QRadioButton*>())
            if (radio->isChecked()) nowChecked.append(radio->objectName());
        nowChecked.sort();
        checked.sort();
        QCOMPARE(nowChecked, checked);
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
            QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
        // The focus staying on the list would also be seen if the key were swallowed; the changed
        // row shows that the list really used it.
        if (from == "fileList") QCOMPARE(FileList()->currentRow(), 1);
    }

    // Into a group with Tab, through it with the arrow keys, and out with Tab.
    void everyRadioButtonCanBeChosenFromTheKeyboard() {
        dialog->activateWindow();
        Find<QPushButton>("startButton")->setFocus();
        QTRY_VERIFY(Find<QPushButton>("startButton")->hasFocus());
        // Going back from the start button enters the layout group, so this part reaches the group
        // without touching a button by mouse.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("layoutAddressRadio"));
        QStringList chosen;
        // Three presses of Up go once round the group of three: contact, then name and contact,
        // then back to the address button. Each button is chosen once, and the default is restored
        // for the check that follows.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
            chosen.append(dialog->findChild<QButtonGroup*>("layoutButtonGroup")
                              ->checkedButton()
                              ->objectName());
        }
        QCOMPARE(chosen, (QStringList{"layoutAddressContactRadio", "layoutAddressNameContactRadio",
                                      "layoutAddressRadio"}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("startButton"));

        // The output group is entered forwards, at "mergeRadio", which is the button after
        // "addButton" that is checked.
        Find<QPushButton>("addButton")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(Find<QRadioButton>("splitRadio")->isChecked());
        QVERIFY(!Find<QRadioButton>("mergeRadio")->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(),
                 QStringLiteral("removeDuplicatesCheck"));
        // Coming back from the check box lands on "splitRadio", not on "mergeRadio": the Tab stop
        // has moved along with the check made by the arrow key.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("splitRadio"));
    }

    void assistiveTechnologyReadsEveryControlsName_data() {
        // An edit field shows no caption of its own, so its row expects wording that describes the
        // field, such as the option it belongs to followed by the words before it. Buttons are
        // expected to give their caption, apart from the browse button.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessibleName");
        QTest::newRow("list") << "fileList"
                              << "导入邮件列表文件(.txt格式)";
        QTest::newRow("max lines") << "maxLinesEdit"
                                   << "分割输出 一个文件最多";
        QTest::newRow("interval") << "intervalEdit"
                                  << "增加测试邮址 间隔";
        QTest::newRow("test address") << "testAddressEdit"
                                      << "行,邮址";
        QTest::newRow("exclusion file") << "exclusionFileEdit"
                                        << "排除输出 排除文件";
        QTest::newRow("suffixes") << "suffixEdit"
                                  << "删除相关后缀邮址";
        QTest::newRow("browse") << "browseExclusionButton"
                                << "选择排除文件";
        QTest::newRow("add") << "addButton"
                             << "添加";
        QTest::newRow("delete") << "deleteButton"
                                << "删除";
        QTest::newRow("start") << "startButton"
                               << "执行输出";
        QTest::newRow("check box") << "removeDuplicatesCheck"
                                   << "删除重复";
        QTest::newRow("radio button") << "layoutAddressContactRadio"
                                      << "邮件地址,联系人";
    }
    void assistiveTechnologyReadsEveryControlsName() {
        QFETCH(QString, name);
        QFETCH(QString, accessibleName);
        QAccessibleInterface* control =
            QAccessible::queryAccessibleInterface(dialog->findChild<QWidget*>(name));
        // A misspelt control name ends here too: the lookup then gives null, and a null object has
        // no accessible interface.
        QVERIFY(control != nullptr);
        QCOMPARE(control->text(QAccessible::Name), accessibleName);
    }

    void everyEditListAndButtonHasAName() {
        // Takes the window's direct children only, so parts inside other controls are not judged.
        // Edits, buttons of whatever kind and lists must have a name; labels, the combo box and
        // group boxes are passed over.
        for (QWidget* widget : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QAbstractButton*>(widget) &&
                !qobject_cast<QListWidget*>(widget))
                continue;
            const QString name =
                QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
            // The text "..." counts as having no name, since read aloud it would not tell a
            // listener what the button does.
            QVERIFY2(!name.isEmpty() && name != QLatin1String("..."),
                     qPrintable(widget->objectName()));
        }
    }

    void linkLabelsAreLinksThatCanBePressed() {
        for (const char* name : {"linkApply", "linkHelp", "linkFeedback", "linkAbout"}) {
            QAccessibleInterface* link =
                QAccessible::queryAccessibleInterface(Find<LinkLabel>(name));
            QVERIFY(link != nullptr);
            QCOMPARE(link->role(), QAccessible::Link);
            QCOMPARE(link->text(QAccessible::Name), Find<LinkLabel>(name)->text());
            QVERIFY(link->actionInterface() != nullptr);
            // The list must hold the press action and nothing else, so that assistive technology
            // is offered one clear way to follow the link.
            QCOMPARE(link->actionInterface()->actionNames(),
                     QStringList{QAccessibleActionInterface::pressAction()});
        }
        // Triggers the link through the accessibility interface, with neither mouse nor keyboard,
        // and then expects the same address a click would open.
        QAccessible::queryAccessibleInterface(Find<LinkLabel>("linkHelp"))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(doubles->opener.opened,
                 QList<QUrl>{QUrl("http://www.example.com/listworks/trim/help.html")});
    }

    // Radio buttons exclude one another only within their group. A choice in the output group must
    // leave the layout group alone, and the other way round, so each click is followed by a look
    // at the other group.
    void radioGroupsAreSeparate() {
        QTest::mouseClick(Find<QRadioButton>("splitRadio"), Qt::LeftButton);
        QVERIFY(Find<QRadioButton>("splitRadio")->isChecked());
        QVERIFY(!Find<QRadioButton>("mergeRadio")->isChecked());
        QVERIFY(Find<QRadioButton>("layoutAddressRadio")->isChecked());
        QTest::mouseClick(Find<QRadioButton>("layoutAddressContactRadio"), Qt::LeftButton);
        QVERIFY(!Find<QRadioButton>("layoutAddressRadio")->isChecked());
        QVERIFY(Find<QRadioButton>("splitRadio")->isChecked());
    }

    void addAndDeleteInputFiles() {
        const QString programDir = sortwell::ui::GetProgramDir();
        // One answer is used up by each open dialog, in the order queued. Two are queued for three
        // clicks; the third finds none left, which the double treats as cancelling.
        doubles->dialogs.openFilesAnswers.enqueue({Path("a.txt"), Path("b.txt")});
        doubles->dialogs.openFilesAnswers.enqueue({Path("c.txt")});
        QTest::mouseClick(Find<QPushButton>("addButton"), Qt::LeftButton);
        QCOMPARE(doubles->dialogs.asked.last(), QStringLiteral("open-files 文本(*.txt)"));
        QCOMPARE(QDir::currentPath(), programDir);
        QTest::mouseClick(Find<QPushButton>("addButton"), Qt::LeftButton);
        // A new selection goes above what is already listed and keeps its own order: first a, b,
        // then c on top gives c, a, b.
        QCOMPARE(FileList()->Paths(), QStringList({Path("c.txt"), Path("a.txt"), Path("b.txt")}));

        // Cancelled: nothing added, the program folder is still made current.
        QTest::mouseClick(Find<QPushButton>("addButton"), Qt::LeftButton);
        QCOMPARE(FileList()->count(), 3);
        QCOMPARE(QDir::currentPath(), programDir);

        // "删除" with nothing selected changes nothing; then the selected entry goes.
        QTest::mouseClick(Find<QPushButton>("deleteButton"), Qt::LeftButton);
        QCOMPARE(FileList()->count(), 3);
        // Row 1 of c, a, b is a.txt, so c and b remain. The Delete key pressed afterwards on row 0
        // removes c in the same way as the button.
        FileList()->setCurrentRow(1);
        QTest::mouseClick(Find<QPushButton>("deleteButton"), Qt::LeftButton);
        QCOMPARE(FileList()->Paths(), QStringList({Path("c.txt"), Path("b.txt")}));
        FileList()->setCurrentRow(0);
        QTest::keyClick(FileList(), Qt::Key_Delete);
        QCOMPARE(FileList()->Paths(), QStringList({Path("b.txt")}));
    }

    void droppedFilesGoOnTop() {
        // The dropped files and the folder are made on the disk, because only there does a local
        // path turn out to be one or the other.
        WriteBytes(Path("d1.txt"), "x@y.z\r\n");
        WriteBytes(Path("d2.txt"), "x@y.z\r\n");
        QVERIFY(QDir(dir->path()).mkdir("folder"));
        FileList()->InsertAtTop({Path("old.txt")});
        QMimeData data;
        // Four addresses are dropped but only the two files are taken: the folder and the web
        // address are left out without spoiling the rest, and the files keep their order above the
        // old entry.
        data.setUrls({QUrl::fromLocalFile(Path("d1.txt")), QUrl::fromLocalFile(Path("folder")),
                      QUrl::fromLocalFile(Path("d2.txt")), QUrl("https://example.com/e.txt")});
        // Drag and drop events of a list arrive at its viewport, not at the list widget, so the
        // point is given in the viewport's coordinates and the events are sent there.
        const QPoint at = FileList()->viewport()->rect().center();
        // As in a real drag, the enter event has to be accepted before the drop follows. Both
        // events merely point to the QMimeData, which therefore has to outlive them.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(FileList()->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(FileList()->viewport(), &drop);
        QCOMPARE(FileList()->Paths(),
                 QStringList({Path("d1.txt"), Path("d2.txt"), Path("old.txt")}));
    }

    void startIsRefusedWithTheFirstFailedCheck_data() {
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("maxLines");
        QTest::addColumn<QString>("message");
        const QStringList testAddress{"testAddressCheck"};
        // Two spaces count as empty, not as a number: the row expects the message for an empty
        // field. The maximum is empty too and raises no complaint, because splitting is not
        // chosen.
        QTest::newRow("interval empty") << testAddress << "  "
                                        << ""
                                        << "间隔行数不能为空!";
        QTest::newRow("interval zero") << testAddress << "0"
                                       << ""
                                       << "间隔行数不能为0!";
        // Text without a leading number is treated as 0 and has no message of its own; "0x" in the
        // maximum lines field below behaves the same.
        QTest::newRow("interval letters") << testAddress << "abc"
                                          << ""
                                          << "间隔行数不能为0!";
        QTest::newRow("interval negative") << testAddress << "-5"
                                           << ""
                                           << "间隔行数不能为负数!";
        QTest::newRow("max lines empty") << QStringList{"splitRadio"} << ""
                                         << ""
                                         << "最大行数不能为空!";
        QTest::newRow("max lines zero") << QStringList{"splitRadio"} << ""
                                        << "0x"
                                        << "最大行数不能为0!";
        QTest::newRow("max lines negative") << QStringList{"splitRadio"} << ""
                                            << "-2"
                                            << "最大行数不能为负数!";
        // Both number fields are empty here and go unmentioned: a field is checked only when the
        // option that uses it is on.
        QTest::newRow("no exclusion file") << QStringList{"excludeCheck"} << ""
                                           << ""
                                           << "排除文件不能为空!";
        // All three options are on and all three would fail. The checks run interval, maximum
        // lines, exclusion file, and the first failure is the one reported.
        QTest::newRow("interval before max lines")
            << QStringList{"testAddressCheck", "splitRadio", "excludeCheck"} << ""
            << ""
            << "间隔行数不能为空!";
        // With an interval of 3 the first check passes and the maximum of 0 is reported, although
        // the exclusion file is missing as well.
        QTest::newRow("max lines before exclusion")
            << QStringList{"testAddressCheck", "splitRadio", "excludeCheck"} << "3"
            << "0"
            << "最大行数不能为0!";
    }
    void startIsRefusedWithTheFirstFailedCheck() {
        QFETCH(QStringList, ticked);
        QFETCH(QString, interval);
        QFETCH(QString, maxLines);
        QFETCH(QString, message);
        WriteBytes(Path("in.txt"), "a@b.c\r\n");
        // One file has to be listed, or the start would already be refused for want of input,
        // before the checks under test.
        FileList()->InsertAtTop({Path("in.txt")});
        for (const QString& name : ticked)
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(name), Qt::LeftButton);
        Find<QLineEdit>("intervalEdit")->setText(interval);
        Find<QLineEdit>("maxLinesEdit")->setText(maxLines);

        // The options are checked after the save dialog, so it needs an answer here; an unanswered
        // dialog would count as cancelled and no message would appear.
        doubles->dialogs.saveAnswers.enqueue(Path("out.txt"));
        QTest::mouseClick(StartButton(), Qt::LeftButton);
        // Exactly one box may appear, even in the rows where several checks would fail.
        QCOMPARE(doubles->boxes.shown.size(), 1);
        QCOMPARE(doubles->boxes.shown[0].kind, QStringLiteral("warning"));
        QCOMPARE(doubles->boxes.shown[0].caption, QStringLiteral("Sortwell"));
        QCOMPARE(doubles->boxes.shown[0].text, message);
        QCOMPARE(StartButton()->text(), kStart);
        QVERIFY(!dialog->JobRunning());
        // The output name was chosen before the refusal, yet the file must not have been created.
        QVERIFY(!QFile::exists(Path("out.txt")));
    }

    void noInputFilesIsCheckedBeforeTheSaveDialog() {
        QTest::mouseClick(StartButton(), Qt::LeftButton);
        QCOMPARE(doubles->boxes.Texts(), QStringList{"请添加文件!"});
        // No request was recorded, so the empty list is noticed before the user is asked for an
        // output name.
        QVERIFY(doubles->dialogs.asked.isEmpty());
    }

    void cancelledSaveDialogStartsNothing() {
        FileList()->InsertAtTop({Path("in.txt")});
        // With the interval empty this option would be refused. No box appears, which shows that
        // cancelling ends the start before the options are checked.
        QTest::mouseClick(Find<QCheckBox>("testAddressCheck"), Qt::LeftButton);  // would fail
        QTest::mouseClick(StartButton(), Qt::LeftButton);
        // The double notes the suggested name, the filter and the default suffix in one line, so
        // this also fixes what the dialog is asked to offer.
        QCOMPARE(doubles->dialogs.asked, QStringList{"save 输出文件.txt 输出文件(*.txt) txt"});
        QVERIFY(doubles->boxes.shown.isEmpty());
        QCOMPARE(StartButton()->text(), kStart);
        QCOMPARE(QDir::currentPath(), sortwell::ui::GetProgramDir());
    }

    void exclusionFileIsLoadedWhenChosen() {
        auto* field = Find<QLineEdit>("exclusionFileEdit");
        auto* browse = Find<QPushButton>("browseExclusionButton");
        WriteBytes(Path("ex.txt"), "b@x.com\r\n");
        doubles->dialogs.openFileAnswers.enqueue(Path("ex.txt"));
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(doubles->dialogs.asked.last(), QStringLiteral("open-file 排除文件(*.txt)"));
        // The name appears in the field only once the file has been loaded, which happens after
        // the click returns, so it has to be waited for.
        QTRY_COMPARE(field->text(), Path("ex.txt"));
        QCOMPARE(QDir::currentPath(), sortwell::ui::GetProgramDir());

        // Cancelled: the choice stands.
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(field->text(), Path("ex.txt"));

        // The list is used by the job.
        WriteBytes(Path("in.txt"), "a@x.com\r\nb@x.com\r\nc@x.com\r\n");
        FileList()->InsertAtTop({Path("in.txt")});
        // Choosing a file is not enough by itself: the job leaves out its addresses only with this
        // option on.
        QTest::mouseClick(Find<QCheckBox>("excludeCheck"), Qt::LeftButton);
        RunJob(Path("out.txt"));
        QCOMPARE(ReadBytes(Path("out.txt")), QByteArray("a@x.com\r\nc@x.com\r\n"));

        // A file that cannot be read is not chosen, and says so.
        doubles->boxes.shown.clear();
        doubles->dialogs.openFileAnswers.enqueue(Path("missing.txt"));
        QTest::mouseClick(browse, Qt::LeftButton);
        // The earlier choice is cleared as soon as a new file is picked, before its load has
        // ended; the message comes later and is waited for.
        QVERIFY(field->text().isEmpty());
        QTRY_COMPARE(doubles->boxes.Texts(),
                     QStringList{"打开排除文件失败!\n" + Path("missing.txt") +
                                 ": No such file or directory"});
        QVERIFY(field->text().isEmpty());

        // Only the newest choice counts, however the loads finish.
        doubles->dialogs.openFileAnswers.enqueue(Path("missing.txt"));
        // Both choices are queued at once and clicked without waiting, so the second is made
        // before the result of the first has been dealt with.
        doubles->dialogs.openFileAnswers.enqueue(Path("ex.txt"));
        QTest::mouseClick(browse, Qt::LeftButton);
        QTest::mouseClick(browse, Qt::LeftButton);
        QTRY_COMPARE(field->text(), Path("ex.txt"));
        // A load starts once the one before it has ended: the older load's result came first.
        QCoreApplication::sendPostedEvents();
        // Still the single message from the earlier failure. The failed load that was overtaken by
        // a newer choice adds none of its own.
        QCOMPARE(doubles->boxes.Texts(), QStringList{"打开排除文件失败!\n" + Path("missing.txt") +
                                                     ": No such file or directory"});
    }

    void wholeJobsByClicking_data() {
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<int>("orderIndex");
        QTest::addColumn<QString>("maxLines");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::addColumn<QStringList>("statusSequence");
        // A plain merge writes while it reads: its "正在输出..." may come before the last file
        // is read.
        QTest::addColumn<bool>("writesWhileReading");
        // The success box's detail: read, kept, repeats, excluded, suffix, test lines, lines
        // written, files written.
        QTest::addColumn<QList<int>>("counts");
        // The files are read in list order, not by name. This beginning is common to the rows, as
        // each job reads the same two files.
        const QStringList parsing{"状态：正在解析文件: second.txt",
                                  "状态：正在解析文件: first.txt"};
        // Without options the five lines come out in reading order: c, A, b from second.txt, then
        // b, a from first.txt. Only the address is written, and the repeat of b stays.
        QTest::newRow("merged, as read")
            << QStringList{} << 0 << "" << QStringList{"out.txt"}
            << QList<QByteArray>{"c@x.com\r\nA@x.com\r\nb@x.com\r\nb@x.com\r\na@x.com\r\n"}
            << parsing + QStringList{"状态：正在输出...", "状态：完成!"} << true
            << QList<int>{5, 5, 0, 0, 0, 0, 5, 1};
        QTest::newRow("deduplicated, ascending, with names")
            << QStringList{"removeDuplicatesCheck", "orderCheck", "layoutAddressNameContactRadio"}
            << 1 << "" << QStringList{"out.txt"}
            << QList<QByteArray>{"A@x.com,n3\r\na@x.com,n1,p1\r\nb@x.com,n2,p2\r\nc@x.com\r\n"}
            << parsing + QStringList{"状态：正在升序排序...", "状态：正在输出...", "状态：完成!"}
            << false << QList<int>{5, 4, 1, 0, 0, 0, 4, 1};
        // Five lines in parts of three make 3 + 2: the first part takes the chosen name, the next
        // one gets a 1 before the extension. The output status comes once for each file. A line
        // without a contact is written as the address alone.
        QTest::newRow("split in threes, address and contact")
            << QStringList{"splitRadio", "layoutAddressContactRadio"} << 0 << "3"
            << QStringList{"out.txt", "out1.txt"}
            << QList<QByteArray>{"c@x.com\r\nA@x.com\r\nb@x.com,p2\r\n",
                                 "b@x.com,p2\r\na@x.com,p1\r\n"}
            << parsing + QStringList{"状态：正在输出...", "状态：正在输出...", "状态：完成!"}
            << true << QList<int>{5, 5, 0, 0, 0, 0, 5, 2};
        QTest::newRow("repeats, suffix and test lines")
            << QStringList{"removeDuplicatesCheck", "deleteSuffixCheck", "testAddressCheck"} << 0
            << "" << QStringList{"out.txt"}
            << QList<QByteArray>{"c@x.com\r\nA@x.com\r\nt@y.com\r\nb@x.com\r\nt@y.com\r\na@x.com\r\nt@y.com\r\n"}
            << parsing + QStringList{"状态：正在输出...", "状态：完成!"} << true
            << QList<int>{6, 4, 1, 0, 1, 3, 7, 1};
    }
    void wholeJobsByClicking() {
        QFETCH(QStringList, ticked);
        QFETCH(int, orderIndex);
        QFETCH(QString, maxLines);
        QFETCH(QStringList, outputs);
        QFETCH(QList<QByteArray>, expected);
        QFETCH(QStringList, statusSequence);
        QFETCH(bool, writesWhileReading);
        QFETCH(QList<int>, counts);
        const bool withSuffix = ticked.contains("deleteSuffixCheck");
        // Only the suffix row gets a sixth line, the one its option is meant to remove; the other
        // rows count five.
        WriteBytes(Path("first.txt"), withSuffix ? "b@x.com,n2,p2\r\na@x.com,n1,p1\r\nd@z.org\r\n"
                                                 : "b@x.com,n2,p2\r\na@x.com,n1,p1\r\n");
        // The line ends are mixed on purpose, and the last line has none. Each line of the
        // expected outputs ends in "\r\n" all the same, so the job writes its own line ends and
        // does not copy those it reads.
        WriteBytes(Path("second.txt"), "c@x.com\nA@x.com,n3\r\nb@x.com,n2,p2");
        doubles->dialogs.openFilesAnswers.enqueue({Path("second.txt"), Path("first.txt")});
        QTest::mouseClick(Find<QPushButton>("addButton"), Qt::LeftButton);
        for (const QString& name : ticked)
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(name), Qt::LeftButton);
        // Set in each row, but it matters only where the order option is ticked.
        Find<QComboBox>("orderCombo")->setCurrentIndex(orderIndex);
        Find<QLineEdit>("maxLinesEdit")->setText(maxLines);
        if (withSuffix) Find<QLineEdit>("suffixEdit")->setText("z.org");
        if (ticked.contains("testAddressCheck")) {
            Find<QLineEdit>("intervalEdit")->setText("2");
            Find<QLineEdit>("testAddressEdit")->setText("t@y.com");
        }

        // The bar is hidden again by the time the job is over, so its movement has to be recorded
        // while the job runs.
        QSignalSpy progressMoves(Find<QProgressBar>("progress"), &QProgressBar::valueChanged);
        RunJob(Path("out.txt"));
        for (int i = 0; i < outputs.size(); ++i) QCOMPARE(ReadBytes(Path(outputs[i])), expected[i]);
        // The last status can reach the window slightly after the job's end, so the count is
        // waited for before the contents are compared.
        QTRY_COMPARE(statuses.size(), statusSequence.size());
        QCOMPARE(statuses.last(), statusSequence.last());
        if (writesWhileReading) {
            // While reading and writing overlap, the place of the output status among the others
            // is not fixed. Sorting both lists still checks that each text came the right number
            // of times.
            QStringList seen = statuses, wanted = statusSequence;
            seen.sort();
            wanted.sort();
            QCOMPARE(seen, wanted);
            // The files are still read in list order.
            QVERIFY(statuses.indexOf("状态：正在解析文件: second.txt") <
                    statuses.indexOf("状态：正在解析文件: first.txt"));
        } else {
            QCOMPARE(statuses, statusSequence);
        }
        QVERIFY(!Find<QProgressBar>("progress")->isVisible());
        QVERIFY(!progressMoves.isEmpty());
        QTRY_COMPARE(doubles->boxes.shown.size(), 1);
        QCOMPARE(doubles->boxes.shown[0].kind, QStringLiteral("information"));
        QCOMPARE(doubles->boxes.shown[0].caption, QStringLiteral("提示"));
        QCOMPARE(doubles->boxes.shown[0].text, QStringLiteral("输出成功"));
        const QStringList labels{"读取行数",     "保留邮址",     "删除重复", "排除邮址",
                                 "删除后缀邮址", "测试邮址行数", "输出行数", "输出文件数"};
        QStringList detail;
        for (qsizetype i = 0; i < labels.size(); ++i)
            detail.append(labels[i] + QStringLiteral("：") + QString::number(counts[i]));
        // The detail has one line for each label, in the order of the counts column, so both lists
        // have to be kept in step.
        QCOMPARE(doubles->boxes.shown[0].detail, detail.join('\n'));
    }

    // The menu's ignore-case item, off by default, lets repeats match whatever their case.
    void ignoreCaseFromTheMenu() {
        WriteBytes(Path("in.txt"), "A@x.com,1\r\na@x.com,2\r\n");
        FileList()->InsertAtTop({Path("in.txt")});
        QTest::mouseClick(Find<QCheckBox>("removeDuplicatesCheck"), Qt::LeftButton);
        auto* ignoreCase = dialog->findChild<QAction*>("ignoreCaseAction");
        QVERIFY(ignoreCase && ignoreCase->isCheckable() && !ignoreCase->isChecked());
        RunJob(Path("out.txt"));
        QCOMPARE(ReadBytes(Path("out.txt")), QByteArray("A@x.com\r\na@x.com\r\n"));
        ignoreCase->trigger();
        RunJob(Path("out.txt"));
        // Now they are the same address, and the first one read is the one that stays, with its
        // own spelling. The second job also replaces the earlier output and does not add to it.
        QCOMPARE(ReadBytes(Path("out.txt")), QByteArray("A@x.com\r\n"));
    }

    // The menu's item that drops addresses without a mailbox's form, off at every start; the
    // success box then counts them.
    void dropInvalidFromTheMenu() {
        // The second address has no dot in its domain and the third has two @ signs, so two of the
        // three lines fail the form; these are the 2 counted at the end.
        WriteBytes(Path("in.txt"), "a@x.com,1\r\njohn.smith@gmail,2\r\nann@@qq.com,3\r\n");
        FileList()->InsertAtTop({Path("in.txt")});
        auto* dropInvalid = dialog->findChild<QAction*>("dropInvalidAction");
        QVERIFY(dropInvalid && dropInvalid->isCheckable() && !dropInvalid->isChecked());
        QCOMPARE(dropInvalid->text(), QStringLiteral("删除无效邮址"));
        RunJob(Path("out.txt"));
        QCOMPARE(ReadBytes(Path("out.txt")),
                 QByteArray("a@x.com\r\njohn.smith@gmail\r\nann@@qq.com\r\n"));
        dropInvalid->trigger();
        RunJob(Path("out.txt"));
        QCOMPARE(ReadBytes(Path("out.txt")), QByteArray("a@x.com\r\n"));
        // Each job adds a box, so the last one belongs to the second job, the one with the item
        // on.
        QVERIFY(doubles->boxes.shown.back().detail.contains(QStringLiteral("无效邮址：2")));
    }

    // The suffix "中" is typed as UTF-8; the job converts it to the lists' code page, so the
    // code page decides whether it is found in a UTF-8 list.
    void codePageFromTheMenu_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("detected") << "encodingAutoAction" << QByteArray("b@x.com\r\n");
        // Converted to GBK the typed character has other bytes than the UTF-8 list holds, so it is
        // not found and both lines stay. In the other two rows the bytes agree and the first line
        // goes.
        QTest::newRow("GBK") << "encodingGbkAction" << QByteArray("a中@x.com\r\nb@x.com\r\n");
        QTest::newRow("UTF-8") << "encodingUtf8Action" << QByteArray("b@x.com\r\n");
    }
    void codePageFromTheMenu() {
        QFETCH(QString, action);
        QFETCH(QByteArray, expected);
        // The character stands before the @ and not at the end of the address, and the line is
        // still expected to be removed when the bytes match.
        WriteBytes(Path("in.txt"), "a中@x.com\r\nb@x.com\r\n");
        FileList()->InsertAtTop({Path("in.txt")});
        // Detection is the setting of a new window, so the "detected" row triggers an item that is
        // already checked; it must stay checked.
        QVERIFY(dialog->findChild<QAction*>("encodingAutoAction")->isChecked());
        dialog->findChild<QAction*>(action)->trigger();
        QVERIFY(dialog->findChild<QAction*>(action)->isChecked());
        QTest::mouseClick(Find<QCheckBox>("deleteSuffixCheck"), Qt::LeftButton);
        Find<QLineEdit>("suffixEdit")->setText(QStringLiteral("中"));
        RunJob(Path("out.txt"));
        QCOMPARE(ReadBytes(Path("out.txt")), expected);
    }

    void typedValuesReachTheJob() {
        Find<QLineEdit>("suffixEdit")->setText(QStringLiteral("qq.com"));
        QTest::keyClicks(Find<QLineEdit>("testAddressEdit"), "t@t.t");
        Find<QLineEdit>("intervalEdit")->setText("7");
        Find<QLineEdit>("maxLinesEdit")->setText("9");
        // The values are compared as the text in the fields. The numbers are not converted at this
        // point, which leaves it to the later checks to refuse an empty or negative one.
        const sortwell::LiveFields values = dialog->CurrentLiveFields();
        QCOMPARE(values.suffixText, std::string("qq.com"));
        QCOMPARE(values.testAddress, std::string("t@t.t"));
        QCOMPARE(values.intervalText, std::string("7"));
        QCOMPARE(values.maxLinesText, std::string("9"));
    }

    // A job over a list in memory whose first write to the output waits for `release`.
    void StartHeldJob(std::latch& writing, std::latch& release) {
        memory = std::make_shared<MemoryFileSystem>();
        std::string input;
        // Each line carries a second column, which the default layout drops; ExpectCutShort()
        // relies on that when it compares the start of the output.
        for (int i = 0; i < kHeldLines; ++i)
            input += "user" + std::to_string(i) + "@example.com,n\n";
        memory->inputs["/in/big.txt"] = input;
        // Runs on a thread of the job and refers to the caller's latches, so the caller has to
        // keep both alive, and has to count down `release`, until the job is over. Only write
        // number 1 is held; later ones pass straight through.
        memory->onWrite = [&](size_t write) {
            if (write == 1) {
                writing.count_down();
                release.wait();
            }
        };
        dialog->SetFileSystem(memory);
        FileList()->InsertAtTop({"/in/big.txt"});
        doubles->dialogs.saveAnswers.enqueue("/out/out.txt");
        QTest::mouseClick(StartButton(), Qt::LeftButton);
        // The caption changes within the click itself, before any report of the job has been
        // handled, so a second click already means stop.
        QCOMPARE(StartButton()->text(), kStop);
        // This blocks the window's own thread, so the job has to reach its first write without any
        // help from the event loop.
        writing.wait();  // the writer is inside its first write
    }
    // The output holds whole lines only, and fewer than the input.
    void ExpectCutShort(const std::string& out) {
        QVERIFY(!out.empty());
        // A stop may fall between two lines but not inside one, so the text has to end with a
        // complete line end.
        QVERIFY(out.ends_with("\r\n"));
        const auto lines = std::count(out.begin(), out.end(), '\n');
        QVERIFY2(lines < kHeldLines, "the job ran to its end");
        // The first line with its line end takes 19 characters and "user1@" another 6, which makes
        // 25. It shows that the output starts at the first input line and that ",n" was left out.
        QCOMPARE(out.substr(0, 25), std::string("user0@example.com\r\nuser1@"));
    }

    // Shift+F10 opens the window's context menu from the controls that have none of their own.
    void shiftF10OpensTheContextMenu_data() {
        QTest::addColumn<QString>("focused");
        QTest::newRow("check box") << "removeDuplicatesCheck";
        QTest::newRow("radio button in its group") << "layoutAddressRadio";
        QTest::newRow("button") << "startButton";
        QTest::newRow("list") << "fileList";
        QTest::newRow("combo box") << "orderCombo";
    }
    void shiftF10OpensTheContextMenu() {
        QFETCH(QString, focused);
        auto* widget = Find<QWidget>(qPrintable(focused));
        widget->setFocus();
        QTRY_VERIFY(widget->hasFocus());
        QStringList shown;
        // Armed before the key is pressed, because an open menu may run its own event loop inside
        // keyClick; the timer then fires there, notes the entries and closes the menu so that the
        // call can return.
        QTimer::singleShot(0, this, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions()) shown.append(action->text());
                menu->close();
            }
        });
        QTest::keyClick(widget, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(shown.contains(QStringLiteral("关于 Sortwell(&A)...")));
    }

    // Tab into the list selects its current entry, so that Delete removes it at once.
    void tabIntoTheListSelectsForDelete() {
        FileList()->InsertAtTop({Path("a.txt"), Path("b.txt")});
        // Adding files selects nothing, so a selection seen later can only come from entering the
        // list with Tab.
        QVERIFY(FileList()->selectedItems().isEmpty());
        auto* before = Find<QLineEdit>("suffixEdit");
        before->setFocus();
        QTRY_VERIFY(before->hasFocus());
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(FileList()->hasFocus());
        QCOMPARE(FileList()->selectedItems().size(), 1);
        QTest::keyClick(FileList(), Qt::Key_Delete);
        // The entry selected on entering was the first one, a.txt, so b.txt is what remains.
        QCOMPARE(FileList()->Paths(), QStringList{Path("b.txt")});
    }

    // A field a running job reads takes effect once its edit is finished, never on the way:
    // typing "5" over "100000" in the interval field and leaving it unfinished keeps the
    // job's test line after every 100,000 lines.
    void liveEditsApplyWhenFinished_data() {
        QTest::addColumn<QString>("finish");
        QTest::addColumn<bool>("applied");
        QTest::newRow("still typing") << "none" << false;
        QTest::newRow("Enter") << "enter" << true;
        QTest::newRow("Tab") << "tab" << true;
        QTest::newRow("focus moved elsewhere") << "focus" << true;
    }
    void liveEditsApplyWhenFinished() {
        QFETCH(QString, finish);
        QFETCH(bool, applied);
        QTest::mouseClick(Find<QCheckBox>("testAddressCheck"), Qt::LeftButton);
        auto* interval = Find<QLineEdit>("intervalEdit");
        // Set before the start, so this is the interval the job begins with and keeps if the edit
        // below is not finished.
        interval->setText("100000");
        Find<QLineEdit>("testAddressEdit")->setText("t@t.t");
        std::latch writing{1}, release{1};
        StartHeldJob(writing, release);
        bool released = false;
        // Frees the held write if a check fails before the normal release; otherwise the job would
        // wait for ever and the window could not close. The flag prevents a second count_down,
        // which a latch at zero does not allow.
        const auto releaseOnFailure = qScopeGuard([&] {
            if (!released) release.count_down();
        });

        interval->setFocus();
        QTRY_VERIFY(interval->hasFocus());
        // Selecting the old text makes the typed 5 replace it. Otherwise the digit would be added
        // to 100000, and the field would hold a different number.
        interval->selectAll();
        QTest::keyClicks(interval, "5");
        QCOMPARE(interval->text(), QStringLiteral("5"));
        if (finish == "enter") QTest::keyClick(interval, Qt::Key_Return);
        if (finish == "tab") QTest::keyClick(interval, Qt::Key_Tab);
        if (finish == "focus") Find<QLineEdit>("suffixEdit")->setFocus();
        // The edit counts as finished when the focus leaves the field, so the write is released
        // only after that has happened. Enter leaves the focus where it is and has nothing to wait
        // for.
        if (finish == "tab" || finish == "focus") QTRY_VERIFY(!interval->hasFocus());
        released = true;
        release.count_down();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->JobRunning(), 60000);

        const std::string out = memory->Output("/out/out.txt");
        size_t testLines = 0;
        // Counts the test lines in the output, as they are the only trace of the interval the job
        // worked with.
        for (size_t at = out.find("t@t.t\r\n"); at != std::string::npos;
             at = out.find("t@t.t\r\n", at + 1))
            ++testLines;
        if (applied) {
            // An interval of 5 over 200000 lines would give up to 40000 test lines. Part of the
            // input may have been handled before the edit, so more than 20000 is enough.
            QVERIFY2(testLines > kHeldLines / 10, "the finished edit did not reach the job");
        } else {
            // With the old interval, 200000 lines give at most 2 test lines; a 5 taken over too
            // early would give thousands.
            QVERIFY2(testLines <= kHeldLines / 100000, "a half-typed value reached the job");
        }
        // In each row the field keeps what was typed, also when the running job did not take it
        // over.
        QCOMPARE(interval->text(), QStringLiteral("5"));
    }

    void stopDuringALargeJob() {
        std::latch writing{1}, release{1};
        StartHeldJob(writing, release);
        QTest::mouseClick(StartButton(), Qt::LeftButton);  // "停止"
        // The caption goes back at once, while the status waits until the job has really stopped
        // writing. The two are therefore checked at different moments.
        QCOMPARE(StartButton()->text(), kStart);
        // The job is still inside a write: it has not stopped writing yet.
        dialog->DeliverReports();
        // Delivers whatever is queued for the window, so that the missing status below means it
        // was not sent and not merely that it has yet to arrive.
        QCoreApplication::sendPostedEvents();
        QVERIFY(Status() != QStringLiteral("状态：已停止"));
        release.count_down();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->JobRunning(), 30000);
        // Waited for after the job's end, since the window learns of it through a report that
        // arrives separately.
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("状态：已停止"), 30000);
        ExpectCutShort(memory->Output("/out/out.txt"));
        // Whatever the job reported before the stop is dropped.
        dialog->DeliverReports();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(statuses.last(), QStringLiteral("状态：已停止"));
        QCOMPARE(StartButton()->text(), kStart);
        // A stop asked for by the user ends without a box, neither for success nor for failure.
        QVERIFY(doubles->boxes.shown.isEmpty());

        // The next job starts and ends normally.
        memory->inputs["/in/small.txt"] = "b@x.com\r\na@x.com\r\n";
        // The same window and file system are used again, to show that the stop leaves nothing
        // behind that hinders a later job. Only the new small list may be read.
        FileList()->clear();
        FileList()->InsertAtTop({"/in/small.txt"});
        QTest::mouseClick(Find<QCheckBox>("orderCheck"), Qt::LeftButton);
        Find<QComboBox>("orderCombo")->setCurrentIndex(1);
        doubles->dialogs.saveAnswers.enqueue("/out/next.txt");
        QTest::mouseClick(StartButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->JobRunning(), 30000);
        QTRY_COMPARE(doubles->boxes.Texts(), QStringList{"输出成功"});
        // Sorted ascending, a comes before b, although the input has them the other way round: the
        // new job used the options set after the stop.
        QCOMPARE(memory->Output("/out/next.txt"), std::string("a@x.com\r\nb@x.com\r\n"));
        QCOMPARE(StartButton()->text(), kStart);
    }

    void closingStopsTheJobAndWaitsForIt() {
        std::latch writing{1}, release{1};
        StartHeldJob(writing, release);
        dialog->DeliverReports();
        // Empties the queue before the statuses are copied, so that reports of the running job are
        // already in the copy and the close can be seen to add exactly one.
        QCoreApplication::sendPostedEvents();
        const QStringList before = statuses;
        // The held write goes on only once Esc has stopped the job, while the window closes.
        connect(dialog.get(), &AddressToolDlg::statusTextChanged, this, [&](const QString& text) {
            // The slot runs on the window's thread in the middle of the close. If the close waited
            // for the job before announcing the stop, the write would not be released and the test
            // would hang.
            if (text == QStringLiteral("状态：已停止")) release.count_down();
        });
        // keyClick returns only after the window has handled Esc, so the lines below see the state
        // right after the close.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        // The write was held until after Esc: it has landed, so the close waited for it.
        const std::string out = memory->Output("/out/out.txt");
        QVERIFY(!dialog->isVisible());
        QVERIFY(!dialog->JobRunning());
        ExpectCutShort(out);
        dialog->DeliverReports();
        QCoreApplication::sendPostedEvents();
        // The output has not grown since the close returned: no thread of the job was still
        // writing.
        QCOMPARE(memory->Output("/out/out.txt"), out);
        // The close adds the one status for the stop and nothing else, whatever the job reported
        // in the meantime.
        QCOMPARE(statuses, before + QStringList{"状态：已停止"});
        QVERIFY(doubles->boxes.shown.isEmpty());
        QCOMPARE(StartButton()->text(), kStart);
    }

    void reportsOfAStoppedJobAreDropped_data() {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("boxTexts");
        // The control case: if the user does nothing, the same queued reports do show, so the
        // empty results of the other rows come from dropping them.
        QTest::newRow("nothing") << ""
                                 << "状态：完成!" << QStringList{"输出成功"};
        QTest::newRow("stop") << "stop"
                              << "状态：已停止" << QStringList{};
        // The job has already ended when the window closes, so there is nothing left to stop and
        // the first status stays. Compare closingStopsTheJobAndWaitsForIt, where the job is still
        // running.
        QTest::newRow("close") << "close"
                               << "状态：初始化完成" << QStringList{};
    }
    // A job whose reports are all still queued for the window when the user stops it or
    // closes the window: none of them may show.
    void reportsOfAStoppedJobAreDropped() {
        QFETCH(QString, then);
        QFETCH(QString, status);
        QFETCH(QStringList, boxTexts);
        memory = std::make_shared<MemoryFileSystem>();
        memory->inputs["/in/a.txt"] = "a@x.com\n";
        dialog->SetFileSystem(memory);
        FileList()->InsertAtTop({"/in/a.txt"});
        doubles->dialogs.saveAnswers.enqueue("/out/out.txt");
        QTest::mouseClick(StartButton(), Qt::LeftButton);
        QCOMPARE(StartButton()->text(), QStringLiteral("停止"));
        // The job ends on its own threads; the window has not yet seen any of its reports.
        while (dialog->JobRunning()) std::this_thread::yield();
        // The loop above spins without handling events, so the button still says stop although the
        // job is over, and the click counts as a stop.
        if (then == "stop") QTest::mouseClick(StartButton(), Qt::LeftButton);
        if (then == "close") dialog->reject();
        // Delivers the queued reports after the user's action. In the first row they finish the
        // job on screen; in the other two they must have no effect.
        dialog->DeliverReports();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(Status(), status);
        QCOMPARE(StartButton()->text(), kStart);
        QCOMPARE(doubles->boxes.Texts(), boxTexts);
    }

    // Each progress value is an event for assistive technology, and a flood of them drowns
    // the status changes: a burst comes through as about one value a quarter second, the
    // latest kept for later; the end shows at once, and a new status comes after the value
    // before it.
    void progressIsPacedForAssistiveTechnology() {
        auto* progress = Find<QProgressBar>("progress");
        QStringList shown;  // values and statuses, in the order they reached the window
        // Values and statuses go into one list, because the last check is about their order
        // relative to each other.
        connect(progress, &QProgressBar::valueChanged, this,
                [&](int value) { shown.append(QString::number(value)); });
        connect(dialog.get(), &AddressToolDlg::statusTextChanged, this,
                [&](const QString& text) { shown.append(text); });
        dialog->ShowProgress(true);
        QElapsedTimer burst;
        burst.start();
        // No events are handled inside this loop, so a value held back for later cannot slip out
        // through a timer; what appears during the burst comes from the calls themselves.
        for (int value = 1; value <= 60; ++value) dialog->SetProgressPos(value);
        const qint64 took = burst.elapsed();
        // One value may appear at once and one more for each full quarter second that passed. A
        // burst of 40 ms allows 1, one of 600 ms allows 1 + 2 = 3.
        QVERIFY2(shown.size() <= 1 + took / 250, qPrintable(shown.join(' ')));
        QCOMPARE(shown.first(), QStringLiteral("1"));
        // The latest value is kept and shown later without another call, so the bar does not stay
        // behind at an early value.
        QTRY_COMPARE(shown.last(), QStringLiteral("60"));
        dialog->SetProgressPos(100);
        // Checked without waiting: the end value must not be held back by the pacing, even
        // straight after another value.
        QCOMPARE(shown.last(), QStringLiteral("100"));
        dialog->SetProgressPos(0);
        dialog->SetStatusText("状态：完成!");
        // A value still held back has to be let out before the new status is announced; otherwise
        // a listener would hear the status first and an outdated number after it.
        QCOMPARE(shown.mid(shown.size() - 2), (QStringList{"0", "状态：完成!"}));
    }

    void enterNeverCloses_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("boxTexts");
        QTest::newRow("field") << "suffixEdit" << QStringList{} << QStringList{};
        QTest::newRow("list") << "fileList" << QStringList{} << QStringList{};
        QTest::newRow("check box") << "removeDuplicatesCheck" << QStringList{} << QStringList{};
        // On a button with the focus, Enter presses it. No answer is queued, so the file dialog is
        // recorded and counts as cancelled.
        QTest::newRow("add button")
            << "addButton" << QStringList{"open-files 文本(*.txt)"} << QStringList{};
        // The list is empty, so pressing the start button brings up the message about missing
        // files, which shows that Enter reached the button.
        QTest::newRow("start button")
            << "startButton" << QStringList{} << QStringList{"请添加文件!"};
    }
    void enterNeverCloses() {
        QFETCH(QString, focus);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, boxTexts);
        QWidget* widget = dialog->findChild<QWidget*>(focus);
        QVERIFY(widget != nullptr);
        dialog->activateWindow();
        widget->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), widget);
        QTest::keyClick(widget, Qt::Key_Return);
        // Enter in a dialog would normally press a default button, and one that closes the window
        // would lose the user's entries. For each control the window has to stay open.
        QVERIFY(dialog->isVisible());
        QCOMPARE(doubles->dialogs.asked, asked);
        QCOMPARE(doubles->boxes.Texts(), boxTexts);
    }

    void linksOpenTheirPages() {
        QTest::mouseClick(Find<LinkLabel>("linkHelp"), Qt::LeftButton);
        QTest::mouseClick(Find<LinkLabel>("linkApply"), Qt::LeftButton);
        // The opener only records addresses, so no browser starts; the order is that of the
        // clicks, not of the labels in the window.
        QCOMPARE(doubles->opener.opened,
                 QList<QUrl>({QUrl("http://www.example.com/listworks/trim/help.html"),
                              QUrl("http://www.example.com/application.php")}));
    }

    // A link reached with Tab opens with Enter or Space, as a click would.
    void linksOpenFromTheKeyboard_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("opened");
        QTest::newRow("help, Enter") << "linkHelp" << int(Qt::Key_Return)
                                     << "http://www.example.com/listworks/trim/help.html";
        QTest::newRow("feedback, Space")
            << "linkFeedback" << int(Qt::Key_Space) << "http://www.example.com/listworks/ask.php";
        QTest::newRow("apply, keypad Enter")
            << "linkApply" << int(Qt::Key_Enter) << "http://www.example.com/application.php";
        // An empty address marks the row that opens the About box in place of a page; both checks
        // at the end are chosen by it.
        QTest::newRow("about, Space") << "linkAbout" << int(Qt::Key_Space) << "";
    }
    void linksOpenFromTheKeyboard() {
        QFETCH(QString, link);
        QFETCH(int, key);
        QFETCH(QString, opened);
        dialog->activateWindow();
        // The browse button is the stop just before the first link, so Tab reaches the four links
        // one after another from here.
        Find<QPushButton>("browseExclusionButton")->setFocus();
        while (QApplication::focusWidget()->objectName() != link) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // The delete button follows the last link. Arriving there means the wanted link was
            // passed or cannot be reached, and the check ends a loop that would otherwise go round
            // for ever.
            QVERIFY(QApplication::focusWidget() != Find<QPushButton>("deleteButton"));
        }
        // Closes the About box once it runs; goes with this function.
        QString aboutShown;
        QTimer closer;
        closer.setSingleShot(true);
        connect(&closer, &QTimer::timeout, this, [&] {
            // In the rows for pages no About box is open, so the cast gives null and the timer
            // does nothing.
            if (auto* about = qobject_cast<AboutDlg*>(QApplication::activeModalWidget())) {
                aboutShown = about->windowTitle();
                about->accept();
            }
        });
        // Started before the key press, because the About box runs its own event loop inside
        // keyClick; nothing after that call would run until the box is closed.
        closer.start(0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(doubles->opener.opened,
                 opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
        QCOMPARE(aboutShown,
                 opened.isEmpty() ? QStringLiteral("Zephrin邮件地址整理工具(V1.0)") : QString());
        QVERIFY(dialog->isVisible());
    }

    void aboutOpensFromTheLabelAndTheMenu() {
        QStringList seen;
        // Has to be called before each opening: it arms one shot that fires inside the box's event
        // loop and closes it. If no About box is up by then, a marker goes into the list and the
        // comparison fails.
        auto closeAbout = [&] {
            QTimer::singleShot(0, this, [&] {
                auto* about = qobject_cast<AboutDlg*>(QApplication::activeModalWidget());
                seen.append(about ? about->windowTitle() : QStringLiteral("<none>"));
                if (about) about->accept();
            });
        };
        closeAbout();
        QTest::mouseClick(Find<LinkLabel>("linkAbout"), Qt::LeftButton);
        closeAbout();
        dialog->findChild<QAction*>("aboutAction")->trigger();
        // Exactly two entries with the same title: the label and the menu item open the same box,
        // once each.
        QCOMPARE(seen, QStringList(2, QStringLiteral("Zephrin邮件地址整理工具(V1.0)")));
        QVERIFY(doubles->opener.opened.isEmpty());
    }
};

// Supplies main() with an application object and runs the private slots as tests, with init() and
// cleanup() around each row of a data function.
QTEST_MAIN(AddressToolDlgTest)
#include "address_tool_dlg_test.moc"
