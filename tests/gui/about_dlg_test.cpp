/*
 * Builds a fresh about dialog in each test and checks its window properties, its texts and its
 * reactions to mouse clicks. Child widgets are looked up by object name and type, so renaming one
 * in the dialog makes the lookup return null. Desktop doubles are installed before each test and
 * removed after it; because every dialog is local to its test, it is destroyed while they still
 * exist. Clicking the link is therefore recorded by the double's opener and can be compared.
 */
#include "about_dlg.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "desktop_services.h"
#include "dialog_units.h"
#include "gui_doubles.h"
#include "link_label.h"
#include "web_host.h"

using sortwell::testing::DesktopDoubles;

class AboutDlgTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { doubles = std::make_unique<DesktopDoubles>(); }
    // Qt Test runs this after each data row too, even when a check failed and returned early, so a
    // host set by one row can't leak into the next.
    void cleanup() {
        qunsetenv("SORTWELL_WEB_HOST");
        doubles.reset();
    }

    void fixedSizeWithoutExtraButtons() {
        AboutDlg dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Zephrin邮件地址整理工具(V1.0)"));
        const QSize size = sortwell::ui::DialogUnits(sortwell::ui::DialogFont()).Size(254, 84);
        // Equal minimum and maximum sizes are what make the dialog impossible to resize.
        QCOMPARE(dialog.minimumSize(), size);
        QCOMPARE(dialog.maximumSize(), size);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    }

    // A screen reader reads the dialog's description as it opens: the text of the box.
    void describesItselfToAssistiveTechnology() {
        AboutDlg dialog;
        auto* description = dialog.findChild<QLabel*>(QStringLiteral("descriptionLabel"));
        QVERIFY(description);
        QCOMPARE(QAccessible::queryAccessibleInterface(&dialog)->text(QAccessible::Description),
                 description->text());
    }

    // A pixmap only shows up when the icon resources are linked into the program.
    void showsApplicationIcon() {
        AboutDlg dialog;
        auto* icon = dialog.findChild<QLabel*>(QStringLiteral("iconLabel"));
        QVERIFY(icon);
        QVERIFY(!icon->pixmap().isNull());
    }

    void homePageFollowsWebHost_data() {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("host");
        // The empty value leaves the variable unset, so this row expects whatever host the program
        // itself reports.
        QTest::newRow("built-in") << QByteArray() << sortwell::ui::WebHost();
        QTest::newRow("environment") << QByteArray("mail.example.net") << "mail.example.net";
    }
    void homePageFollowsWebHost() {
        QFETCH(QByteArray, environment);
        QFETCH(QString, host);
        // Set before the dialog is constructed, so a host read during construction already sees
        // it.
        if (!environment.isEmpty()) qputenv("SORTWELL_WEB_HOST", environment);
        AboutDlg dialog;
        auto* link = dialog.findChild<LinkLabel*>(QStringLiteral("homePageLink"));
        QVERIFY(link);
        QCOMPARE(link->URL(), host + QStringLiteral("/listworks/"));
        QCOMPARE(link->text(), link->URL());
    }

    void homePageLinkOpensAndNextDialogStartsUnvisited() {
        {
            AboutDlg dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            auto* link = dialog.findChild<LinkLabel*>(QStringLiteral("homePageLink"));
            QTest::mouseClick(link, Qt::LeftButton);
            QCOMPARE(doubles->opener.opened,
                     QList<QUrl>{QUrl(QStringLiteral("http://") + sortwell::ui::WebHost() +
                                      QStringLiteral("/listworks/"))});
            QVERIFY(link->Visited());
        }
        // The first dialog is gone by now, so a visited state kept outside the widget would show
        // up here.
        AboutDlg again;
        QVERIFY(!again.findChild<LinkLabel*>(QStringLiteral("homePageLink"))->Visited());
    }

    void okCloses() {
        AboutDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("确定"));
        QVERIFY(ok->isDefault());
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 5000);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

  private:
    std::unique_ptr<DesktopDoubles> doubles;
};

QTEST_MAIN(AboutDlgTest)
#include "about_dlg_test.moc"
