// Building containers and headers for the query-format tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../header/blobtool.h"
#include "core/zolmem.h"
#include "lib/hdrformat.h"
#include "lib/header.h"
#include "lib/zoltd.h"

namespace qftest {

// A container over storage of its own: numbers of one width, strings, or
// bytes.
class Value {
  public:
    static Value num(zolTagType type, std::vector<uint64_t> v) {
        Value x(type);
        size_t w = type == ZOLTYPE_INT16 ? 2 : type == ZOLTYPE_INT32 ? 4 : type == ZOLTYPE_INT64 ? 8 : 1;
        x.bytes_.resize(v.size() * w);
        for (size_t i = 0; i < v.size(); i++) {
            uint8_t *p = x.bytes_.data() + i * w;
            if (w == 1) *p = (uint8_t)v[i];
            if (w == 2) { uint16_t t = (uint16_t)v[i]; memcpy(p, &t, 2); }
            if (w == 4) { uint32_t t = (uint32_t)v[i]; memcpy(p, &t, 4); }
            if (w == 8) memcpy(p, &v[i], 8);
        }
        x.td_.count = (uint32_t)v.size();
        x.td_.data = x.bytes_.data();
        return x;
    }
    static Value str(const char *s) {
        Value x(ZOLTYPE_STRING);
        x.strs_ = {s};
        x.td_.count = 1;
        x.td_.data = const_cast<char *>(x.strs_[0].c_str());
        return x;
    }
    static Value strs(zolTagType type, std::vector<std::string> v) {
        Value x(type);
        x.strs_ = std::move(v);
        for (auto &s : x.strs_)
            x.ptrs_.push_back(const_cast<char *>(s.c_str()));
        x.td_.count = (uint32_t)x.ptrs_.size();
        x.td_.data = x.ptrs_.data();
        return x;
    }
    static Value bin(std::string b) {
        Value x(ZOLTYPE_BIN);
        x.bytes_.assign(b.begin(), b.end());
        x.td_.count = (uint32_t)b.size();
        x.td_.data = x.bytes_.data();
        return x;
    }
    Value(const Value &o) : Value(o.td_.type) { *this = o; }
    Value &operator=(const Value &o) {
        bytes_ = o.bytes_;
        strs_ = o.strs_;
        ptrs_.clear();
        td_ = o.td_;
        if (td_.type == ZOLTYPE_STRING) {
            td_.data = const_cast<char *>(strs_[0].c_str());
        } else if (td_.type == ZOLTYPE_STRING_ARRAY || td_.type == ZOLTYPE_I18NSTRING) {
            for (auto &s : strs_)
                ptrs_.push_back(const_cast<char *>(s.c_str()));
            td_.data = ptrs_.data();
        } else {
            td_.data = bytes_.data();
        }
        return *this;
    }
    zoltd td() { return &td_; }

  private:
    explicit Value(zolTagType type) {
        zoltdReset(&td_);
        td_.type = type;
    }
    zoltd_s td_;
    std::vector<uint8_t> bytes_;
    std::vector<std::string> strs_;
    std::vector<char *> ptrs_;
};

// Renders v with the named format; "" width means "%".
inline std::string render(const char *format, Value v, const char *width = "%", int index = -1) {
    headerFormatFunction f = headerFormatByName(format);
    if (!f)
        return "(no such format)";
    zoltd td = v.td();
    if (index >= 0)
        zoltdSetIndex(td, index);
    char *s = f(td, width);
    std::string r = s;
    zolFree(s);
    return r;
}

struct HeaderFree {
    void operator()(Header h) const { headerFree(h); }
};
using HeaderPtr = std::unique_ptr<std::remove_pointer_t<Header>, HeaderFree>;

// A header loaded from a blob that the independent Python blob writer made
// from a JSON description.
inline HeaderPtr loadBlob(const std::string &json) {
    std::string blob = blobtool::make(json);
    return HeaderPtr(headerCopyLoad(blob.data(), blob.size()));
}

// Puts a value under a tag without the typed puts' table check, so that
// tests can give a tag a type it must not have.
inline void putRaw(Header h, zolTagVal tag, Value v) {
    zoltd td = v.td();
    td->tag = tag;
    headerPut(h, td, HEADERPUT_DEFAULT);
}

inline void putStrings(Header h, zolTagVal tag, std::vector<std::string> v) {
    putRaw(h, tag, Value::strs(ZOLTYPE_STRING_ARRAY, std::move(v)));
}
inline void putU32(Header h, zolTagVal tag, std::vector<uint64_t> v) {
    putRaw(h, tag, Value::num(ZOLTYPE_INT32, std::move(v)));
}
inline void putStr(Header h, zolTagVal tag, const char *s) { putRaw(h, tag, Value::str(s)); }

// The expansion, or "error: " and the error text.
inline std::string expand(Header h, const std::string &fmt) {
    const char *err = nullptr;
    char *s = headerFormat(h, fmt.c_str(), &err);
    if (!s)
        return std::string("error: ") + (err ? err : "(no text)");
    std::string r = s;
    zolFree(s);
    return r;
}

// The value of a tag read with virtual tags allowed, each element rendered
// in the string format and joined by "|"; "(none)" when there is no value.
inline std::string getText(Header h, zolTagVal tag) {
    zoltd td = zoltdNew();
    std::string r;
    if (!headerGet(h, tag, td, HEADERGET_EXT)) {
        r = "(none)";
    } else {
        zoltdInit(td);
        bool first = true;
        while (zoltdNext(td) >= 0) {
            char *s = zoltdFormat(td, 0, nullptr);
            r += (first ? "" : "|") + std::string(s);
            zolFree(s);
            first = false;
        }
    }
    zoltdFreeData(td);
    zoltdFree(td);
    return r;
}

} // namespace qftest
