// The About box: the program's name, what it is for and a link to its web site.
#pragma once

#include <QDialog>

class LinkLabel;

class AboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit AboutDlg(QWidget* parent = nullptr);

  private:
    LinkLabel* homePageLink_ = nullptr;
};
