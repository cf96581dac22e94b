// The main window: every option, the list of input files, the start/stop button, the status
// line and the progress bar. It runs jobs through the engine and shows what they report.
#pragma once

#include <QDialog>
#include <QIcon>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "banner_sink_impl.h"
#include "exclusion_list.h"
#include "exclusion_loader.h"
#include "job.h"
#include "job_texts.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class BannerView;
class CInputFileList;
class CLinkLabel;
class CStatusLine;

// Sent by the "关于" label: open the About dialog.
inline constexpr int UM_SHOW_ABOUT = 3011;
// Accepted and ignored.
inline constexpr int UM_RESERVED = 3010;

class CAddressToolDlg : public QDialog, public sortwell::front::IJobView {
    Q_OBJECT

  public:
    explicit CAddressToolDlg(QWidget* parent = nullptr);
    ~CAddressToolDlg() override;

    // Shows "状态：" followed by the message.
    void SetStatus(const QString& message);
    bool JobRunning() const;
    // Where jobs and the exclusion chooser read and write files; the real file system unless
    // a test says otherwise.
    void SetFileSystem(std::shared_ptr<sortwell::IFileSystem> fileSystem);

    // Stops every job and waits for its threads, touching no widget: for a process that must
    // end now.
    void EndJobsNow();

    // Shows what the job's threads have reported so far (a timer does it while a job runs).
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

  public slots:
    void OnAddFiles();
    void OnDeleteFile();
    void OnBrowseExclusionFile();
    void OnExecuteOutput();
    void OnShowAbout();
    // A message from a link label.
    void OnLinkNotify(int message);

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

    // The banner at the bottom left, and what answers it. The view is a child widget; the
    // window deletes it first when it goes.
    CDialogBannerSink m_bannerSink;
    BannerView* m_banner = nullptr;

    // Job state.
    std::shared_ptr<sortwell::IFileSystem> m_fileSystem;
    std::shared_ptr<const sortwell::ExclusionList> m_exclusionList;
    // Loads the chosen exclusion file off the window's thread; only the newest load counts.
    CExclusionLoader* m_exclusionLoader = nullptr;
    QString m_outputPath;
    std::unique_ptr<sortwell::JobController> m_controller;
    // Turns the current job's reports into what the window shows.
    std::unique_ptr<sortwell::front::JobPresenter> m_presenter;
    // A job has been started and has neither ended nor been stopped; the start button then
    // stops it.
    bool m_jobRunning = false;
    // A stopped job's "已停止" waits until its threads have ended: until then it may still be
    // writing its last lines.
    bool m_stopPending = false;
    // The counts of the job that ended last; its success box shows them.
    sortwell::JobCounts m_lastCounts;
    std::atomic<uint64_t> m_reportGeneration{0};
    // What the job's threads report waits here, with the generation it was made in, until
    // the window's thread takes it: a plain lock, so that the hand-over is visible to tools
    // that check threads. A timer takes the reports while a job runs.
    std::mutex m_reportsMutex;
    std::deque<std::pair<uint64_t, std::function<void()>>> m_reports;
    QTimer* m_reportTimer = nullptr;

    QIcon m_hIcon;
    CInputFileList* m_fileList = nullptr;
    QPushButton* m_addButton = nullptr;
    QLineEdit* m_exclusionFileEdit = nullptr;
    QLineEdit* m_suffixEdit = nullptr;
    QLineEdit* m_maxLinesEdit = nullptr;
    QComboBox* m_orderCombo = nullptr;
    QLineEdit* m_testAddressEdit = nullptr;
    CLinkLabel* m_linkApply = nullptr;
    CLinkLabel* m_linkHelp = nullptr;
    CLinkLabel* m_linkFeedback = nullptr;
    CLinkLabel* m_linkAbout = nullptr;
    QPushButton* m_startButton = nullptr;
    QProgressBar* m_progress = nullptr;

    // Reached by role rather than bound to a member in the original layout.
    QRadioButton* m_mergeRadio = nullptr;
    QRadioButton* m_splitRadio = nullptr;
    QCheckBox* m_removeDuplicatesCheck = nullptr;
    QCheckBox* m_orderCheck = nullptr;
    QCheckBox* m_testAddressCheck = nullptr;
    QCheckBox* m_excludeCheck = nullptr;
    QCheckBox* m_deleteSuffixCheck = nullptr;
    QRadioButton* m_layoutAddressRadio = nullptr;
    QRadioButton* m_layoutAddressNameContactRadio = nullptr;
    QRadioButton* m_layoutAddressContactRadio = nullptr;
    QLineEdit* m_intervalEdit = nullptr;
    QPushButton* m_browseExclusionButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    CStatusLine* m_statusLabel = nullptr;
    QAction* m_aboutAction = nullptr;
    // The lists' code page: detected, or chosen in the window's menu.
    QAction* m_encodingAutoAction = nullptr;
    QAction* m_encodingGbkAction = nullptr;
    QAction* m_encodingUtf8Action = nullptr;
    // Repeats and excluded addresses match whatever the case of their letters.
    QAction* m_ignoreCaseAction = nullptr;
    bool m_closed = false;
};
