// Shows byte strings readably in test failure messages: printable ASCII as is, every other
// byte as \xNN.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sortwell::test_text {

inline std::string Escaped(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out + "\"";
}

}  // namespace sortwell::test_text
