// Whether an address has the form of a mailbox that a mail server could accept, judged offline
// from its bytes alone. Nothing is rewritten: an address either passes as it stands or not.
#pragma once

#include <string_view>

#include "text/code_page.h"

namespace sortwell {

// True when `address` is local@domain with:
// - exactly one @ outside a quoted local part; local part 1-64 bytes, domain 1-253, all <= 254;
// - a local part that is a dot-atom (letters, digits, !#$%&'*+-/=?^_`{|}~ and non-ASCII
//   characters; no dot first, last or twice in a row) or a quoted string: between two double
//   quotes, printable ASCII (space included) other than " and \, non-ASCII characters, and
//   pairs of \ with a printable ASCII byte;
// - a domain of at least two labels joined by single dots, each 1-63 bytes of letters, digits,
//   hyphens and non-ASCII characters, no hyphen first or last, the last label not all digits;
//   or an address literal: [a.b.c.d] (four decimal numbers 0-255, no leading zero) or
//   [IPv6:...] (an IPv6 address in its text form, :: and a dotted IPv4 tail allowed; the tag
//   in any case);
// - no tab, control byte or space anywhere but in a quoted local part.
// Non-ASCII characters are bytes >= 0x80; in GBK a lead byte 0x81-0xFE with a trail byte
// 0x40-0xFE (not 0x7F) is one character, so a trail byte that reads as @, \ or [ is part of its
// character, not that sign.
bool IsPlausibleMailbox(std::string_view address, CodePage cp);

}  // namespace sortwell
