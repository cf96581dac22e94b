// A job's settings as typed values, built once from what a front end collects, and the
// values a running job takes at the moment of use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/code_page.h"
#include "filters/exclusion_list.h"
#include "io/file_io.h"

namespace sortwell {

// Check states (0 or 1) of the nine option boxes, as a front end captures them at job start.
struct JobOptions {
    int layoutAddress = 1;
    int layoutAddressNameContact = 0;
    int layoutAddressContact = 0;
    int excludeListed = 0;
    int deleteSuffix = 0;
    int removeDuplicates = 0;
    int splitOutput = 0;
    int orderOutput = 0;
    int insertTestAddress = 0;
};

// The ordering drop-down: index 0 random, index 1 ascending, -1 nothing chosen.
enum class OrderKind { None = -1, Random = 0, Ascending = 1 };

// The columns written for a record: the first layout box that is ticked.
// Whole is the jobs' own: each line as it was read (a record format's inner lines, which hold
// the record as it is written); no option chooses it.
enum class Layout { Address, AddressNameContact, AddressContact, None, Whole };

// The values a running job reads at the moment of use. Typed texts stay in the encoding they
// were typed in; the job converts them to its code page.
struct LiveSettings {
    std::string suffix;       // the text whose addresses are dropped
    std::string testAddress;  // the test line, exactly as typed
    int interval = 0;         // a test line after every `interval` lines; 0: none
    int maxLines = 0;         // lines a split file holds; 0: no split
    bool operator==(const LiveSettings&) const = default;
};

// The four fields that a job reads while it runs, as texts.
struct LiveFields {
    std::string suffixText;
    std::string intervalText;
    std::string testAddress;
    std::string maxLinesText;
};

// Reads the fields the way a running job takes them: numbers as atoi does, a negative
// number as its magnitude, text that is not a number as 0.
LiveSettings ParseLiveFields(const LiveFields& fields);

// Everything a front end collects for a job: texts and check states.
struct JobForm {
    std::vector<std::string> inputFiles;  // in list order
    std::string outputPath;
    JobOptions options;
    OrderKind orderKind = OrderKind::Random;
    EncodingChoice encoding = EncodingChoice::Auto;
    LiveFields fields;
    std::string exclusionPath;  // the chosen exclusion file, empty when none
    std::shared_ptr<const ExclusionList> exclusionList;  // that file's list, once loaded
    // The job reads the exclusion file itself when it starts, within its memory budget (a
    // front end that loads the list when the file is chosen leaves this off).
    bool jobReadsExclusion = false;
    std::string userEncoding = "UTF-8";  // the iconv name of the encoding texts are typed in
    bool ignoreCase = false;  // repeats and exclusion compare addresses with letters folded
    bool dropInvalid = false;  // records whose address lacks a mailbox's form are dropped
};

class RecordFates;

struct JobSettings {
    std::vector<std::string> inputFiles;
    std::string outputPath;
    Layout layout = Layout::Address;
    bool removeDuplicates = false;
    bool excludeListed = false;
    bool deleteSuffix = false;
    bool splitOutput = false;
    bool insertTestAddress = false;
    bool orderOutput = false;
    OrderKind orderKind = OrderKind::Random;  // used when orderOutput is set
    EncodingChoice encoding = EncodingChoice::Auto;
    std::string userEncoding = "UTF-8";
    // Set only when excludeListed is: the list a front end loaded when the file was chosen,
    // or else the file that the job reads itself.
    std::shared_ptr<const ExclusionList> exclusionList;
    std::string exclusionPath;
    // Repeats and excluded addresses are found with the ASCII letters of addresses folded (in
    // the job's code page); what is written stays as it stood, and ascending order stays
    // byte order.
    bool ignoreCase = false;
    // Records whose address (the key as read) does not have the form of a mailbox are dropped
    // as they are read, like those that hold the suffix.
    bool dropInvalid = false;
    LiveSettings live;

    // Not from the form: how the job runs.
    std::shared_ptr<IFileSystem> fileSystem;  // the real one when null
    // The exclusion file the job reads is opened through this one; the fileSystem when null.
    std::shared_ptr<IFileSystem> exclusionFileSystem;
    // The file system hands the job each record's key in its held form (text/ordered_key.h).
    bool heldKeys = false;
    // Where the job notes what becomes of each record it does not write, for a report of
    // them (records/record_fates.h); none when null.
    std::shared_ptr<RecordFates> fates;
    std::optional<uint64_t> randomSeed;       // a fresh seed when empty
    size_t writeBufferSize = size_t{1} << 20;
    size_t readBlockSize = size_t{1} << 18;
    // Bytes of records a job holds in memory before it sorts them in runs on disk; nullopt:
    // a share of the memory available when the job starts.
    std::optional<uint64_t> memoryBudget;
    std::string tempParent;  // where the job's private folder of runs goes; empty: $TMPDIR, /tmp
    // The longest line read, whatever the budget (a line must fit in memory once); an input
    // that passes it without ending its line is cut there with an error. A larger budget reads
    // longer lines: up to a quarter of it.
    uint64_t maxLineBytes = uint64_t{64} << 20;
    // The most line bytes held in memory at once, whatever the budget (a record finds its line
    // by a 31-bit offset): records beyond it go to runs on disk.
    uint64_t maxStoreBytes = uint64_t{1} << 31;

    bool Ascending() const { return orderOutput && orderKind == OrderKind::Ascending; }
    // With nothing that drops or moves records, the lines go straight from input to output.
    bool Streamed() const {
        return !removeDuplicates && !deleteSuffix && !dropInvalid && !orderOutput;
    }
};

// Why a job cannot start, in the order the checks are made.
enum class SettingsError {
    NoInputFiles,
    IntervalEmpty,
    IntervalZero,
    IntervalNegative,
    MaxLinesEmpty,
    MaxLinesZero,
    MaxLinesNegative,
    ExclusionFileEmpty,
};

struct SettingsResult {
    std::optional<JobSettings> settings;  // set when the job may start
    SettingsError error = SettingsError::NoInputFiles;
};

// Checks the form (input files, then interval, maximum lines and exclusion file) and builds
// the settings. A front end that asks for the output file only after the input-file check
// makes that check first with CheckInputFiles.
SettingsResult BuildJobSettings(const JobForm& form);
std::optional<SettingsError> CheckInputFiles(size_t count);

// Reads an integer the way atoi does: leading white space, an optional sign and decimal
// digits up to the first other character; 0 when the text does not start with a number.
// Values past the int range are clamped.
int ReadInteger(std::string_view text);

std::string_view TrimWhitespace(std::string_view text);

}  // namespace sortwell
