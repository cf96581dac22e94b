// The columns of an output line: a line's fields in the chosen layout.
#pragma once

#include <cstring>
#include <string_view>

#include "model/job_settings.h"
#include "text/mail_record.h"

namespace sortwell {

// The most bytes FormatLine writes for a line of `lineSize` bytes.
inline size_t FormattedSizeBound(size_t lineSize) { return lineSize + 2; }

// Writes the record of `line` in `layout` to `out`, without a line end, and returns the
// number of bytes written. `addressLength` is the length of the line's first field. Empty
// name and contact fields are left out together with their comma; fields after the third
// are dropped. Layout::None writes the address alone (the writer drops it).
inline size_t FormatLine(Layout layout, std::string_view line, size_t addressLength, char* out) {
    if (layout == Layout::Whole) {
        std::memcpy(out, line.data(), line.size());
        return line.size();
    }
    if (layout == Layout::Address || layout == Layout::None || addressLength == line.size()) {
        std::memcpy(out, line.data(), addressLength);
        return addressLength;
    }
    const MailRecord r = MakeMailRecord(line);
    // A line that already reads address,name,contact with both filled in is copied whole.
    if (layout == Layout::AddressNameContact && !r.name.empty() && !r.contact.empty() &&
        r.contact.data() + r.contact.size() == line.data() + line.size()) {
        std::memcpy(out, line.data(), line.size());
        return line.size();
    }
    char* p = out;
    auto put = [&p](std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    };
    put(r.address);
    if (layout == Layout::AddressNameContact && !r.name.empty()) *p++ = ',', put(r.name);
    if (!r.contact.empty()) *p++ = ',', put(r.contact);
    return static_cast<size_t>(p - out);
}

}  // namespace sortwell
