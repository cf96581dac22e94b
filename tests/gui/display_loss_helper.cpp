// The window with a job that writes slowly, for display_loss_test.sh: adds the input file
// (first argument), starts a job writing to the output file (second argument), says "writing"
// on standard output once the first bytes are written, and ends however the window ends.
// With --hold, the job's first write waits until the window has told the job to stop: a test
// that stops it mid-way can never be overtaken by the job's end. With a third argument, the
// job starts only once that file exists: a test that must see every status (on the
// accessibility bus, say) creates it when it is ready to listen.
#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <memory>
#include <thread>

#include "address_tool_dlg.h"
#include "clean_exit.h"
#include "io/file_io.h"
#include "gui_doubles.h"
#include "input_file_list.h"

namespace {

using namespace sortwell;

// Opened by the window's stop (with --hold); the first write waits for it.
struct StopGate {
    bool holding = false;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void WaitIfHolding() {
        if (!holding) return;
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
};
StopGate g_gate;

// Each write takes a while, so that a job runs long enough for its statuses to be seen.
class SlowOutput final : public IOutputFile {
  public:
    explicit SlowOutput(std::unique_ptr<IOutputFile> file) : file_(std::move(file)) {}
    int Write(const char* data, size_t size) override {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
            g_gate.WaitIfHolding();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return file_->Write(data, size);
    }
    int Close() override { return file_->Close(); }
    int Commit() override { return file_->Commit(); }
    void Discard() override { file_->Discard(); }

  private:
    std::unique_ptr<IOutputFile> file_;
};

class SlowWrites final : public FileSystemLayer {
  public:
    explicit SlowWrites(std::shared_ptr<IFileSystem> fs) : FileSystemLayer(std::move(fs)) {}
    std::unique_ptr<IOutputFile> OpenWrite(const std::string& path, int& error) override {
        return Slow(Below().OpenWrite(path, error));
    }
    std::unique_ptr<IOutputFile> OpenBeside(const std::string& path, bool durable,
                                            int& error) override {
        return Slow(Below().OpenBeside(path, durable, error));
    }

  private:
    static std::unique_ptr<IOutputFile> Slow(std::unique_ptr<IOutputFile> file) {
        return file ? std::make_unique<SlowOutput>(std::move(file)) : nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    g_gate.holding = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
    char** args = argv + (g_gate.holding ? 1 : 0);
    const int count = argc - (g_gate.holding ? 1 : 0);
    if (count != 3 && count != 4) {
        std::fputs("usage: display_loss_helper [--hold] INPUT OUTPUT [START_FILE]\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    testing::DesktopDoubles doubles;
    AddressToolDlg dialog;
    dialog.SetFileSystem(std::make_shared<SlowWrites>(PosixFileSystem()));
    QObject::connect(&dialog, &AddressToolDlg::jobStopRequested, &dialog, [] { g_gate.Open(); });
    CleanExit cleanExit(&dialog);
    dialog.show();
    dialog.findChild<InputFileList*>(QStringLiteral("fileList"))
        ->InsertAtTop({QString::fromLocal8Bit(args[1])});
    doubles.dialogs.saveAnswers.enqueue(QString::fromLocal8Bit(args[2]));
    const QString startFile = count == 4 ? QString::fromLocal8Bit(args[3]) : QString();
    QTimer gate;
    QObject::connect(&gate, &QTimer::timeout, &dialog, [&] {
        if (!startFile.isEmpty() && !QFileInfo::exists(startFile)) {
            gate.start(20);  // not yet: look again
            return;
        }
        dialog.findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    });
    gate.setSingleShot(true);
    gate.start(0);
    dialog.exec();
    return cleanExit.Status();
}
