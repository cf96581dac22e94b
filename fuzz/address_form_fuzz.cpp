// The mailbox form check: never reads past the address, and agrees with the plain reading of
// mailbox_reference.h on every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "filters/address_form.h"
#include "byte_text.h"
#include "mailbox_reference.h"

using namespace sortwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const CodePage cp = data[0] & 1 ? CodePage::Utf8 : CodePage::Gbk;
    // A heap block of the address's exact size, so that a read past its end is caught.
    const size_t length = size - 1;
    auto bytes = std::make_unique<char[]>(length == 0 ? 1 : length);
    if (length != 0) std::memcpy(bytes.get(), data + 1, length);
    const std::string_view address(length == 0 ? nullptr : bytes.get(), length);

    const bool quick = IsPlausibleMailbox(address, cp);
    const bool plain = reference::IsPlausibleMailbox(address, cp);
    if (quick != plain) {
        std::fprintf(stderr, "%s under %s: check %d, reference %d\n",
                     test_text::Escaped(address).c_str(), CodePageName(cp), quick, plain);
        std::abort();
    }
    return 0;
}
