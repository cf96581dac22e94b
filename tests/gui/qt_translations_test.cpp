// Qt's own dialogs and menus speak the window's language whatever the user's locale.
#include "qt_translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <memory>

class QtTranslationsTest : public QObject {
    Q_OBJECT

  private:
    // The texts a person meets in Qt's own dialogs and menus.
    static QStringList SeenTexts() {
        // The order in which texts are added is the order the data rows must list them in: OK,
        // Cancel, Open, the file name label, Save, Copy. The widgets are built anew at each call,
        // so they pick up the translation installed just before.
        QStringList seen;
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"),
                        QStringLiteral("输出成功"), QMessageBox::Ok | QMessageBox::Cancel);
        seen << box.button(QMessageBox::Ok)->text() << box.button(QMessageBox::Cancel)->text();

        QFileDialog open;
        // Only Qt's own dialog has the child widgets that are looked up by object name below; a
        // native one would not provide them.
        open.setOption(QFileDialog::DontUseNativeDialog);
        open.setAcceptMode(QFileDialog::AcceptOpen);
        auto* buttons = open.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        seen << buttons->button(QDialogButtonBox::Open)->text()
             << open.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
        QFileDialog save;
        save.setOption(QFileDialog::DontUseNativeDialog);
        save.setAcceptMode(QFileDialog::AcceptSave);
        seen << save.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                    ->button(QDialogButtonBox::Save)
                    ->text();

        QLineEdit field;
        field.setText(QStringLiteral("a@x.com"));
        field.selectAll();
        // The caller owns the menu that Qt creates here, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        for (QAction* action : menu->actions()) {
            // The copy item: its text, without the shortcut shown beside it.
            if (action->text().endsWith(
                    QLatin1Char('\t') +
                    QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText)))
                seen << action->text().section(QLatin1Char('\t'), 0, 0);
        }
        return seen;
    }

  private slots:
    // Runs after each row and puts Chinese back, so the German row leaves nothing behind for
    // whatever runs next.
    void cleanup() {
        sortwell::ui::InstallQtTranslations(QLocale(QLocale::Chinese, QLocale::China));
    }

    void dialogsSpeakTheWindowsLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts");
        const QStringList chinese{"确定",           "取消",     "打开(&O)",
                                  "文件名称(&N)：", "保存(&S)", "复制(&C)"};
        QTest::newRow("no locale") << "C"
                                   << "zh_CN" << chinese;
        QTest::newRow("English") << "en_US"
                                 << "zh_CN" << chinese;
        QTest::newRow("Chinese") << "zh_CN"
                                 << "zh_CN" << chinese;
        // Swahili, like English and the "C" locale above, is expected to end in Chinese, both in
        // the language returned and in the texts.
        QTest::newRow("no translation for Qt") << "sw_KE"
                                               << "zh_CN" << chinese;
        // The one row with another result: it shows that the user's locale is really consulted and
        // that Chinese is not simply installed every time.
        QTest::newRow("German") << "de_DE"
                                << "de_DE" << QStringList{"OK",          "Abbrechen",  "&Öffnen",
                                                          "Datei&name:", "S&peichern", "&Kopieren"};
    }
    void dialogsSpeakTheWindowsLanguage() {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        // This call also installs the translation, so it has to come before SeenTexts(). The
        // language it returns is compared first, which tells a wrong choice apart from wrong
        // texts.
        QCOMPARE(sortwell::ui::InstallQtTranslations(QLocale(locale)), language);
        QCOMPARE(SeenTexts(), texts);
    }
};

QTEST_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
