// The main window: every option, the list of input files, the start/stop button, the status
// line and the progress bar. It runs jobs through the engine and shows what they report.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "banner_sink_impl.h"
#include "filters/exclusion_list.h"
#include "exclusion_loader.h"
#include "job/job.h"
#include "job_texts.h"
#include "thread_hand_over.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class Announcement;
class BannerView;
class InputFileList;
class LinkLabel;
class StatusLine;

class AddressToolDlg : public QDialog, public sortwell::front::IJobView {
    Q_OBJECT

  public:
    explicit AddressToolDlg(QWidget* parent = nullptr);
    ~AddressToolDlg() override;

    // Shows "状态：" followed by the message.
    void SetStatus(const QString& message);
    bool JobRunning() const;
    // Where jobs and the exclusion chooser read and write files; the real file system unless
    // a test says otherwise.
    void SetFileSystem(std::shared_ptr<sortwell::IFileSystem> fileSystem);

    // Stops every job and waits for its threads, touching no widget: for a process that must
    // end now.
    void EndJobsNow();

    // Shows what the job's threads have reported so far, now (their reports come on their own
    // as queued events).
    void DeliverReports();

    // The four fields a running job reads at the moment of use, as they stand.
    sortwell::LiveFields CurrentLiveFields() const;

    // What a job shows. Called from the job's threads; each hands the change to the window's
    // own thread and returns at once.
    void SetStatusText(const std::string& text) override;
    void SetProgressPos(int position) override;
    void ShowProgress(bool visible) override;
    void ShowWarning(const std::string& text, const std::string& detail) override;
    void ShowSuccess(const std::string& text, const std::string& caption) override;
    void JobEnded(const sortwell::JobSummary& summary) override;

  signals:
    // The whole status line after each change.
    void statusTextChanged(const QString& text);
    // The running job has been told to stop (by the user, the window closing or the process
    // ending); its threads may still be finishing their lines.
    void jobStopRequested();

  public slots:
    void OnAddFiles();
    void OnDeleteFile();
    void OnBrowseExclusionFile();
    void OnExecuteOutput();
    void OnShowAbout();

    // Esc, the close button and the window manager end here.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void CreateBanner();
    void CreateControls();
    // Tab stops and the arrow keys in the radio groups, and the names that assistive
    // technology reads out.
    void SetUpKeyboard();
    void InitDialog();
    void StopJob();
    // Hands the fields' new values to the running job.
    void PushLiveFields();
    // Stops the job, waits for its threads and frees the job state.
    void OnCancel();
    void Warn(const QString& text);

    // Runs `change` on the window's thread: at once when called there, else queued. A queued
    // change made before the user stopped the job is dropped.
    template <typename Change>
    void OnUiThread(Change change);
    // A controller whose jobs tell this window when their threads have ended.
    std::unique_ptr<sortwell::JobController> MakeController();
    // A job's threads have all ended: a stopped job's "已停止" may show.
    void JobThreadsEnded();
    // The progress bar's value: at most one change each kProgressGap, the latest kept for
    // later, the end at once. Each change is an event for assistive technology, and a screen
    // reader flooded with them drops the status changes that matter.
    void ShowProgressValue(int position);
    // The value kept for later, shown now.
    void ApplyProgress();
    // No value kept for later.
    void DropProgress();

    // The banner at the bottom left, and what answers it. The view is a child widget; the
    // window deletes it first when it goes.
    DialogBannerSink bannerSink_;
    BannerView* banner_ = nullptr;

    // Job state.
    std::shared_ptr<sortwell::IFileSystem> fileSystem_;
    std::shared_ptr<const sortwell::ExclusionList> exclusionList_;
    // Loads the chosen exclusion file off the window's thread; only the newest load counts.
    ExclusionLoader* exclusionLoader_ = nullptr;
    QString outputPath_;
    std::unique_ptr<sortwell::JobController> controller_;
    // Turns the current job's reports into what the window shows.
    std::unique_ptr<sortwell::front::JobPresenter> presenter_;
    // A job has been started and has neither ended nor been stopped; the start button then
    // stops it.
    bool jobRunning_ = false;
    // A stopped job's "已停止" waits until its threads have ended: until then it may still be
    // writing its last lines.
    bool stopPending_ = false;
    // The counts of the job that ended last; its success box shows them.
    sortwell::JobCounts lastCounts_;
    // Reports carry the generation they were made in; stopping the job starts a new one.
    std::atomic<uint64_t> reportGeneration_{0};
    // What the job's threads report reaches the window's thread through it.
    ThreadHandOver* handOver_ = nullptr;
    // The progress value waiting for its turn (-1: none), when the last one was shown, and
    // the timer that shows the waiting one.
    int pendingProgress_ = -1;
    QElapsedTimer progressShown_;
    QTimer* progressTimer_ = nullptr;

    QIcon icon_;
    InputFileList* fileList_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QLineEdit* exclusionFileEdit_ = nullptr;
    QLineEdit* suffixEdit_ = nullptr;
    QLineEdit* maxLinesEdit_ = nullptr;
    QComboBox* orderCombo_ = nullptr;
    QLineEdit* testAddressEdit_ = nullptr;
    LinkLabel* linkApply_ = nullptr;
    LinkLabel* linkHelp_ = nullptr;
    LinkLabel* linkFeedback_ = nullptr;
    LinkLabel* linkAbout_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    // The order combo box's last new entry, as said to assistive technology.
    Announcement* orderAnnouncement_ = nullptr;

    // Reached by role rather than bound to a member in the original layout.
    QRadioButton* mergeRadio_ = nullptr;
    QRadioButton* splitRadio_ = nullptr;
    QCheckBox* removeDuplicatesCheck_ = nullptr;
    QCheckBox* orderCheck_ = nullptr;
    QCheckBox* testAddressCheck_ = nullptr;
    QCheckBox* excludeCheck_ = nullptr;
    QCheckBox* deleteSuffixCheck_ = nullptr;
    QRadioButton* layoutAddressRadio_ = nullptr;
    QRadioButton* layoutAddressNameContactRadio_ = nullptr;
    QRadioButton* layoutAddressContactRadio_ = nullptr;
    QLineEdit* intervalEdit_ = nullptr;
    QPushButton* browseExclusionButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    StatusLine* statusLabel_ = nullptr;
    QAction* aboutAction_ = nullptr;
    // The lists' code page: detected, or chosen in the window's menu.
    QAction* encodingAutoAction_ = nullptr;
    QAction* encodingGbkAction_ = nullptr;
    QAction* encodingUtf8Action_ = nullptr;
    // Repeats and excluded addresses match whatever the case of their letters.
    QAction* ignoreCaseAction_ = nullptr;
    QAction* dropInvalidAction_ = nullptr;
    bool closed_ = false;
};
