#include "address_tool_dlg.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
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
#include "announcement.h"
#include "app_icon.h"
#include "banner_view.h"
#include "desktop_services.h"
#include "dialog_template.h"
#include "dialog_units.h"
#include "field_edit.h"
#include "input_file_list.h"
#include "io/gzip_input.h"
#include "model/job_settings.h"
#include "input/record_format.h"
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
// About four progress values a second at most.
constexpr qint64 kProgressGapMs = 250;

QString FromEngine(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string ToEngine(const QString& text) { return text.toUtf8().toStdString(); }
std::string PathToEngine(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The window's controls, in the order they are made: the tab order, and the stacking (group
// boxes before their controls, so that they lie beneath them; the layout box after the rules
// box, so that it lies over it, or its buttons would get no click).
using ui::ControlKind;
constexpr ui::ControlSpec kControls[] = {
    {ControlKind::GroupBox, "inputGroup", "导入邮件列表文件(.txt格式)", 8, 15, 344, 84},
    {ControlKind::PushButton, "addButton", "添加", 301, 30, 41, 14},
    {ControlKind::GroupBox, "rulesGroup", "整理规则(可多选后输出)", 8, 104, 344, 121},
    {ControlKind::RadioButton, "mergeRadio", "合并输出（只把多个文件合并成一个文件输出）", 20, 121,
     160, 10},
    {ControlKind::RadioButton, "splitRadio", "分割输出  一个文件最多", 20, 135, 83, 10},
    {ControlKind::CheckBox, "removeDuplicatesCheck", "删除重复", 20, 149, 43, 10},
    {ControlKind::CheckBox, "orderCheck", "排序方式", 20, 163, 37, 10},
    {ControlKind::CheckBox, "testAddressCheck", "增加测试邮址 间隔", 20, 177, 68, 10},
    {ControlKind::CheckBox, "excludeCheck", "排除输出  排除文件 ", 20, 191, 69, 10},
    {ControlKind::CheckBox, "deleteSuffixCheck", "删除相关后缀邮址", 20, 205, 64, 10},
    {ControlKind::Field, "maxLinesEdit", "", 106, 134, 39, 12},
    {ControlKind::Label, "linesLabel", "行", 151, 136, 8, 8},
    {ControlKind::ComboBox, "orderCombo", "", 60, 161, 48, 12},
    {ControlKind::Field, "intervalEdit", "", 90, 176, 27, 12},
    {ControlKind::Label, "intervalLabel", "行,邮址", 119, 177, 24, 8},
    {ControlKind::Field, "testAddressEdit", "", 145, 176, 62, 12},
    {ControlKind::Field, "exclusionFileEdit", "", 92, 191, 89, 12},
    {ControlKind::Field, "suffixEdit", "", 88, 205, 110, 12},
    {ControlKind::FileList, "fileList", "", 19, 30, 276, 62},
    {ControlKind::VerticalLine, "separatorLine", "", 218, 118, 1, 97},
    {ControlKind::RadioButton, "layoutAddressRadio", "邮件地址", 245, 147, 43, 10},
    {ControlKind::RadioButton, "layoutAddressNameContactRadio", "邮件地址,名称,联系人", 245, 162,
     82, 10},
    {ControlKind::RadioButton, "layoutAddressContactRadio", "邮件地址,联系人", 245, 177, 66, 10},
    {ControlKind::PushButton, "startButton", text::kCaptionStart, 253, 229, 99, 35},
    {ControlKind::PushButton, "browseExclusionButton", "...", 185, 191, 16, 11},
    {ControlKind::StatusLine, "statusLabel", "状态：正在输出...", 8, 266, 344, 8},
    {ControlKind::GroupBox, "layoutGroup", "输出格式", 229, 119, 107, 92},
    {ControlKind::Link, "linkApply", "申请邮件营销服务", 13, 1, 56, 8},
    {ControlKind::Link, "linkHelp", "在线帮助", 256, 1, 28, 8},
    {ControlKind::Link, "linkFeedback", "问题反馈", 297, 1, 28, 8},
    {ControlKind::Link, "linkAbout", "关于", 337, 1, 15, 8},
    {ControlKind::ProgressBar, "progress", "", 65, 267, 287, 8},
    {ControlKind::PushButton, "deleteButton", "删除", 301, 51, 41, 14},
};

}  // namespace

AddressToolDlg::AddressToolDlg(QWidget* parent)
    : QDialog(parent),
      fileSystem_(WithGzipInputs(PosixFileSystem())),
      handOver_(new ThreadHandOver(this)) {
    controller_ = MakeController();
    icon_ = ui::ApplicationIcon();
    CreateBanner();
    CreateControls();
    InitDialog();
}

AddressToolDlg::~AddressToolDlg() {
    // A field that loses the focus as the window's widgets go finishes its edit: this window
    // is no longer there to take it.
    for (QLineEdit* edit : {suffixEdit_, intervalEdit_, testAddressEdit_, maxLinesEdit_})
        disconnect(edit, &QLineEdit::editingFinished, this, nullptr);
    // The banner reports to bannerSink_, which goes before the window's child widgets do.
    delete banner_;
    banner_ = nullptr;
    // The job's threads report to this window: they must be gone before it is.
    reportGeneration_.fetch_add(1, std::memory_order_acq_rel);
    controller_.reset();
    exclusionLoader_->Cancel();
}

void AddressToolDlg::CreateBanner() {
    banner_ = new BannerView();
    banner_->Create(this, 1);
    banner_->SetSink(&bannerSink_);
    banner_->SetShowBorder(false);
}

void AddressToolDlg::CreateControls() {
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

    ui::CreateControls(this, u, kControls);
    using ui::Control;
    addButton_ = Control<QPushButton>(this, "addButton");
    auto* rulesGroup = Control<QGroupBox>(this, "rulesGroup");
    mergeRadio_ = Control<QRadioButton>(this, "mergeRadio");
    splitRadio_ = Control<QRadioButton>(this, "splitRadio");
    removeDuplicatesCheck_ = Control<QCheckBox>(this, "removeDuplicatesCheck");
    orderCheck_ = Control<QCheckBox>(this, "orderCheck");
    testAddressCheck_ = Control<QCheckBox>(this, "testAddressCheck");
    excludeCheck_ = Control<QCheckBox>(this, "excludeCheck");
    deleteSuffixCheck_ = Control<QCheckBox>(this, "deleteSuffixCheck");
    maxLinesEdit_ = Control<QLineEdit>(this, "maxLinesEdit");
    orderCombo_ = Control<QComboBox>(this, "orderCombo");
    intervalEdit_ = Control<QLineEdit>(this, "intervalEdit");
    testAddressEdit_ = Control<QLineEdit>(this, "testAddressEdit");
    exclusionFileEdit_ = Control<QLineEdit>(this, "exclusionFileEdit");
    exclusionFileEdit_->setReadOnly(true);
    suffixEdit_ = Control<QLineEdit>(this, "suffixEdit");
    fileList_ = Control<InputFileList>(this, "fileList");
    layoutAddressRadio_ = Control<QRadioButton>(this, "layoutAddressRadio");
    layoutAddressNameContactRadio_ = Control<QRadioButton>(this, "layoutAddressNameContactRadio");
    layoutAddressContactRadio_ = Control<QRadioButton>(this, "layoutAddressContactRadio");
    startButton_ = Control<QPushButton>(this, "startButton");
    browseExclusionButton_ = Control<QPushButton>(this, "browseExclusionButton");
    statusLabel_ = Control<StatusLine>(this, "statusLabel");
    auto* layoutGroup = Control<QGroupBox>(this, "layoutGroup");
    linkApply_ = Control<LinkLabel>(this, "linkApply");
    linkHelp_ = Control<LinkLabel>(this, "linkHelp");
    linkFeedback_ = Control<LinkLabel>(this, "linkFeedback");
    linkAbout_ = Control<LinkLabel>(this, "linkAbout");
    progress_ = Control<QProgressBar>(this, "progress");
    progress_->setTextVisible(false);
    progress_->setAccessibleName(QStringLiteral("进度"));
    deleteButton_ = Control<QPushButton>(this, "deleteButton");

    // Each radio button lies inside the frame of its group, and is its child: assistive
    // technology reads the group's title with the button.
    const auto adopt = [](QWidget* group, QWidget* button) {
        const QRect at = button->geometry().translated(-group->pos());
        button->setParent(group);
        button->setGeometry(at);
    };
    for (QRadioButton* radio : {mergeRadio_, splitRadio_}) adopt(rulesGroup, radio);
    for (QRadioButton* radio :
         {layoutAddressRadio_, layoutAddressNameContactRadio_, layoutAddressContactRadio_})
        adopt(layoutGroup, radio);
    // The template's tab order, whatever the widgets' parents: the table's, through the
    // controls that take the focus.
    QList<QWidget*> tabOrder;
    for (const ui::ControlSpec& spec : kControls) {
        auto* control = findChild<QWidget*>(QLatin1String(spec.name));
        if (control->focusPolicy() != Qt::NoFocus) tabOrder.append(control);
    }
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // A combo box is as tall as its font needs; keep it centred on its line.
    const int comboHeight = std::max(orderCombo_->sizeHint().height(), u.Y(12));
    orderCombo_->setGeometry(u.X(60), u.Y(161) + (u.Y(12) - comboHeight) / 2, u.X(48),
                              comboHeight);
    // Check boxes and radio buttons draw their mark wider than the classic one: let a text
    // that would be clipped take the room it needs (the layout leaves a gap after each).
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        if (qobject_cast<QPushButton*>(button) != nullptr) continue;
        const int needed = button->sizeHint().width();
        if (needed > button->width()) button->resize(needed, button->height());
    }
    // The link labels fit themselves to their text once their font is known.
    for (LinkLabel* link : {linkApply_, linkHelp_, linkFeedback_, linkAbout_}) {
        link->FitToText();
    }

    auto* outputGroup = new QButtonGroup(this);
    outputGroup->setObjectName(QStringLiteral("outputModeGroup"));
    outputGroup->addButton(mergeRadio_);
    outputGroup->addButton(splitRadio_);
    auto* layoutButtons = new QButtonGroup(this);
    layoutButtons->setObjectName(QStringLiteral("layoutButtonGroup"));
    layoutButtons->addButton(layoutAddressRadio_);
    layoutButtons->addButton(layoutAddressNameContactRadio_);
    layoutButtons->addButton(layoutAddressContactRadio_);

    SetUpKeyboard();

    // Enter must never press a button the user did not choose.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    aboutAction_ = new QAction(QStringLiteral("关于 Sortwell(&A)..."), this);
    aboutAction_->setObjectName(QStringLiteral("aboutAction"));
    auto* encodings = new QActionGroup(this);
    auto encoding = [&](const char* name, const QString& text) {
        QAction* action = encodings->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        return action;
    };
    encodingAutoAction_ = encoding("encodingAutoAction", QStringLiteral("自动检测编码"));
    encodingGbkAction_ = encoding("encodingGbkAction", QStringLiteral("GBK 编码"));
    encodingUtf8Action_ = encoding("encodingUtf8Action", QStringLiteral("UTF-8 编码"));
    encodingAutoAction_->setChecked(true);
    // Off by default: every byte of an address counts, as the layout's options say.
    ignoreCaseAction_ = new QAction(QStringLiteral("忽略邮址大小写(&I)"), this);
    ignoreCaseAction_->setObjectName(QStringLiteral("ignoreCaseAction"));
    ignoreCaseAction_->setCheckable(true);
    // Off by default: records whose address lacks a mailbox's form are dropped as they are read
    // (--drop-invalid); nothing is rewritten.
    dropInvalidAction_ = new QAction(QStringLiteral("删除无效邮址"), this);
    dropInvalidAction_->setObjectName(QStringLiteral("dropInvalidAction"));
    dropInvalidAction_->setCheckable(true);
    // Off by default: quoted CSV fields and a header line in each input (--csv --header).
    auto* csvAction = new QAction(QStringLiteral("CSV 文件（引号与标题行）"), this);
    csvAction->setObjectName(QStringLiteral("csvAction"));
    csvAction->setCheckable(true);

    // One menu for the window's life: assistive technology keeps each item's description for
    // as long as its action lives, tied to the menu it first met it in.
    contextMenu_ = new QMenu(this);
    contextMenu_->setObjectName(QStringLiteral("contextMenu"));
    QMenu* encodingMenu = contextMenu_->addMenu(QStringLiteral("列表编码(&E)"));
    encodingMenu->addActions(encodings->actions());
    contextMenu_->addActions({ignoreCaseAction_, dropInvalidAction_, csvAction});
    contextMenu_->addSeparator();
    contextMenu_->addAction(aboutAction_);

    connect(addButton_, &QPushButton::clicked, this, &AddressToolDlg::OnAddFiles);
    connect(deleteButton_, &QPushButton::clicked, this, &AddressToolDlg::OnDeleteFile);
    connect(browseExclusionButton_, &QPushButton::clicked, this,
            &AddressToolDlg::OnBrowseExclusionFile);
    // The chosen exclusion file, once loaded, replaces the list; one that cannot be read says
    // which and why.
    exclusionLoader_ = new ExclusionLoader(this);
    progressTimer_ = new QTimer(this);
    progressTimer_->setSingleShot(true);
    connect(progressTimer_, &QTimer::timeout, this, &AddressToolDlg::ApplyProgress);
    connect(exclusionLoader_, &ExclusionLoader::loaded, this,
            [this](const QString& path, std::shared_ptr<const ExclusionList> list) {
                exclusionList_ = std::move(list);
                exclusionFileEdit_->setText(path);
            });
    connect(exclusionLoader_, &ExclusionLoader::failed, this,
            [this](const QString& path, int error) {
                Warn(FromEngine(text::kOpenExclusionFailed) + QLatin1Char('\n') + path +
                     QStringLiteral(": ") + FromEngine(ErrorText(error)));
            });
    connect(startButton_, &QPushButton::clicked, this, &AddressToolDlg::OnExecuteOutput);
    connect(aboutAction_, &QAction::triggered, this, &AddressToolDlg::OnShowAbout);
    connect(linkAbout_, &LinkLabel::activated, this, &AddressToolDlg::OnShowAbout);

    // The fields a running job reads at the moment of use, once their edit is finished (Enter,
    // or the focus leaving them): a value on its way, such as the 1 of 100000, is never meant.
    for (QLineEdit* edit : {suffixEdit_, intervalEdit_, testAddressEdit_, maxLinesEdit_}) {
        connect(edit, &QLineEdit::editingFinished, this, &AddressToolDlg::PushLiveFields);
    }
}

void AddressToolDlg::SetUpKeyboard() {
    // Tab goes through the controls in the order they were created (the template's), entering
    // each radio group once at its checked button; the arrow keys stay within a radio group.
    auto* keys = new RadioGroupKeys(this);
    keys->AddGroup({mergeRadio_, splitRadio_});
    keys->AddGroup(
        {layoutAddressRadio_, layoutAddressNameContactRadio_, layoutAddressContactRadio_});
    for (QWidget* still : std::initializer_list<QWidget*>{
             addButton_, removeDuplicatesCheck_, orderCheck_, testAddressCheck_, excludeCheck_,
             deleteSuffixCheck_, startButton_, browseExclusionButton_, linkApply_, linkHelp_,
             linkFeedback_, linkAbout_, deleteButton_}) {
        keys->AddStill(still);
    }

    // Fields, the list and the browse button are named after what introduces them on screen.
    const auto introducedBy = [](QWidget* widget, const QString& text) {
        widget->setAccessibleName(text.simplified());
    };
    introducedBy(fileList_, QStringLiteral("导入邮件列表文件(.txt格式)"));
    introducedBy(maxLinesEdit_, splitRadio_->text());
    // On Linux a combo box's accessible name is its current entry; what it is for is the label
    // that names it (the check box before it cannot): one that is never shown.
    auto* orderComboLabel = new QLabel(orderCheck_->text(), this);
    orderComboLabel->setObjectName(QStringLiteral("orderComboLabel"));
    orderComboLabel->setBuddy(orderCombo_);
    orderComboLabel->hide();
    // A screen reader takes no notice of a closed combo box's new entry: it is announced.
    // The label, not the entry, is what a screen reader says of it on arrival; the entry goes
    // into its description, which is said after.
    connect(orderCombo_, &QComboBox::currentTextChanged, orderCombo_,
            &QComboBox::setAccessibleDescription);
    connect(orderCombo_, &QComboBox::currentIndexChanged, this, [this] {
        if (orderCombo_->hasFocus() && !orderCombo_->view()->isVisible())
            Announcement::Replace(orderAnnouncement_, orderCombo_->currentText(), this);
    });
    introducedBy(intervalEdit_, testAddressCheck_->text());
    introducedBy(testAddressEdit_, QStringLiteral("行,邮址"));
    introducedBy(exclusionFileEdit_, excludeCheck_->text());
    introducedBy(suffixEdit_, deleteSuffixCheck_->text());
    browseExclusionButton_->setAccessibleName(QStringLiteral("选择排除文件"));
}

void AddressToolDlg::InitDialog() {
    setWindowIcon(icon_);
    mergeRadio_->setChecked(true);
    layoutAddressRadio_->setChecked(true);
    // A plain drop-down: only these two orders can be chosen.
    orderCombo_->setEditable(false);
    // It has no menu of its own, but takes the request for one: the window's menu shows.
    orderCombo_->setContextMenuPolicy(Qt::NoContextMenu);
    orderCombo_->insertItem(0, QStringLiteral("随机"));
    orderCombo_->insertItem(1, QStringLiteral("顺序"));
    orderCombo_->setCurrentIndex(0);

    linkApply_->SetLinkColors(QColor(255, 0, 0), QColor(0, 0, 255), QColor());
    const QString host = ui::WebHost();
    linkApply_->SetURL(host + QStringLiteral("/application.php"));
    linkHelp_->SetURL(host + QStringLiteral("/listworks/trim/help.html"));
    linkFeedback_->SetURL(host + QStringLiteral("/listworks/ask.php"));
    linkAbout_->SetOpensAddress(false);

    SetStatus(FromEngine(text::kStatusReady));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->hide();

    banner_->SetContextMenu(false);
    banner_->Navigate(ui::BannerPageUrl());
}

void AddressToolDlg::SetStatus(const QString& message) {
    const QString text = FromEngine(text::kStatusPrefix) + message;
    statusLabel_->SetLine(text);
    emit statusTextChanged(text);
}

bool AddressToolDlg::JobRunning() const { return controller_ && controller_->Running(); }

void AddressToolDlg::SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) {
    fileSystem_ = std::move(fileSystem);
}

template <typename Change>
void AddressToolDlg::OnUiThread(Change change) {
    if (QThread::currentThread() == thread()) {
        change();
        return;
    }
    const uint64_t generation = reportGeneration_.load(std::memory_order_acquire);
    handOver_->Hand([this, generation, change = std::move(change)]() mutable {
        // A report made before the user stopped the job is stale.
        if (generation == reportGeneration_.load(std::memory_order_acquire)) change();
    });
}

void AddressToolDlg::DeliverReports() { handOver_->Deliver(); }

std::unique_ptr<JobController> AddressToolDlg::MakeController() {
    auto controller = std::make_unique<JobController>();
    // Comes after every report of the job's threads, stopped or not.
    controller->WhenThreadsEnd([this] { handOver_->Hand([this] { JobThreadsEnded(); }); });
    return controller;
}

void AddressToolDlg::JobThreadsEnded() {
    // The threads that ended may be a stopped job's while a newer one runs.
    if (JobRunning()) return;
    if (std::exchange(stopPending_, false)) SetStatus(FromEngine(text::kStatusStopped));
}

void AddressToolDlg::ShowProgressValue(int position) {
    pendingProgress_ = position;
    const qint64 since = progressShown_.isValid() ? progressShown_.elapsed() : kProgressGapMs;
    if (position == 100 || since >= kProgressGapMs) {
        ApplyProgress();
        return;
    }
    if (!progressTimer_->isActive())
        progressTimer_->start(static_cast<int>(kProgressGapMs - since));
}

void AddressToolDlg::ApplyProgress() {
    progressTimer_->stop();
    if (pendingProgress_ < 0) return;
    if (progress_->value() != pendingProgress_) progress_->setValue(pendingProgress_);
    pendingProgress_ = -1;
    progressShown_.start();
}

void AddressToolDlg::DropProgress() {
    progressTimer_->stop();
    pendingProgress_ = -1;
}

LiveFields AddressToolDlg::CurrentLiveFields() const {
    return {ToEngine(suffixEdit_->text()), ToEngine(intervalEdit_->text()),
            ToEngine(testAddressEdit_->text()), ToEngine(maxLinesEdit_->text())};
}

void AddressToolDlg::PushLiveFields() {
    if (controller_) controller_->UpdateLive(ParseLiveFields(CurrentLiveFields()));
}

void AddressToolDlg::SetStatusText(const std::string& text) {
    OnUiThread([this, text = FromEngine(text)] {
        // The progress before the new status is heard before it.
        ApplyProgress();
        statusLabel_->SetLine(text);
        emit statusTextChanged(text);
    });
}

void AddressToolDlg::SetProgressPos(int position) {
    OnUiThread([this, position] { ShowProgressValue(position); });
}

void AddressToolDlg::ShowProgress(bool visible) {
    OnUiThread([this, visible] {
        if (!visible) DropProgress();
        progress_->setVisible(visible);
    });
}

void AddressToolDlg::ShowWarning(const std::string& text, const std::string& detail) {
    // Which file and why go on a second line.
    QString message = FromEngine(text);
    if (!detail.empty()) message += QLatin1Char('\n') + FromEngine(detail);
    OnUiThread([this, message] { Warn(message); });
}

void AddressToolDlg::ShowSuccess(const std::string& text, const std::string& caption) {
    // The job's end comes first, with its counts: the box shows them beneath its text.
    OnUiThread([this, text = FromEngine(text), caption = FromEngine(caption)] {
        ui::MessageBoxes().Information(this, caption, text,
                                       FromEngine(front::CountsText(lastCounts_)));
    });
}

void AddressToolDlg::JobEnded(const JobSummary& summary) {
    OnUiThread([this, counts = summary.counts] {
        lastCounts_ = counts;
        jobRunning_ = false;
        startButton_->setText(FromEngine(text::kCaptionStart));
    });
}

void AddressToolDlg::Warn(const QString& text) {
    ui::MessageBoxes().Warning(this, ui::ApplicationTitle(), text);
}

void AddressToolDlg::OnAddFiles() {
    const QString dir = ui::GetProgramDir();
    const QStringList paths =
        ui::FileDialogs().GetOpenFileNames(this, QStringLiteral("文本(*.txt)"));
    QDir::setCurrent(dir);
    fileList_->InsertAtTop(paths);
}

void AddressToolDlg::OnDeleteFile() { fileList_->DeleteSelected(); }

void AddressToolDlg::OnBrowseExclusionFile() {
    const QString dir = ui::GetProgramDir();
    const QString path = ui::FileDialogs().GetOpenFileName(this, QStringLiteral("排除文件(*.txt)"));
    QDir::setCurrent(dir);
    if (path.isEmpty()) return;

    // The chosen file replaces the list; the field shows it once it is loaded. A running job
    // keeps the list it started with.
    exclusionList_.reset();
    exclusionFileEdit_->clear();
    exclusionLoader_->Load(fileSystem_, path);
}

void AddressToolDlg::OnExecuteOutput() {
    if (jobRunning_) {
        StopJob();
        return;
    }
    if (auto error = CheckInputFiles(static_cast<size_t>(fileList_->count()))) {
        Warn(FromEngine(front::SettingsErrorText(*error)));
        return;
    }

    const QString dir = ui::GetProgramDir();
    const QString path =
        ui::FileDialogs().GetSaveFileName(this, QStringLiteral("输出文件.txt"),
                                          QStringLiteral("输出文件(*.txt)"), QStringLiteral("txt"));
    QDir::setCurrent(dir);
    if (path.isEmpty()) return;
    outputPath_ = path;

    JobForm form;
    JobOptions& o = form.options;
    o.layoutAddress = layoutAddressRadio_->isChecked();
    o.layoutAddressNameContact = layoutAddressNameContactRadio_->isChecked();
    o.layoutAddressContact = layoutAddressContactRadio_->isChecked();
    o.excludeListed = excludeCheck_->isChecked();
    o.deleteSuffix = deleteSuffixCheck_->isChecked();
    o.removeDuplicates = removeDuplicatesCheck_->isChecked();
    o.splitOutput = splitRadio_->isChecked();
    o.orderOutput = orderCheck_->isChecked();
    o.insertTestAddress = testAddressCheck_->isChecked();
    for (const QString& input : fileList_->Paths()) form.inputFiles.push_back(PathToEngine(input));
    form.outputPath = PathToEngine(outputPath_);
    form.orderKind = orderCombo_->currentIndex() == 1 ? OrderKind::Ascending : OrderKind::Random;
    form.encoding = encodingGbkAction_->isChecked()    ? EncodingChoice::Gbk
                    : encodingUtf8Action_->isChecked() ? EncodingChoice::Utf8
                                                        : EncodingChoice::Auto;
    form.fields = CurrentLiveFields();
    form.exclusionPath = ToEngine(exclusionFileEdit_->text());
    form.exclusionList = exclusionList_;
    form.userEncoding = "UTF-8";
    form.ignoreCase = ignoreCaseAction_->isChecked();
    form.dropInvalid = dropInvalidAction_->isChecked();

    SettingsResult built = BuildJobSettings(form);
    if (!built.settings) {
        Warn(FromEngine(front::SettingsErrorText(built.error)));
        return;
    }
    built.settings->fileSystem = fileSystem_;
    if (findChild<QAction*>(QStringLiteral("csvAction"))->isChecked())
        ApplyRecordFormat(*built.settings, {.csv = true, .header = true, .encoding = form.encoding});
    // A job still winding down reports nothing more: the new job gets a presenter of its own.
    controller_->Stop();
    presenter_ = std::make_unique<front::JobPresenter>(*this, built.settings->Ascending());
    jobRunning_ = true;
    stopPending_ = false;  // the new job's texts take over
    // The bar starts from nothing: the last job's 100 is not this one's.
    DropProgress();
    progressShown_.invalidate();
    progress_->setValue(0);
    startButton_->setText(FromEngine(text::kCaptionStop));
    controller_->Start(std::move(*built.settings), *presenter_);
}

void AddressToolDlg::StopJob() {
    controller_->Stop();
    emit jobStopRequested();
    // Whatever the stopped job reported before it stopped is stale now.
    reportGeneration_.fetch_add(1, std::memory_order_acq_rel);
    jobRunning_ = false;
    startButton_->setText(FromEngine(text::kCaptionStart));
    DropProgress();
    // Shown once the job has stopped writing: its threads say when they have ended, and they
    // may have ended already.
    stopPending_ = true;
    handOver_->Hand([this] { JobThreadsEnded(); });
}

void AddressToolDlg::OnShowAbout() {
    AboutDlg about(this);
    about.exec();
}

void AddressToolDlg::OnCancel() {
    if (closed_) return;
    closed_ = true;
    if (JobRunning()) {
        controller_->Stop();
        emit jobStopRequested();
        SetStatus(FromEngine(text::kStatusStopped));
    }
    stopPending_ = false;
    reportGeneration_.fetch_add(1, std::memory_order_acq_rel);
    // Waits for every thread of the current and of earlier stopped jobs.
    controller_ = MakeController();
    jobRunning_ = false;
    exclusionLoader_->Cancel();
    exclusionList_.reset();
    exclusionFileEdit_->clear();
    startButton_->setText(FromEngine(text::kCaptionStart));
}

void AddressToolDlg::EndJobsNow() {
    reportGeneration_.fetch_add(1, std::memory_order_acq_rel);
    if (JobRunning()) {
        controller_->Stop();
        emit jobStopRequested();
    }
    // Waits for every thread of the current and of earlier stopped jobs.
    controller_ = MakeController();
    exclusionLoader_->Cancel();
}

void AddressToolDlg::reject() {
    OnCancel();
    QDialog::reject();
}

void AddressToolDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        // What the Menu key does: the focused control's context menu, which for most controls
        // is the window's.
        QWidget* target = focusWidget() != nullptr ? focusWidget() : this;
        const QPoint at = target->rect().center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
        QCoreApplication::sendEvent(target, &menuEvent);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter presses the focused button and never closes the window.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AddressToolDlg::contextMenuEvent(QContextMenuEvent* event) {
    contextMenu_->exec(event->globalPos());
}

void AddressToolDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The banner sits in the bottom left corner, 85 pixels above the bottom edge.
    banner_->setGeometry(15, height() - 85, 425, 59);
}

void AddressToolDlg::showEvent(QShowEvent* event) {
    closed_ = false;
    QDialog::showEvent(event);
}
