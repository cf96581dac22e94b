// The line reader and field splitting: blocks of whole lines from files read in small pieces,
// cut into address, name and contact and formatted in every layout. Reading the same bytes in
// blocks of another size must give the same lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/input_reader.h"
#include "text/line_layout.h"
#include "memory_files.h"
#include "text/text_lines.h"

using namespace sortwell;

namespace {

std::vector<std::string> ReadLines(fuzz::MemoryFiles& files, size_t blockSize) {
    std::atomic<bool> stop{false};
    InputReader reader(files, {"a", "b"}, blockSize, stop);
    reader.SetLineLimit(1 << 16);
    std::vector<std::string> lines;
    InputChunk chunk;
    std::string formatted;
    while (reader.Next(chunk)) {
        TextLines text(chunk.Text());
        size_t addressLength = 0;
        for (std::string_view line; text.Next(line, addressLength);) {
            if (addressLength > line.size()) std::abort();
            const std::string_view address = line.substr(0, addressLength);
            if (address.find(',') != std::string_view::npos) std::abort();
            for (Layout layout : {Layout::Address, Layout::AddressNameContact,
                                  Layout::AddressContact}) {
                formatted.resize(FormattedSizeBound(line.size()));
                const size_t n = FormatLine(layout, line, addressLength, formatted.data());
                if (n > line.size() || formatted.compare(0, addressLength, address) != 0)
                    std::abort();
            }
            lines.emplace_back(line);
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Byte 0: the block size and read piece; byte 1: where the first file ends.
    const size_t blockSize = 1 + data[0] % 64;
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t cut = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);
    fuzz::MemoryFiles files;
    files.files["a"] = bytes.substr(0, cut);
    files.files["b"] = bytes.substr(cut);
    files.piece = 1 + data[0] / 64;
    const std::vector<std::string> small = ReadLines(files, blockSize);
    files.piece = SIZE_MAX;
    const std::vector<std::string> whole = ReadLines(files, 1 << 16);  // beyond any input
    if (small != whole) std::abort();
    return 0;
}
