/*
 * Builds a small fixed-size dialog by hand, with no layout: each child gets a rectangle in dialog
 * units, worked out from the dialog's font. The constructor does all the work, and Qt's parent
 * ownership deletes the children with the dialog.
 */
#include "about_dlg.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "app_icon.h"
#include "dialog_units.h"
#include "link_label.h"
#include "sortwell_version.h"
#include "web_host.h"

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    using sortwell::ui::DialogUnits;
    // Set before the children are made, so they take it up.
    setFont(sortwell::ui::DialogFont());
    // Needs the font set above: made earlier, the units would measure the font being replaced.
    const DialogUnits units(font());

    setWindowTitle(QStringLiteral("Zephrin邮件地址整理工具(V" SORTWELL_VERSION_SHORT ")"));
    setFixedSize(units.Size(254, 84));
    QPalette colors = palette();
    colors.setColor(QPalette::Window, QColor(0xF0F0F0));
    setPalette(colors);
    setAutoFillBackground(true);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("iconLabel"));
    icon->setGeometry(units.Rect(11, 17, 20, 20));
    icon->setAlignment(Qt::AlignCenter);
    // Reads the label's size, so the geometry has to be set first.
    icon->setPixmap(sortwell::ui::ApplicationPixmap(icon->size()));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setGeometry(units.Rect(185, 60, 50, 16));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* description = new QLabel(
        QStringLiteral("该软件是一款免费的邮件地址整理工具。用于电子邮件地址列表的去重，排序及多种"
                       "输出方式。是电子邮件营销实施人员不可或缺的一款免费邮件营销工具。"),
        this);
    description->setObjectName(QStringLiteral("descriptionLabel"));
    // A screen reader reads a dialog's description as it opens, where it would pass over a
    // label of Chinese text (it asks for several words, counted between spaces).
    setAccessibleDescription(description->text());
    // Spans 14 to 14 + 36 = 50 and so reaches over the row at 42. The caption and link are created
    // later, which stacks them above this label and leaves the link within reach of the mouse.
    description->setGeometry(units.Rect(45, 14, 193, 36));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* siteCaption = new QLabel(QStringLiteral("软件官方网站："), this);
    siteCaption->setGeometry(units.Rect(45, 42, 49, 8));

    const QString homePage = sortwell::ui::WebHost() + QStringLiteral("/listworks/");
    homePageLink_ = new LinkLabel(homePage, this);
    homePageLink_->setObjectName(QStringLiteral("homePageLink"));
    homePageLink_->setGeometry(units.Rect(92, 42, 101, 8));
    homePageLink_->FitToText();

    // Qt remembers this until the window is activated; Space then presses the button, as Enter
    // does.
    ok->setFocus();
}
