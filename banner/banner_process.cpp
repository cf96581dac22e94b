#include "banner_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

namespace sortwell::banner {

bool UseBannerProcess() {
    if (qEnvironmentVariable("SORTWELL_BANNER_PROCESS") == QLatin1String("0")) return false;
    // Only X11 lets a window embed another process's window; elsewhere the browser runs in the
    // program.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    return !BannerHelperPath().isEmpty();
}

QString BannerHelperPath() {
    const auto runnable = [](const QString& path) {
        const QFileInfo file(path);
        return file.isFile() && file.isExecutable() ? file.canonicalFilePath() : QString();
    };
    const QString fromEnvironment = qEnvironmentVariable("SORTWELL_BANNER_HELPER").trimmed();
    if (!fromEnvironment.isEmpty()) return runnable(fromEnvironment);
    const QString programDir = QCoreApplication::applicationDirPath();
    // SORTWELL_BROWSER_MODULE_DIR (set by the build): the private folder, relative to the
    // installed program's.
    for (const QString& candidate :
         {programDir + QStringLiteral("/sortwell-banner"),
          programDir + QStringLiteral("/" SORTWELL_BROWSER_MODULE_DIR "/sortwell-banner")}) {
        const QString path = runnable(candidate);
        if (!path.isEmpty()) return path;
    }
    return {};
}

BannerProcess::BannerProcess(QObject* parent) : QObject(parent) {}

BannerProcess::~BannerProcess() {
    if (channel_ != nullptr) channel_->Close();
    if (process_ != nullptr) {
        process_->disconnect(this);
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

bool BannerProcess::Start(const QString& helper, QSize size) {
    int ends[2];
    // Close-on-exec on both ends: only the helper's end is handed on, and only to the helper.
    if (helper.isEmpty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        End();
        return false;
    }
    const int helperEnd = ends[1];
    channel_ = new LineChannel(ends[0], this);
    connect(channel_, &LineChannel::lineReceived, this, &BannerProcess::Receive);
    connect(channel_, &LineChannel::closed, this, &BannerProcess::End);

    process_ = std::make_unique<QProcess>();
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const pid_t program = getpid();
    process_->setChildProcessModifier([helperEnd, program] {
        // The helper ends with the program, even one that is killed. Asked for before anything
        // else, and given up if the program has already gone.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != program) _exit(127);
        fcntl(helperEnd, F_SETFD, 0);
    });
    connect(process_.get(), &QProcess::finished, this, &BannerProcess::End);
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart || error == QProcess::Crashed) End();
    });
    QStringList arguments{QStringLiteral("--channel-fd=%1").arg(helperEnd),
                          QStringLiteral("--pane-size=%1x%2").arg(size.width()).arg(size.height())};
    // The browser takes its switches (--disable-gpu, --no-sandbox, ...) from the program's.
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        if (argument.startsWith(QLatin1String("--"))) arguments.append(argument);
    }
    process_->start(helper, arguments);
    // The helper has its copy now, or never will.
    ::close(helperEnd);
    if (process_->state() == QProcess::NotRunning) {
        End();
        return false;
    }
    return true;
}

void BannerProcess::Send(const QByteArray& verb, const QStringList& fields) {
    if (ended_ || channel_ == nullptr) return;
    channel_->Send(EncodeMessage(verb, fields));
}

qint64 BannerProcess::ProcessId() const {
    if (ended_ || process_ == nullptr || process_->state() == QProcess::NotRunning) return 0;
    return process_->processId();
}

void BannerProcess::Receive(const QByteArray& line) {
    if (ended_) return;
    const std::optional<HelperReport> report = ParseHelperReport(line);
    if (!report) {
        End();
        return;
    }
    emit reported(*report);
}

void BannerProcess::End() {
    if (ended_) return;
    ended_ = true;
    if (channel_ != nullptr) channel_->Close();
    if (process_ != nullptr && process_->state() != QProcess::NotRunning) {
        process_->disconnect(this);
        // Gone before the pane lets go of its window, which would otherwise land on the screen.
        process_->kill();
        process_->waitForFinished(1000);
    }
    emit ended();
}

}  // namespace sortwell::banner
