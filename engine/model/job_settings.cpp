/*
 * Turns a front end's form into the typed settings of a job, or into the first reason it cannot
 * start. BuildJobSettings runs its checks in a fixed order, then copies the form and has
 * ParseLiveFields convert the texts a running job uses. The checks and the conversion share
 * ReadInteger, but only the checks reject zero and negative numbers.
 */
#include "model/job_settings.h"

#include <climits>
#include <cstdlib>

namespace sortwell {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The magnitude of INT_MIN does not fit in an int and std::abs would overflow on it, so it becomes
// INT_MAX.
int Magnitude(int value) { return value == INT_MIN ? INT_MAX : std::abs(value); }

// Empty, zero and negative checks of one numeric field.
std::optional<SettingsError> CheckCount(std::string_view text, SettingsError empty,
                                        SettingsError zero, SettingsError negative) {
    // Blank text also reads as 0, so it is told apart here, before the number is looked at.
    if (TrimWhitespace(text).empty()) return empty;
    const int value = ReadInteger(text);
    if (value == 0) return zero;
    if (value < 0) return negative;
    return std::nullopt;
}

Layout LayoutOf(const JobOptions& o) {
    if (o.layoutAddress) return Layout::Address;
    if (o.layoutAddressNameContact) return Layout::AddressNameContact;
    if (o.layoutAddressContact) return Layout::AddressContact;
    return Layout::None;
}

}  // namespace

// The result points into the caller's characters and must not outlive them. Text of white space
// alone gives an empty view.
std::string_view TrimWhitespace(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

int ReadInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Held at INT_MAX + 1 after every digit, so a long run of digits cannot overflow. Negated,
        // that cap is exactly INT_MIN; unsigned input is lowered to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

LiveSettings ParseLiveFields(const LiveFields& fields) {
    LiveSettings live;
    live.suffix = fields.suffixText;
    live.testAddress = fields.testAddress;
    // Nothing is refused here: "-5" gives 5, and blank text gives 0, which means no test lines.
    live.interval = Magnitude(ReadInteger(fields.intervalText));
    live.maxLines = Magnitude(ReadInteger(fields.maxLinesText));
    return live;
}

std::optional<SettingsError> CheckInputFiles(size_t count) {
    if (count == 0) return SettingsError::NoInputFiles;
    return std::nullopt;
}

SettingsResult BuildJobSettings(const JobForm& form) {
    const JobOptions& o = form.options;
    std::optional<SettingsError> error = CheckInputFiles(form.inputFiles.size());
    // Each check runs only while no error is set, so the earliest failure is the one reported. A
    // field whose option is off may hold anything.
    if (!error && o.insertTestAddress) {
        error = CheckCount(form.fields.intervalText, SettingsError::IntervalEmpty,
                           SettingsError::IntervalZero, SettingsError::IntervalNegative);
    }
    if (!error && o.splitOutput) {
        error = CheckCount(form.fields.maxLinesText, SettingsError::MaxLinesEmpty,
                           SettingsError::MaxLinesZero, SettingsError::MaxLinesNegative);
    }
    if (!error && o.excludeListed && TrimWhitespace(form.exclusionPath).empty()) {
        error = SettingsError::ExclusionFileEmpty;
    }
    if (error) return {std::nullopt, *error};

    JobSettings s;
    s.inputFiles = form.inputFiles;
    s.outputPath = form.outputPath;
    s.layout = LayoutOf(o);
    s.removeDuplicates = o.removeDuplicates != 0;
    s.excludeListed = o.excludeListed != 0;
    s.deleteSuffix = o.deleteSuffix != 0;
    s.splitOutput = o.splitOutput != 0;
    s.insertTestAddress = o.insertTestAddress != 0;
    s.orderOutput = o.orderOutput != 0;
    s.orderKind = form.orderKind;
    s.encoding = form.encoding;
    s.userEncoding = form.userEncoding;
    s.ignoreCase = form.ignoreCase;
    s.dropInvalid = form.dropInvalid;
    // With the option off, a list or path left in the form is dropped. The path is passed on only
    // when the job reads the file itself, since PlanJob takes a non-empty path as the order to
    // read it.
    if (s.excludeListed) {
        s.exclusionList = form.exclusionList;
        if (form.jobReadsExclusion) s.exclusionPath = form.exclusionPath;
    }
    s.live = ParseLiveFields(form.fields);
    // The error value here is only a filler; callers must look at whether settings is set before
    // reading error.
    return {std::move(s), SettingsError::NoInputFiles};
}

}  // namespace sortwell
