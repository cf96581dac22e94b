// What the main window tells assistive technology, as the platform's bridge receives it: on a
// real display with an accessibility bus (the offscreen platform has no bridge, and a bridge
// without a bus sends nothing).
#include <QAccessible>
#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "accessibility_events.h"
#include "address_tool_dlg.h"
#include "gui_doubles.h"
#include "input_file_list.h"
#include "status_line.h"

using sortwell::testing::AccessibilityEvents;
using sortwell::testing::DesktopDoubles;

class AccessibilityTest : public QObject {
    Q_OBJECT

  private:
    template <typename T>
    T* Find(const char* name) {
        T* widget = dialog->findChild<T*>(QLatin1String(name));
        if (widget == nullptr) qFatal("no widget named %s", name);
        return widget;
    }
    static QAccessibleInterface* Of(QObject* object) {
        return QAccessible::queryAccessibleInterface(object);
    }
    void RunJob(const QString& output) {
        doubles->dialogs.saveAnswers.enqueue(output);
        QTest::mouseClick(Find<QPushButton>("startButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(doubles->boxes.shown.size(), 1, 60000);
        doubles->boxes.shown.clear();
    }

    std::unique_ptr<DesktopDoubles> doubles;
    std::unique_ptr<AddressToolDlg> dialog;
    std::unique_ptr<AccessibilityEvents> recorded;
    QTemporaryDir dir;

  private slots:
    void init() {
        doubles = std::make_unique<DesktopDoubles>();
        dialog = std::make_unique<AddressToolDlg>();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        // The bridge is switched on once it has found the accessibility bus.
        QTRY_VERIFY(QAccessible::isActive());
        recorded = std::make_unique<AccessibilityEvents>();
    }
    void cleanup() {
        recorded.reset();
        dialog.reset();
        doubles.reset();
    }

    // Tab onto each field: the focus change comes first, then the caret and the selection, so
    // that a screen reader announces the field before it follows the caret.
    void fieldsAnnounceTheirFocusBeforeTheCaret() {
        Find<QLineEdit>("maxLinesEdit")->setText("12");
        Find<QLineEdit>("suffixEdit")->setText("example.org");
        Find<QCheckBox>("deleteSuffixCheck")->setFocus();
        QTRY_VERIFY(Find<QCheckBox>("deleteSuffixCheck")->hasFocus());
        recorded->Clear();
        const char* fields[] = {"maxLinesEdit", "intervalEdit", "testAddressEdit",
                                "exclusionFileEdit", "suffixEdit"};
        for (const char* name : fields) {
            auto* field = Find<QLineEdit>(name);
            while (!field->hasFocus()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // The field's own handling of the focus follows once the event loop turns.
            QTRY_VERIFY2(recorded->For(field).size() > 1, name);
            const QStringList events = recorded->For(field);
            QCOMPARE(events.first(), QStringLiteral("Focus"));
            QCOMPARE(events.count(QStringLiteral("Focus")), 1);
            QVERIFY2(events.contains(QStringLiteral("TextSelectionChanged")) ||
                         events.contains(QStringLiteral("TextCaretMoved")),
                     name);
        }
        // Tab still selects a field's text, ready to be typed over.
        QCOMPARE(Find<QLineEdit>("suffixEdit")->selectedText(), QStringLiteral("example.org"));
        QTest::keyClicks(QApplication::focusWidget(), "x.cn");
        QCOMPARE(Find<QLineEdit>("suffixEdit")->text(), QStringLiteral("x.cn"));
    }

    // A radio button is read with the title of its group, which labels it.
    void radioButtonsAreLabelledByTheirGroup_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("group");
        const QString rules = QStringLiteral("整理规则(可多选后输出)");
        const QString layouts = QStringLiteral("输出格式");
        QTest::newRow("merge") << "mergeRadio" << rules;
        QTest::newRow("split") << "splitRadio" << rules;
        QTest::newRow("address") << "layoutAddressRadio" << layouts;
        QTest::newRow("address, name, contact") << "layoutAddressNameContactRadio" << layouts;
        QTest::newRow("address, contact") << "layoutAddressContactRadio" << layouts;
    }
    void radioButtonsAreLabelledByTheirGroup() {
        QFETCH(QString, radio);
        QFETCH(QString, group);
        QAccessibleInterface* button = Of(dialog->findChild<QRadioButton*>(radio));
        QCOMPARE(button->role(), QAccessible::RadioButton);
        QStringList labels;
        for (const auto& [label, relation] : button->relations(QAccessible::Label))
            labels.append(label->text(QAccessible::Name));
        QCOMPARE(labels, QStringList{group});
        QCOMPARE(button->parent()->role(), QAccessible::Grouping);
    }

    // Moving with the arrow keys reports the focus and the new checked state.
    void arrowKeysReportTheChosenButton() {
        auto* merge = Find<QRadioButton>("mergeRadio");
        auto* split = Find<QRadioButton>("splitRadio");
        merge->setFocus();
        QTRY_VERIFY(merge->hasFocus());
        recorded->Clear();
        QTest::keyClick(merge, Qt::Key_Down);
        QVERIFY(recorded->For(split).contains(QStringLiteral("Focus")));
        QVERIFY(recorded->For(split).contains(QStringLiteral("StateChanged")));
        QVERIFY(Of(split)->state().checked);
        QVERIFY(!Of(merge)->state().checked);
    }

    void checkBoxesReportTheirState() {
        auto* box = Find<QCheckBox>("removeDuplicatesCheck");
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QCOMPARE(Of(box)->role(), QAccessible::CheckBox);
        QVERIFY(!Of(box)->state().checked);
        recorded->Clear();
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(Of(box)->state().checked);
        QCOMPARE(recorded->For(box), QStringList{"StateChanged"});
    }

    // Each time the context menu opens, its items are described to assistive technology, a
    // ticked one with its tick: the description of an item, made once for its action, must not
    // outlive the menu it was made in.
    void contextMenuItemsReportTheirTickEachTime() {
        auto* ignoreCase = dialog->findChild<QAction*>(QStringLiteral("ignoreCaseAction"));
        QVERIFY(ignoreCase != nullptr);
        for (const bool ticked : {false, true, true}) {
            ignoreCase->setChecked(ticked);
            QStringList seen;
            QTimer::singleShot(0, this, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (menu == nullptr) return;
                QAccessibleInterface* items = Of(menu);
                for (int i = 0; i < items->childCount(); ++i) {
                    QAccessibleInterface* item = items->child(i);
                    if (item == nullptr || !item->isValid()) continue;
                    if (item->text(QAccessible::Name) != QStringLiteral("忽略邮址大小写(I)"))
                        continue;
                    seen.append(item->state().checked ? "ticked" : "not ticked");
                }
                menu->close();
            });
            QTest::keyClick(Find<QPushButton>("addButton"), Qt::Key_F10, Qt::ShiftModifier);
            QTRY_COMPARE(seen, QStringList{ticked ? "ticked" : "not ticked"});
        }
    }

    // The order combo box is labelled "排序方式"; its name is its entry, and a new entry chosen
    // with the arrow keys while it is closed is announced.
    void theOrderComboIsLabelledAndAnnouncesItsEntry() {
        auto* combo = Find<QComboBox>("orderCombo");
        const auto labels = Of(combo)->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].first->text(QAccessible::Name), QStringLiteral("排序方式"));
        QCOMPARE(Of(combo)->text(QAccessible::Name), QStringLiteral("随机"));
        QCOMPARE(Of(combo)->text(QAccessible::Description), QStringLiteral("随机"));
        combo->setFocus();
        QTRY_VERIFY(combo->hasFocus());
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentText(), QStringLiteral("顺序"));
        QCOMPARE(recorded->ShownNames("Announcement"), QStringList{"顺序"});
        QCOMPARE(Of(combo)->text(QAccessible::Description), QStringLiteral("顺序"));
        QTest::keyClick(combo, Qt::Key_Up);
        QCOMPARE(recorded->ShownNames("Announcement"), (QStringList{"顺序", "随机"}));
    }

    // The progress bar has a name, reports its values while a job moves it, and starts each
    // job from 0 rather than from the last job's 100.
    void progressIsNamedAndReportsItsValues() {
        auto* progress = Find<QProgressBar>("progress");
        QCOMPARE(Of(progress)->role(), QAccessible::ProgressBar);
        QCOMPARE(Of(progress)->text(QAccessible::Name), QStringLiteral("进度"));

        QFile input(dir.filePath("in.txt"));
        QVERIFY(input.open(QIODevice::WriteOnly));
        for (int i = 0; i < 3000; ++i) input.write(QByteArray::number(i) + "@x.com\r\n");
        input.close();
        dialog->findChild<InputFileList*>("fileList")->InsertAtTop({input.fileName()});

        RunJob(dir.filePath("out1.txt"));
        const QList<int> values = recorded->Values(progress);
        QVERIFY(!values.isEmpty());
        QCOMPARE(values.last(), 100);
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QCOMPARE(progress->value(), 100);

        recorded->Clear();
        doubles->dialogs.saveAnswers.enqueue(dir.filePath("out2.txt"));
        QTest::mouseClick(Find<QPushButton>("startButton"), Qt::LeftButton);
        // Before anything of the new job has been shown.
        QCOMPARE(Of(progress)->valueInterface()->currentValue().toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(doubles->boxes.shown.size(), 1, 60000);
        QCOMPARE(recorded->Values(progress).last(), 100);
    }

    // The status line is the window's status bar, and each new status is announced once, by a
    // notification that shows with its text.
    void statusChangesAreAnnouncedOnce() {
        auto* line = Find<StatusLine>("statusLabel");
        QCOMPARE(Of(line)->role(), QAccessible::StatusBar);

        QFile input(dir.filePath("few.txt"));
        QVERIFY(input.open(QIODevice::WriteOnly));
        input.write("a@x.com\r\nb@x.com\r\n");
        input.close();
        dialog->findChild<InputFileList*>("fileList")->InsertAtTop({input.fileName()});
        Find<QCheckBox>("orderCheck")->setChecked(true);
        recorded->Clear();
        RunJob(dir.filePath("out.txt"));
        QCOMPARE(recorded->ShownNames("Announcement"),
                 (QStringList{"状态：正在解析文件: few.txt", "状态：正在升序排序...",
                              "状态：正在输出...", "状态：完成!"}));
        QCOMPARE(Of(line)->text(QAccessible::Name), QStringLiteral("状态：完成!"));
        // The last one stays, for a reader that asks again; the others are gone.
        const auto announcements = line->findChildren<Announcement*>();
        QCOMPARE(announcements.size(), 1);
        QCOMPARE(Of(announcements[0])->role(), QAccessible::Notification);
        QCOMPARE(Of(announcements[0])->text(QAccessible::Name), QStringLiteral("状态：完成!"));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
