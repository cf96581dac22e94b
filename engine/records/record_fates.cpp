#include "records/record_fates.h"

#include <algorithm>
#include <charconv>

namespace sortwell {

namespace {

// A note in reading order is its fate's letter, for a repeat the origin of its first record
// ("input:line"), a space, then the record's line.
constexpr char kFateLetters[] = {'s', 'i', 'r', 'x'};
// A stored record's note comes after the records dropped at its place, and after its line
// when the record holds its address alone.
constexpr uint64_t kStoredNote = UINT64_MAX;
constexpr uint64_t kLineNote = UINT64_MAX - 1;
constexpr char kLineLetter = 'l';

std::string Note(RecordFate fate, std::string_view origin, std::string_view line) {
    std::string note;
    note.reserve(origin.size() + line.size() + 2);
    note += kFateLetters[static_cast<int>(fate)];
    note += origin;
    note += ' ';
    note += line;
    return note;
}

bool ParseOrigin(std::string_view text, RecordOrigin& origin) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const char* end = text.data() + text.size();
    return std::from_chars(text.data(), text.data() + colon, origin.input).ec == std::errc() &&
           std::from_chars(text.data() + colon + 1, end, origin.line).ec == std::errc();
}

}  // namespace

RecordFates::RecordFates(std::shared_ptr<IFileSystem> disk, std::string tempParent,
                         uint64_t budget)
    : disk_(std::move(disk)),
      reading_(*disk_, tempParent, budget / 2, stop_, RunOrder::Key, std::nullopt),
      repeats_(*disk_, tempParent, budget / 4, stop_, RunOrder::Folded, std::nullopt),
      origins_(*disk_, tempParent, budget / 4, stop_, RunOrder::Key, std::nullopt) {}

void RecordFates::Dropped(uint64_t place, RecordFate fate, std::string_view line) {
    std::lock_guard lock(mutex_);
    ++counts_[static_cast<int>(fate)];
    Take([&] { reading_.Add(dropped_++, place, Note(fate, {}, line)); });
}

void RecordFates::LineOf(uint64_t place, std::string_view line) {
    std::lock_guard lock(mutex_);
    Take([&] {
        std::string note(1, kLineLetter);
        note += ' ';
        note.append(line);
        reading_.Add(kLineNote, place, std::move(note));
    });
}

void RecordFates::Stored(uint64_t place, RecordOrigin origin) {
    std::lock_guard lock(mutex_);
    Take([&] {
        origins_.Add(0, place, std::to_string(origin.input) + ":" + std::to_string(origin.line));
    });
}

void RecordFates::Repeat(uint64_t place, uint64_t first, std::string_view matchKey,
                         std::string_view line) {
    std::lock_guard lock(mutex_);
    ++counts_[static_cast<int>(RecordFate::Repeat)];
    std::string entry;
    entry.reserve(matchKey.size() + line.size() + 1);
    entry.append(matchKey);
    entry += ',';
    entry.append(line);
    Take([&] { repeats_.Add(first, place, std::move(entry)); });
}

void RecordFates::Excluded(uint64_t place, std::string_view line) {
    std::lock_guard lock(mutex_);
    ++counts_[static_cast<int>(RecordFate::Excluded)];
    Take([&] { reading_.Add(kStoredNote, place, Note(RecordFate::Excluded, {}, line)); });
}

uint64_t RecordFates::Count(RecordFate fate) const {
    std::lock_guard lock(mutex_);
    return counts_[static_cast<int>(fate)];
}

bool RecordFates::Each(const Emit& onEach) {
    std::lock_guard lock(mutex_);
    if (failure_) throw *failure_;
    // By address, then by the record each repeat named: the first named is the earliest
    // record of that address, the one every repeat of it is said to repeat.
    std::string address;
    uint64_t first = 0;
    bool any = false;
    const bool grouped = repeats_.Each([&](const RunEntry& e) {
        if (!any || e.Address() != address) {
            address.assign(e.Address());
            first = e.seq;
            any = true;
        }
        // By that first record, after its origin; the repeat's own place rides along.
        origins_.Add(e.key + 1, first, std::string(e.line.substr(e.addressLength + 1)));
        return true;
    });
    if (!grouped) return false;

    uint64_t originAt = 0;
    std::string origin;
    bool known = false;
    const bool joined = origins_.Each([&](const RunEntry& e) {
        if (e.seq == 0) {
            originAt = e.key;
            origin.assign(e.line);
            known = true;
            return true;
        }
        // Every place a repeat names was stored, and its origin noted.
        reading_.Add(kStoredNote, e.seq - 1,
                     Note(RecordFate::Repeat, known && originAt == e.key ? origin : "0:0",
                          e.line));
        return true;
    });
    if (!joined) return false;

    std::string lineAt;  // the line of the record at `lineAtPlace`, when it held its address alone
    uint64_t lineAtPlace = 0;
    bool hasLine = false;
    return reading_.Each([&](const RunEntry& e) {
        const std::string_view note = e.line;
        const size_t space = note.find(' ');
        if (note[0] == kLineLetter) {
            lineAt.assign(note.substr(space + 1));
            lineAtPlace = e.key;
            hasLine = true;
            return true;
        }
        const auto fate = static_cast<RecordFate>(
            std::find(std::begin(kFateLetters), std::end(kFateLetters), note[0]) -
            std::begin(kFateLetters));
        std::string_view line = note.substr(space + 1);
        if (hasLine && e.seq == kStoredNote && e.key == lineAtPlace) line = lineAt;
        if (fate != RecordFate::Repeat) return onEach(fate, line, nullptr);
        RecordOrigin at;
        ParseOrigin(note.substr(1, space - 1), at);
        return onEach(fate, line, &at);
    });
}

}  // namespace sortwell
