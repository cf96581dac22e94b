// The About box: the program's name, what it is for and a link to its web site.
#pragma once

#include <QDialog>

class CLinkLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

  private:
    CLinkLabel* m_homePageLink = nullptr;
};
