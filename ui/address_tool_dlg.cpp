#include "address_tool_dlg.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <string_view>
#include <utility>

#include "about_dlg.h"
#include "app_icon.h"
#include "banner_view.h"
#include "desktop_services.h"
#include "dialog_units.h"
#include "field_edit.h"
#include "input_file_list.h"
#include "gzip_input.h"
#include "job_settings.h"
#include "record_format.h"
#include "link_label.h"
#include "messages.h"
#include "program_dir.h"
#include "radio_group_keys.h"
#include "sortwell_version.h"
#include "status_line.h"
#include "web_host.h"

namespace {

using namespace sortwell;
using sortwell::ui::DialogUnits;

constexpr QRgb kBackground = 0xF0F0F0;

QString FromEngine(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string ToEngine(const QString& text) { return text.toUtf8().toStdString(); }
std::string PathToEngine(const QString& path) { return QFile::encodeName(path).toStdString(); }

template <typename Widget>
Widget* Place(Widget* widget, const DialogUnits& units, const char* name, int x, int y, int width,
              int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(units.Rect(x, y, width, height));
    return widget;
}

}  // namespace

CAddressToolDlg::CAddressToolDlg(QWidget* parent)
    : QDialog(parent),
      m_fileSystem(WithGzipInputs(PosixFileSystem())),
      m_controller(std::make_unique<JobController>()) {
    m_hIcon = ui::ApplicationIcon();
    CreateBanner();
    CreateControls();
    InitDialog();
}

CAddressToolDlg::~CAddressToolDlg() {
    // The banner reports to m_bannerSink, which goes before the window's child widgets do.
    delete m_banner;
    m_banner = nullptr;
    // The job's threads report to this window: they must be gone before it is.
    m_reportGeneration.fetch_add(1, std::memory_order_acq_rel);
    m_controller.reset();
    m_exclusionLoader->Cancel();
}

void CAddressToolDlg::CreateBanner() {
    m_banner = new BannerView();
    m_banner->Create(this, 1);
    m_banner->SetSink(&m_bannerSink);
    m_banner->SetShowBorder(false);
}

void CAddressToolDlg::CreateControls() {
    setObjectName(QStringLiteral("addressToolDialog"));
    setWindowTitle(QStringLiteral("Zephrin邮件地址整理工具（V" SORTWELL_VERSION_SHORT "）"));
    // A fixed-size main window: caption, window menu, minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(ui::DialogFont());
    // The background is painted in this grey whatever the desktop's colours.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(kBackground));
    setPalette(palette);
    setAutoFillBackground(true);

    const DialogUnits u(font());
    setFixedSize(u.Size(359, 279));

    // Created in tab order; group boxes first so that they lie beneath their controls.
    Place(new QGroupBox(QStringLiteral("导入邮件列表文件(.txt格式)"), this), u, "inputGroup", 8, 15,
          344, 84);
    m_addButton =
        Place(new QPushButton(QStringLiteral("添加"), this), u, "addButton", 301, 30, 41, 14);
    auto* rulesGroup = Place(new QGroupBox(QStringLiteral("整理规则(可多选后输出)"), this), u,
                             "rulesGroup", 8, 104, 344, 121);
    m_mergeRadio =
        Place(new QRadioButton(QStringLiteral("合并输出（只把多个文件合并成一个文件输出）"), this),
              u, "mergeRadio", 20, 121, 160, 10);
    m_splitRadio = Place(new QRadioButton(QStringLiteral("分割输出  一个文件最多"), this), u,
                         "splitRadio", 20, 135, 83, 10);
    m_removeDuplicatesCheck = Place(new QCheckBox(QStringLiteral("删除重复"), this), u,
                                    "removeDuplicatesCheck", 20, 149, 43, 10);
    m_orderCheck =
        Place(new QCheckBox(QStringLiteral("排序方式"), this), u, "orderCheck", 20, 163, 37, 10);
    m_testAddressCheck = Place(new QCheckBox(QStringLiteral("增加测试邮址 间隔"), this), u,
                               "testAddressCheck", 20, 177, 68, 10);
    m_excludeCheck = Place(new QCheckBox(QStringLiteral("排除输出  排除文件 "), this), u,
                           "excludeCheck", 20, 191, 69, 10);
    m_deleteSuffixCheck = Place(new QCheckBox(QStringLiteral("删除相关后缀邮址"), this), u,
                                "deleteSuffixCheck", 20, 205, 64, 10);
    m_maxLinesEdit = Place(new CFieldEdit(this), u, "maxLinesEdit", 106, 134, 39, 12);
    Place(new QLabel(QStringLiteral("行"), this), u, "linesLabel", 151, 136, 8, 8);
    m_orderCombo = Place(new QComboBox(this), u, "orderCombo", 60, 161, 48, 12);
    m_intervalEdit = Place(new CFieldEdit(this), u, "intervalEdit", 90, 176, 27, 12);
    Place(new QLabel(QStringLiteral("行,邮址"), this), u, "intervalLabel", 119, 177, 24, 8);
    m_testAddressEdit = Place(new CFieldEdit(this), u, "testAddressEdit", 145, 176, 62, 12);
    m_exclusionFileEdit = Place(new CFieldEdit(this), u, "exclusionFileEdit", 92, 191, 89, 12);
    m_exclusionFileEdit->setReadOnly(true);
    m_suffixEdit = Place(new CFieldEdit(this), u, "suffixEdit", 88, 205, 110, 12);
    m_fileList = Place(new CInputFileList(this), u, "fileList", 19, 30, 276, 62);
    auto* separator = Place(new QFrame(this), u, "separatorLine", 218, 118, 1, 97);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    m_layoutAddressRadio = Place(new QRadioButton(QStringLiteral("邮件地址"), this), u,
                                 "layoutAddressRadio", 245, 147, 43, 10);
    m_layoutAddressNameContactRadio =
        Place(new QRadioButton(QStringLiteral("邮件地址,名称,联系人"), this), u,
              "layoutAddressNameContactRadio", 245, 162, 82, 10);
    m_layoutAddressContactRadio = Place(new QRadioButton(QStringLiteral("邮件地址,联系人"), this),
                                        u, "layoutAddressContactRadio", 245, 177, 66, 10);
    m_startButton = Place(new QPushButton(FromEngine(text::kCaptionStart), this), u, "startButton",
                          253, 229, 99, 35);
    m_browseExclusionButton = Place(new QPushButton(QStringLiteral("..."), this), u,
                                    "browseExclusionButton", 185, 191, 16, 11);
    m_statusLabel = Place(new CStatusLine(QStringLiteral("状态：正在输出..."), this), u,
                          "statusLabel", 8, 266, 344, 8);
    auto* layoutGroup =
        Place(new QGroupBox(QStringLiteral("输出格式"), this), u, "layoutGroup", 229, 119, 107, 92);
    layoutGroup->lower();
    m_linkApply = Place(new CLinkLabel(QStringLiteral("申请邮件营销服务"), this), u, "linkApply",
                        13, 1, 56, 8);
    m_linkHelp =
        Place(new CLinkLabel(QStringLiteral("在线帮助"), this), u, "linkHelp", 256, 1, 28, 8);
    m_linkFeedback =
        Place(new CLinkLabel(QStringLiteral("问题反馈"), this), u, "linkFeedback", 297, 1, 28, 8);
    m_linkAbout =
        Place(new CLinkLabel(QStringLiteral("关于"), this), u, "linkAbout", 337, 1, 15, 8);
    m_progress = Place(new QProgressBar(this), u, "progress", 65, 267, 287, 8);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("进度"));
    m_deleteButton =
        Place(new QPushButton(QStringLiteral("删除"), this), u, "deleteButton", 301, 51, 41, 14);

    // Each radio button lies inside the frame of its group, and is its child: assistive
    // technology reads the group's title with the button.
    const auto adopt = [](QWidget* group, QWidget* button) {
        const QRect at = button->geometry().translated(-group->pos());
        button->setParent(group);
        button->setGeometry(at);
    };
    for (QRadioButton* radio : {m_mergeRadio, m_splitRadio}) adopt(rulesGroup, radio);
    for (QRadioButton* radio :
         {m_layoutAddressRadio, m_layoutAddressNameContactRadio, m_layoutAddressContactRadio})
        adopt(layoutGroup, radio);
    // The template's tab order, whatever the widgets' parents.
    const QList<QWidget*> tabOrder{m_addButton,
                                   m_mergeRadio,
                                   m_splitRadio,
                                   m_removeDuplicatesCheck,
                                   m_orderCheck,
                                   m_testAddressCheck,
                                   m_excludeCheck,
                                   m_deleteSuffixCheck,
                                   m_maxLinesEdit,
                                   m_orderCombo,
                                   m_intervalEdit,
                                   m_testAddressEdit,
                                   m_exclusionFileEdit,
                                   m_suffixEdit,
                                   m_fileList,
                                   m_layoutAddressRadio,
                                   m_layoutAddressNameContactRadio,
                                   m_layoutAddressContactRadio,
                                   m_startButton,
                                   m_browseExclusionButton,
                                   m_linkApply,
                                   m_linkHelp,
                                   m_linkFeedback,
                                   m_linkAbout,
                                   m_deleteButton};
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // A combo box is as tall as its font needs; keep it centred on its line.
    const int comboHeight = std::max(m_orderCombo->sizeHint().height(), u.Y(12));
    m_orderCombo->setGeometry(u.X(60), u.Y(161) + (u.Y(12) - comboHeight) / 2, u.X(48),
                              comboHeight);
    // Check boxes and radio buttons draw their mark wider than the classic one: let a text
    // that would be clipped take the room it needs (the layout leaves a gap after each).
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        if (qobject_cast<QPushButton*>(button) != nullptr) continue;
        const int needed = button->sizeHint().width();
        if (needed > button->width()) button->resize(needed, button->height());
    }
    // The link labels fit themselves to their text once their font is known.
    for (CLinkLabel* link : {m_linkApply, m_linkHelp, m_linkFeedback, m_linkAbout}) {
        link->FitToText();
    }

    auto* outputGroup = new QButtonGroup(this);
    outputGroup->setObjectName(QStringLiteral("outputModeGroup"));
    outputGroup->addButton(m_mergeRadio);
    outputGroup->addButton(m_splitRadio);
    auto* layoutButtons = new QButtonGroup(this);
    layoutButtons->setObjectName(QStringLiteral("layoutButtonGroup"));
    layoutButtons->addButton(m_layoutAddressRadio);
    layoutButtons->addButton(m_layoutAddressNameContactRadio);
    layoutButtons->addButton(m_layoutAddressContactRadio);

    SetUpKeyboard();

    // Enter must never press a button the user did not choose.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    m_aboutAction = new QAction(QStringLiteral("关于 Sortwell(&A)..."), this);
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
    auto* encodings = new QActionGroup(this);
    auto encoding = [&](const char* name, const QString& text) {
        QAction* action = encodings->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        return action;
    };
    m_encodingAutoAction = encoding("encodingAutoAction", QStringLiteral("自动检测编码"));
    m_encodingGbkAction = encoding("encodingGbkAction", QStringLiteral("GBK 编码"));
    m_encodingUtf8Action = encoding("encodingUtf8Action", QStringLiteral("UTF-8 编码"));
    m_encodingAutoAction->setChecked(true);
    // Off by default: every byte of an address counts, as the layout's options say.
    m_ignoreCaseAction = new QAction(QStringLiteral("忽略邮址大小写(&I)"), this);
    m_ignoreCaseAction->setObjectName(QStringLiteral("ignoreCaseAction"));
    m_ignoreCaseAction->setCheckable(true);
    // Off by default: quoted CSV fields and a header line in each input (--csv --header).
    auto* csvAction = new QAction(QStringLiteral("CSV 文件（引号与标题行）"), this);
    csvAction->setObjectName(QStringLiteral("csvAction"));
    csvAction->setCheckable(true);

    connect(m_addButton, &QPushButton::clicked, this, &CAddressToolDlg::OnAddFiles);
    connect(m_deleteButton, &QPushButton::clicked, this, &CAddressToolDlg::OnDeleteFile);
    connect(m_browseExclusionButton, &QPushButton::clicked, this,
            &CAddressToolDlg::OnBrowseExclusionFile);
    // The chosen exclusion file, once loaded, replaces the list; one that cannot be read says
    // which and why.
    m_exclusionLoader = new CExclusionLoader(this);
    m_reportTimer = new QTimer(this);
    m_reportTimer->setInterval(10);
    connect(m_reportTimer, &QTimer::timeout, this, &CAddressToolDlg::DeliverReports);
    connect(m_exclusionLoader, &CExclusionLoader::loaded, this,
            [this](const QString& path, std::shared_ptr<const ExclusionList> list) {
                m_exclusionList = std::move(list);
                m_exclusionFileEdit->setText(path);
            });
    connect(m_exclusionLoader, &CExclusionLoader::failed, this,
            [this](const QString& path, int error) {
                Warn(FromEngine(text::kOpenExclusionFailed) + QLatin1Char('\n') + path +
                     QStringLiteral(": ") + FromEngine(ErrorText(error)));
            });
    connect(m_startButton, &QPushButton::clicked, this, &CAddressToolDlg::OnExecuteOutput);
    connect(m_aboutAction, &QAction::triggered, this, &CAddressToolDlg::OnShowAbout);
    for (CLinkLabel* link : {m_linkApply, m_linkHelp, m_linkFeedback, m_linkAbout}) {
        connect(link, &CLinkLabel::notify, this, &CAddressToolDlg::OnLinkNotify);
    }

    // The fields a running job reads at the moment of use.
    for (QLineEdit* edit : {m_suffixEdit, m_intervalEdit, m_testAddressEdit, m_maxLinesEdit}) {
        connect(edit, &QLineEdit::textChanged, this, &CAddressToolDlg::PushLiveFields);
    }
}

void CAddressToolDlg::SetUpKeyboard() {
    // Tab goes through the controls in the order they were created (the template's), entering
    // each radio group once at its checked button; the arrow keys stay within a radio group.
    auto* keys = new CRadioGroupKeys(this);
    keys->AddGroup({m_mergeRadio, m_splitRadio});
    keys->AddGroup(
        {m_layoutAddressRadio, m_layoutAddressNameContactRadio, m_layoutAddressContactRadio});
    for (QWidget* still : std::initializer_list<QWidget*>{
             m_addButton, m_removeDuplicatesCheck, m_orderCheck, m_testAddressCheck, m_excludeCheck,
             m_deleteSuffixCheck, m_startButton, m_browseExclusionButton, m_linkApply, m_linkHelp,
             m_linkFeedback, m_linkAbout, m_deleteButton}) {
        keys->AddStill(still);
    }

    // Fields, the list and the browse button are named after what introduces them on screen.
    const auto introducedBy = [](QWidget* widget, const QString& text) {
        widget->setAccessibleName(text.simplified());
    };
    introducedBy(m_fileList, QStringLiteral("导入邮件列表文件(.txt格式)"));
    introducedBy(m_maxLinesEdit, m_splitRadio->text());
    // On Linux a combo box's accessible name is its current entry: what it is for goes into its
    // description.
    m_orderCombo->setAccessibleDescription(m_orderCheck->text());
    introducedBy(m_intervalEdit, m_testAddressCheck->text());
    introducedBy(m_testAddressEdit, QStringLiteral("行,邮址"));
    introducedBy(m_exclusionFileEdit, m_excludeCheck->text());
    introducedBy(m_suffixEdit, m_deleteSuffixCheck->text());
    m_browseExclusionButton->setAccessibleName(QStringLiteral("选择排除文件"));
}

void CAddressToolDlg::InitDialog() {
    setWindowIcon(m_hIcon);
    m_mergeRadio->setChecked(true);
    m_layoutAddressRadio->setChecked(true);
    // A plain drop-down: only these two orders can be chosen.
    m_orderCombo->setEditable(false);
    m_orderCombo->insertItem(0, QStringLiteral("随机"));
    m_orderCombo->insertItem(1, QStringLiteral("顺序"));
    m_orderCombo->setCurrentIndex(0);

    m_linkApply->SetLinkColors(QColor(255, 0, 0), QColor(0, 0, 255), QColor());
    const QString host = ui::WebHost();
    m_linkApply->SetURL(host + QStringLiteral("/application.php"));
    m_linkHelp->SetURL(host + QStringLiteral("/listworks/trim/help.html"));
    m_linkFeedback->SetURL(host + QStringLiteral("/listworks/ask.php"));
    m_linkAbout->SetNotifyMessage(UM_SHOW_ABOUT);

    SetStatus(FromEngine(text::kStatusReady));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->hide();

    m_banner->SetContextMenu(false);
    m_banner->Navigate(ui::BannerPageUrl());
}

void CAddressToolDlg::SetStatus(const QString& message) {
    const QString text = FromEngine(text::kStatusPrefix) + message;
    m_statusLabel->SetLine(text);
    emit statusTextChanged(text);
}

bool CAddressToolDlg::JobRunning() const { return m_controller && m_controller->Running(); }

void CAddressToolDlg::SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) {
    m_fileSystem = std::move(fileSystem);
}

template <typename Change>
void CAddressToolDlg::OnUiThread(Change change) {
    if (QThread::currentThread() == thread()) {
        change();
        return;
    }
    const uint64_t generation = m_reportGeneration.load(std::memory_order_acquire);
    std::lock_guard lock(m_reportsMutex);
    m_reports.emplace_back(generation, std::function<void()>(std::move(change)));
}

void CAddressToolDlg::DeliverReports() {
    const bool jobThreadsGone = !JobRunning();
    std::deque<std::pair<uint64_t, std::function<void()>>> reports;
    {
        std::lock_guard lock(m_reportsMutex);
        reports.swap(m_reports);
    }
    // A report made before the user stopped the job is stale.
    for (auto& [generation, change] : reports) {
        if (generation == m_reportGeneration.load(std::memory_order_acquire)) change();
    }
    // Once the job's threads have ended, nothing more comes.
    if (jobThreadsGone) {
        m_reportTimer->stop();
        if (std::exchange(m_stopPending, false)) SetStatus(FromEngine(text::kStatusStopped));
    }
}

LiveFields CAddressToolDlg::CurrentLiveFields() const {
    return {ToEngine(m_suffixEdit->text()), ToEngine(m_intervalEdit->text()),
            ToEngine(m_testAddressEdit->text()), ToEngine(m_maxLinesEdit->text())};
}

void CAddressToolDlg::PushLiveFields() {
    if (m_controller) m_controller->UpdateLive(ParseLiveFields(CurrentLiveFields()));
}

void CAddressToolDlg::SetStatusText(const std::string& text) {
    OnUiThread([this, text = FromEngine(text)] {
        m_statusLabel->SetLine(text);
        emit statusTextChanged(text);
    });
}

void CAddressToolDlg::SetProgressPos(int position) {
    OnUiThread([this, position] {
        if (m_progress->value() != position) m_progress->setValue(position);
    });
}

void CAddressToolDlg::ShowProgress(bool visible) {
    OnUiThread([this, visible] { m_progress->setVisible(visible); });
}

void CAddressToolDlg::ShowWarning(const std::string& text, const std::string& detail) {
    // Which file and why go on a second line.
    QString message = FromEngine(text);
    if (!detail.empty()) message += QLatin1Char('\n') + FromEngine(detail);
    OnUiThread([this, message] { Warn(message); });
}

void CAddressToolDlg::ShowSuccess(const std::string& text, const std::string& caption) {
    // The job's end comes first, with its counts: the box shows them beneath its text.
    OnUiThread([this, text = FromEngine(text), caption = FromEngine(caption)] {
        ui::MessageBoxes().Information(this, caption, text,
                                       FromEngine(front::CountsText(m_lastCounts)));
    });
}

void CAddressToolDlg::JobEnded(const JobSummary& summary) {
    OnUiThread([this, counts = summary.counts] {
        m_lastCounts = counts;
        m_jobRunning = false;
        m_startButton->setText(FromEngine(text::kCaptionStart));
    });
}

void CAddressToolDlg::Warn(const QString& text) {
    ui::MessageBoxes().Warning(this, ui::ApplicationTitle(), text);
}

void CAddressToolDlg::OnAddFiles() {
    const QString dir = ui::GetProgramDir();
    const QStringList paths =
        ui::FileDialogs().GetOpenFileNames(this, QStringLiteral("文本(*.txt)"));
    QDir::setCurrent(dir);
    m_fileList->InsertAtTop(paths);
}

void CAddressToolDlg::OnDeleteFile() { m_fileList->DeleteSelected(); }

void CAddressToolDlg::OnBrowseExclusionFile() {
    const QString dir = ui::GetProgramDir();
    const QString path = ui::FileDialogs().GetOpenFileName(this, QStringLiteral("排除文件(*.txt)"));
    QDir::setCurrent(dir);
    if (path.isEmpty()) return;

    // The chosen file replaces the list; the field shows it once it is loaded. A running job
    // keeps the list it started with.
    m_exclusionList.reset();
    m_exclusionFileEdit->clear();
    m_exclusionLoader->Load(m_fileSystem, path);
}

void CAddressToolDlg::OnExecuteOutput() {
    if (m_jobRunning) {
        StopJob();
        return;
    }
    if (auto error = CheckInputFiles(static_cast<size_t>(m_fileList->count()))) {
        Warn(FromEngine(front::SettingsErrorText(*error)));
        return;
    }

    const QString dir = ui::GetProgramDir();
    const QString path =
        ui::FileDialogs().GetSaveFileName(this, QStringLiteral("输出文件.txt"),
                                          QStringLiteral("输出文件(*.txt)"), QStringLiteral("txt"));
    QDir::setCurrent(dir);
    if (path.isEmpty()) return;
    m_outputPath = path;

    JobForm form;
    JobOptions& o = form.options;
    o.layoutAddress = m_layoutAddressRadio->isChecked();
    o.layoutAddressNameContact = m_layoutAddressNameContactRadio->isChecked();
    o.layoutAddressContact = m_layoutAddressContactRadio->isChecked();
    o.excludeListed = m_excludeCheck->isChecked();
    o.deleteSuffix = m_deleteSuffixCheck->isChecked();
    o.removeDuplicates = m_removeDuplicatesCheck->isChecked();
    o.splitOutput = m_splitRadio->isChecked();
    o.orderOutput = m_orderCheck->isChecked();
    o.insertTestAddress = m_testAddressCheck->isChecked();
    for (const QString& input : m_fileList->Paths()) form.inputFiles.push_back(PathToEngine(input));
    form.outputPath = PathToEngine(m_outputPath);
    form.orderKind = m_orderCombo->currentIndex() == 1 ? OrderKind::Ascending : OrderKind::Random;
    form.encoding = m_encodingGbkAction->isChecked()    ? EncodingChoice::Gbk
                    : m_encodingUtf8Action->isChecked() ? EncodingChoice::Utf8
                                                        : EncodingChoice::Auto;
    form.fields = CurrentLiveFields();
    form.exclusionPath = ToEngine(m_exclusionFileEdit->text());
    form.exclusionList = m_exclusionList;
    form.userEncoding = "UTF-8";
    form.ignoreCase = m_ignoreCaseAction->isChecked();

    SettingsResult built = BuildJobSettings(form);
    if (!built.settings) {
        Warn(FromEngine(front::SettingsErrorText(built.error)));
        return;
    }
    built.settings->fileSystem = m_fileSystem;
    if (findChild<QAction*>(QStringLiteral("csvAction"))->isChecked())
        ApplyRecordFormat(*built.settings, {.csv = true, .header = true, .encoding = form.encoding});
    // A job still winding down reports nothing more: the new job gets a presenter of its own.
    m_controller->Stop();
    m_presenter = std::make_unique<front::JobPresenter>(*this, built.settings->Ascending());
    m_jobRunning = true;
    m_stopPending = false;  // the new job's texts take over
    // The bar starts from nothing: the last job's 100 is not this one's.
    m_progress->setValue(0);
    m_startButton->setText(FromEngine(text::kCaptionStop));
    m_controller->Start(std::move(*built.settings), *m_presenter);
    m_reportTimer->start();
}

void CAddressToolDlg::StopJob() {
    m_controller->Stop();
    // Whatever the stopped job reported before it stopped is stale now.
    m_reportGeneration.fetch_add(1, std::memory_order_acq_rel);
    m_jobRunning = false;
    m_startButton->setText(FromEngine(text::kCaptionStart));
    // Shown by the report timer once the job has stopped writing.
    m_stopPending = true;
    m_reportTimer->start();
}

void CAddressToolDlg::OnShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CAddressToolDlg::OnLinkNotify(int message) {
    if (message == UM_SHOW_ABOUT) OnShowAbout();
    // UM_RESERVED and anything else: nothing to do.
}

void CAddressToolDlg::OnCancel() {
    if (m_closed) return;
    m_closed = true;
    if (JobRunning()) {
        m_controller->Stop();
        SetStatus(FromEngine(text::kStatusStopped));
    }
    m_stopPending = false;
    m_reportGeneration.fetch_add(1, std::memory_order_acq_rel);
    // Waits for every thread of the current and of earlier stopped jobs.
    m_controller = std::make_unique<JobController>();
    m_jobRunning = false;
    m_exclusionLoader->Cancel();
    m_exclusionList.reset();
    m_exclusionFileEdit->clear();
    m_startButton->setText(FromEngine(text::kCaptionStart));
}

void CAddressToolDlg::EndJobsNow() {
    m_reportGeneration.fetch_add(1, std::memory_order_acq_rel);
    // Waits for every thread of the current and of earlier stopped jobs.
    m_controller = std::make_unique<JobController>();
    m_exclusionLoader->Cancel();
}

void CAddressToolDlg::reject() {
    OnCancel();
    QDialog::reject();
}

void CAddressToolDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter presses the focused button and never closes the window.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CAddressToolDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QMenu* encodingMenu = menu.addMenu(QStringLiteral("列表编码(&E)"));
    encodingMenu->addActions({m_encodingAutoAction, m_encodingGbkAction, m_encodingUtf8Action});
    menu.addAction(m_ignoreCaseAction);
    menu.addAction(findChild<QAction*>(QStringLiteral("csvAction")));
    menu.addSeparator();
    menu.addAction(m_aboutAction);
    menu.exec(event->globalPos());
}

void CAddressToolDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The banner sits in the bottom left corner, 85 pixels above the bottom edge.
    m_banner->setGeometry(15, height() - 85, 425, 59);
}

void CAddressToolDlg::showEvent(QShowEvent* event) {
    m_closed = false;
    QDialog::showEvent(event);
}
