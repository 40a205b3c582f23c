// Fixtures for header tests, made by the independent Python blob writer
// (tests/tools/hdrblob.py) from JSON descriptions at test time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/zolmem.h"
#include "lib/header.h"

namespace blobtool {

inline std::string runTool(const std::string &json) {
    char path[] = "/tmp/hdrblob-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    if (write(fd, json.data(), json.size()) != static_cast<ssize_t>(json.size()))
        throw std::runtime_error("write failed");
    close(fd);
    std::string cmd = std::string("/usr/bin/python3 " ZOL_SOURCE_DIR "/tests/tools/hdrblob.py < ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[65536];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int rc = p ? pclose(p) : -1;
    unlink(path);
    if (rc != 0)
        throw std::runtime_error("hdrblob.py failed on: " + json);
    return out;
}

// One blob from one description.
inline std::string make(const std::string &json) { return runTool(json); }

// Many blobs from a list of descriptions, in one run of the tool.
inline std::vector<std::string> makeMany(const std::vector<std::string> &jsons) {
    std::string list = "[";
    for (size_t i = 0; i < jsons.size(); i++)
        list += (i ? "," : "") + jsons[i];
    list += "]";
    std::string hex = runTool(list);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < hex.size()) {
        size_t nl = hex.find('\n', pos);
        std::string line = hex.substr(pos, nl - pos);
        std::string bin;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bin.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        out.push_back(bin);
        pos = nl == std::string::npos ? hex.size() : nl + 1;
    }
    return out;
}

} // namespace blobtool

// Loads a copy of the bytes; the test owns the result.
inline Header load(const std::string &blob) { return headerCopyLoad(blob.data(), blob.size()); }

// The exported blob, or "<refused>" when the header cannot be exported.
inline std::string exportOf(Header h) {
    size_t len = 0;
    void *b = headerUnloadBlob(h, &len);
    if (b == nullptr)
        return "<refused>";
    std::string s(static_cast<char *>(b), len);
    zolFree(b);
    return s;
}
