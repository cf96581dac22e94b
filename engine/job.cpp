#include "job.h"

#include <pthread.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>

#include "messages.h"
#include "ordering.h"
#include "suffix_filter.h"
#include "text_lines.h"

namespace sortwell {

namespace {

int Magnitude(int value) { return value == INT_MIN ? INT_MAX : std::abs(value); }

// A thread's copy of the live option values, refreshed when the host has changed one.
class LiveReader {
  public:
    LiveReader(const LiveValues& live, CodePage cp, bool wantSuffix, bool wantTestAddress)
        : live_(live), cp_(cp), wantSuffix_(wantSuffix), wantTestAddress_(wantTestAddress) {}

    // One atomic load when nothing changed. Returns the message for a typed text that the
    // code page cannot hold; the previous value of that text stays in use.
    std::optional<std::string> Refresh() {
        const uint64_t generation = live_.Generation();
        if (generation == generation_) return std::nullopt;
        generation_ = generation;
        LiveValues::Snapshot values = live_.Read();
        interval = Magnitude(ReadInteger(values.intervalText));
        maxLines = Magnitude(ReadInteger(values.maxLinesText));
        std::optional<std::string> failure;
        if (wantSuffix_ && values.suffixText != rawSuffix_) {
            rawSuffix_ = values.suffixText;
            if (auto converted = ConvertTypedText(rawSuffix_, live_.UserEncoding(), cp_)) {
                suffix = SuffixMatcher(*converted, cp_);
            } else {
                failure = Message(text::kSuffixNotConvertible);
            }
        }
        if (wantTestAddress_ && values.testAddress != rawTestAddress_) {
            rawTestAddress_ = values.testAddress;
            if (auto converted = ConvertTypedText(rawTestAddress_, live_.UserEncoding(), cp_)) {
                testAddress = std::move(*converted);
            } else {
                failure = Message(text::kTestAddressNotConvertible);
            }
        }
        return failure;
    }

    SuffixMatcher suffix;
    std::string testAddress;
    int interval = 0;  // 0: no test lines
    int maxLines = 0;  // 0: no split

  private:
    std::string Message(const char* head) const {
        return std::string(head) + CodePageName(cp_) + text::kNotConvertibleTail;
    }

    const LiveValues& live_;
    const CodePage cp_;
    const bool wantSuffix_;
    const bool wantTestAddress_;
    uint64_t generation_ = 0;
    std::string rawSuffix_;
    std::string rawTestAddress_;
};

uint64_t FreshSeed() {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
}

// Number of bytes a record's line takes in the chosen layout, CR LF included, and the
// writing of it.
struct LayoutLine {
    enum Kind { None, Address, AddressNameContact, AddressContact };

    static Kind FromOptions(const JobOptions& o) {
        if (o.layoutAddress) return Address;
        if (o.layoutAddressNameContact) return AddressNameContact;
        if (o.layoutAddressContact) return AddressContact;
        return None;
    }

    static size_t Format(Kind kind, const MailRecord& r, char* out) {
        char* p = out;
        auto put = [&p](std::string_view s) {
            std::memcpy(p, s.data(), s.size());
            p += s.size();
        };
        put(r.address);
        if (kind == AddressNameContact && !r.name.empty()) *p++ = ',', put(r.name);
        if (kind != Address && !r.contact.empty()) *p++ = ',', put(r.contact);
        *p++ = '\r';
        *p++ = '\n';
        return static_cast<size_t>(p - out);
    }
};

}  // namespace

Job::Job(IJobHost& host, JobRequest request)
    : host_(host),
      live_(host.Live()),
      fs_(request.fileSystem ? std::move(request.fileSystem) : PosixFileSystem()),
      m_inputFiles(std::move(request.inputFiles)),
      m_outputPath(std::move(request.outputPath)),
      m_options(request.options),
      m_orderKind(request.orderKind),
      m_encoding(request.encoding),
      m_exclusionList(std::move(request.exclusionList)),
      m_randomSeed(request.randomSeed ? *request.randomSeed : FreshSeed()),
      m_writeBufferSize(request.writeBufferSize),
      m_streamed(!m_options.removeDuplicates && !m_options.deleteSuffix && !m_options.orderOutput) {
}

Job::~Job() {
    Stop();
    Wait();
}

template <typename Body>
std::thread Job::Spawn(Body body) {
    running_->fetch_add(1, std::memory_order_acq_rel);
    return std::thread([this, body] {
        // A write to a pipe whose reader has gone must fail with an error that the writer
        // reports, not end the process: SIGPIPE stays pending on this thread and dies with it.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        body(this);
        running_->fetch_sub(1, std::memory_order_acq_rel);
    });
}

void Job::Start() {
    m_parseDone.Reset();
    m_orderDone.Reset();
    m_hParseThread = Spawn(ParseThreadProc);
    if (m_options.orderOutput) {
        if (m_orderKind == OrderKind::Ascending) m_hAscendThread = Spawn(AscendingOrderThreadProc);
        if (m_orderKind == OrderKind::Random) m_hRandomThread = Spawn(RandomOrderThreadProc);
    }
    m_hWriteThread = Spawn(WriteThreadProc);
}

void Job::Stop() {
    {
        std::lock_guard lock(reportMutex_);
        stopped_ = true;
        if (outcome_ == JobOutcome::Running) outcome_ = JobOutcome::Stopped;
    }
    m_stop.store(true);
    m_parseDone.Cancel();
    m_orderDone.Cancel();
}

void Job::Wait() {
    for (std::thread* t : {&m_hParseThread, &m_hAscendThread, &m_hRandomThread, &m_hWriteThread}) {
        if (t->joinable()) t->join();
    }
}

JobOutcome Job::Outcome() const {
    std::lock_guard lock(reportMutex_);
    return outcome_;
}

template <typename Report>
void Job::Gate(Report&& report) {
    std::lock_guard lock(reportMutex_);
    if (!stopped_) report();
}

void Job::SetStatus(const std::string& message) {
    Gate([&] { host_.SetStatusText(text::kStatusPrefix + message); });
}

void Job::ShowWarning(const std::string& message) {
    Gate([&] { host_.ShowWarning(message); });
}

void Job::Finish(JobOutcome outcome) {
    {
        std::lock_guard lock(reportMutex_);
        if (outcome_ == JobOutcome::Running) outcome_ = outcome;
        if (!stopped_) {
            if (outcome == JobOutcome::OpenFailed || outcome == JobOutcome::WriteFailed) {
                host_.ShowProgress(false);
            }
            if (outcome != JobOutcome::Succeeded) host_.SetStartCaption(text::kCaptionStart);
        }
    }
    // Nobody waits for a phase that will not come.
    m_parseDone.Cancel();
    m_orderDone.Cancel();
}

// ---- Parsing -------------------------------------------------------------------------------

bool Job::ReadInputFiles() {
    for (const std::string& path : m_inputFiles) {
        if (Stopping()) return false;
        SetStatus(text::kStatusParsingFormat + DisplayName(path));
        // Ordered output and duplicate removal visit the lines in random order.
        const auto access = (m_options.orderOutput || m_options.removeDuplicates)
                                ? IFileSystem::Access::Random
                                : IFileSystem::Access::Sequential;
        std::optional<FileBytes> bytes = fs_->ReadAll(path, access, m_stop);
        if (!bytes) {
            ShowWarning(text::kOpenInputFailed);
            continue;
        }
        m_inputData.push_back(std::move(*bytes));
    }
    return !Stopping();
}

bool Job::ConvertStartTexts(const std::vector<TextSummary>& inputs) {
    const bool typedTexts = m_options.deleteSuffix || m_options.insertTestAddress;
    if (m_encoding == EncodingChoice::Gbk) {
        m_codePage = CodePage::Gbk;
    } else if (m_encoding == EncodingChoice::Utf8) {
        m_codePage = CodePage::Utf8;
    } else if (typedTexts) {
        std::vector<std::string_view> texts;
        for (const TextSummary& input : inputs) texts.push_back(input.text);
        m_codePage = DetectCodePage(texts);
    }
    if (!typedTexts) return true;
    LiveReader reader(live_, m_codePage, m_options.deleteSuffix, m_options.insertTestAddress);
    if (auto failure = reader.Refresh()) {
        ShowWarning(*failure);
        Finish(JobOutcome::TextNotConvertible);
        return false;
    }
    return true;
}

void ParseThreadProc(Job* job) {
    if (!job->ReadInputFiles()) return;
    std::vector<TextSummary> texts;
    size_t lines = 0;
    for (const FileBytes& data : job->m_inputData) {
        texts.push_back(SummarizeText(data.View()));
        lines += texts.back().lines;
    }
    if (!job->ConvertStartTexts(texts)) return;
    if (job->m_streamed) {
        // Nothing changes the records: they are the lines, and the writer reads them itself.
        job->m_texts = std::move(texts);
        job->m_streamedCount = lines;
        job->m_parseDone.Set();
        return;
    }
    job->m_recordList.Reserve(lines);

    LiveReader reader(job->live_, job->m_codePage, job->m_options.deleteSuffix, false);
    const bool deleteSuffix = job->m_options.deleteSuffix;
    for (const TextSummary& summary : texts) {
        TextLines text(summary.text, summary.hasNul);
        std::string_view line;
        size_t addressLength;
        while (text.Next(line, addressLength)) {
            if (job->Stopping()) return;
            if (deleteSuffix) {
                if (auto failure = reader.Refresh()) job->ShowWarning(*failure);
                if (reader.suffix.Matches(line.substr(0, addressLength))) continue;
            }
            job->m_recordList.RouteRecord(line, addressLength);
        }
    }
    if (!job->m_recordList.EndRouting(job->m_options.removeDuplicates, job->m_stop)) return;
    // The job's exclusion list is fixed, so the test is made once here; the writer skips
    // marked records, and the list itself is no longer needed.
    if (job->m_options.excludeListed && job->m_exclusionList &&
        !job->m_recordList.MarkExcluded(*job->m_exclusionList, job->m_stop)) {
        return;
    }
    job->m_exclusionList.reset();
    job->m_parseDone.Set();
}

// ---- Ordering ------------------------------------------------------------------------------

void Job::OrderThreadBody(bool ascending) {
    if (!m_parseDone.Wait()) return;
    if (m_recordList.size() == 0) {
        SetStatus(ascending ? text::kStatusAllExcludedAscending : text::kStatusAllExcluded);
        Finish(JobOutcome::NoRecords);
        return;
    }
    SetStatus(text::kStatusOrdering);
    auto order = ascending ? AscendingOrder(m_recordList, m_stop)
                           : RandomOrder(m_recordList.size(), m_randomSeed, m_stop);
    if (!order) return;  // stopped
    m_order = std::move(*order);
    m_orderDone.Set();
}

void AscendingOrderThreadProc(Job* job) { job->OrderThreadBody(true); }
void RandomOrderThreadProc(Job* job) { job->OrderThreadBody(false); }

// ---- Writing -------------------------------------------------------------------------------

void WriteThreadProc(Job* job) {
    if (job->m_options.orderOutput) {
        if (job->m_orderKind == OrderKind::None) {
            // Ordering is on but no ordering kind was chosen: there is nothing to wait for.
            if (job->m_parseDone.Wait()) job->Finish(JobOutcome::NoOrdering);
            return;
        }
        if (!job->m_orderDone.Wait()) return;
    } else {
        if (!job->m_parseDone.Wait()) return;
        if (job->RecordCount() == 0) {
            job->SetStatus(text::kStatusAllExcluded);
            job->Finish(JobOutcome::NoRecords);
            return;
        }
    }
    job->WriteOutput();
}

void Job::WriteOutput() {
    const size_t total = RecordCount();
    const auto layout = LayoutLine::FromOptions(m_options);
    const bool exclude = m_options.excludeListed != 0;
    constexpr size_t kPrefetchDistance = 16;
    LiveReader live(live_, m_codePage, false, m_options.insertTestAddress);
    live.Refresh();

    std::unique_ptr<IOutputFile> file;
    std::unique_ptr<BufferedWriter> writer;
    int lastPosition = -1;

    // A stopped job ends within one stop check, but may still be flushing into a file of the
    // same name: emptying that file now would let its last lines land in this job's output.
    for (const auto& earlier : m_earlierJobs) {
        while (earlier->load(std::memory_order_acquire) != 0) {
            if (Stopping()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    m_earlierJobs.clear();

    auto openFile = [&]() -> bool {
        file = fs_->OpenWrite(OutputFileName(m_outputPath, m_fileIndex));
        if (!file) {
            ShowWarning(text::kOpenOutputFailed);
            Finish(JobOutcome::OpenFailed);
            return false;
        }
        writer = std::make_unique<BufferedWriter>(*file, m_writeBufferSize);
        SetStatus(text::kStatusWriting);
        Gate([&] {
            host_.SetProgressRange(0, 100);
            host_.SetProgressStep(5);
            host_.SetProgressPos(0);
            host_.ShowProgress(true);
        });
        lastPosition = 0;
        return true;
    };
    // Flushes and closes the current file; false (and the job ended) on any failure.
    auto closeFile = [&]() -> bool {
        const bool flushed = writer->Flush();
        writer.reset();
        const bool closed = file->Close();
        file.reset();
        if (flushed && closed) return true;
        ShowWarning(text::kWriteOutputFailed);
        Finish(JobOutcome::WriteFailed);
        return false;
    };

    if (!openFile()) return;
    int lineCount = 0;
    // Writes one record that is not excluded; false when the job has ended. `more` tells
    // whether records (excluded ones included) follow it.
    auto writeRecord = [&](std::string_view line, size_t addressLength, bool more) -> bool {
        if (layout != LayoutLine::None) {
            MailRecord record{line.substr(0, addressLength), {}, {}};
            if (layout != LayoutLine::Address) record = MakeMailRecord(line);
            const size_t room = line.size() + 4;  // at most the line plus CR LF
            if (char* out = writer->Reserve(room)) {
                writer->Commit(LayoutLine::Format(layout, record, out));
            }
            ++lineCount;
        }

        ++m_processedCount;
        const int position = static_cast<int>(static_cast<double>(m_processedCount) /
                                              static_cast<double>(total) * 100);
        if (position != lastPosition) {
            lastPosition = position;
            Gate([&] { host_.SetProgressPos(position); });
        }

        if (m_options.insertTestAddress) {
            if (auto failure = live.Refresh()) ShowWarning(*failure);
            if (live.interval != 0 && lineCount % live.interval == 0) {
                writer->AppendLine(live.testAddress);
                ++lineCount;
            }
        }
        if (!writer->ok()) {
            file->Close();
            ShowWarning(text::kWriteOutputFailed);
            Finish(JobOutcome::WriteFailed);
            return false;
        }
        if (m_options.splitOutput) {
            live.Refresh();
            if (live.maxLines != 0 && lineCount >= live.maxLines) {
                if (!closeFile()) return false;
                ++m_fileIndex;
                if (more) {
                    if (!openFile()) return false;
                    lineCount = 0;
                }
            }
        }
        return true;
    };
    // After a stop: the lines formatted before it are written, all complete.
    auto endAfterStop = [&] {
        if (writer) writer->Flush();
        if (file) file->Close();
    };

    if (m_streamed) {
        // Records are the input lines in reading order: write straight from the input.
        const ExclusionList* exclusions = exclude ? m_exclusionList.get() : nullptr;
        size_t visited = 0;
        for (const TextSummary& summary : m_texts) {
            TextLines text(summary.text, summary.hasNul);
            std::string_view line;
            size_t addressLength;
            while (text.Next(line, addressLength)) {
                if (Stopping()) return endAfterStop();
                ++visited;
                if (IsExcludedAddress(exclusions, line.substr(0, addressLength))) continue;
                if (!writeRecord(line, addressLength, visited < total)) return;
            }
        }
    } else {
        for (size_t i = 0; i < total; ++i) {
            if (Stopping()) return endAfterStop();
            size_t index = i;
            if (!m_order.empty()) {
                index = m_order[i];
                // Ordered records lie all over memory: fetch later ones early.
                if (i + 2 * kPrefetchDistance < total) {
                    __builtin_prefetch(m_recordList.RefAddress(m_order[i + 2 * kPrefetchDistance]));
                }
                if (i + kPrefetchDistance < total) {
                    __builtin_prefetch(m_recordList.LineStart(m_order[i + kPrefetchDistance]));
                }
            }
            if (exclude && m_recordList.Excluded(index)) continue;
            const std::string_view line = m_recordList.Line(index);
            if (!writeRecord(line, m_recordList.Address(index).size(), i + 1 < total)) return;
        }
    }
    if (file && !closeFile()) return;

    std::lock_guard lock(reportMutex_);
    if (stopped_) return;
    host_.SetStatusText(std::string(text::kStatusPrefix) + text::kStatusDone);
    host_.ShowProgress(false);
    host_.SetStartCaption(text::kCaptionStart);
    host_.ShowSuccess(text::kOutputSucceeded, text::kSuccessCaption);
    outcome_ = JobOutcome::Succeeded;
}

// ---- Controller ----------------------------------------------------------------------------

JobController::~JobController() {
    if (current_) current_->Stop();
    for (auto& job : retired_) job->Stop();
    current_.reset();
    retired_.clear();
}

void JobController::Start(JobRequest request) {
    if (current_) {
        current_->Stop();
        retired_.push_back(std::move(current_));
    }
    std::erase_if(retired_, [](const std::unique_ptr<Job>& job) { return job->Finished(); });
    current_ = std::make_unique<Job>(host_, std::move(request));
    std::vector<std::shared_ptr<const std::atomic<int>>> earlier;
    for (const auto& job : retired_) earlier.push_back(job->RunningThreads());
    current_->WaitBeforeWriting(std::move(earlier));
    host_.SetStartCaption(text::kCaptionStop);
    current_->Start();
}

void JobController::Stop() {
    if (current_) current_->Stop();
    host_.SetStartCaption(text::kCaptionStart);
    host_.SetStatusText(std::string(text::kStatusPrefix) + text::kStatusStopped);
}

JobOutcome JobController::Wait() {
    if (!current_) return JobOutcome::Stopped;
    current_->Wait();
    return current_->Outcome();
}

}  // namespace sortwell
