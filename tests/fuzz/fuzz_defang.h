// Fuzz inputs that are read as configuration may name files to open. A name
// under /dev or /proc can be a pipe or a device that never reaches end of
// file, which a fuzzer can only report as a hang. Such names are spoilt
// before the input is used; everything else is kept byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string zolFuzzDefang(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *word : {"/dev", "/proc", "/sys"}) {
        for (size_t pos = text.find(word); pos != std::string::npos;
             pos = text.find(word, pos + 1))
            text[pos + 1] = 'x';
    }
    return text;
}
