// Collects what the code under test logs, each message after its level's
// prefix, for as long as the collector lives.
#pragma once

#include <string>

#include "core/zollog.h"

namespace zoltest {

class LogCapture {
  public:
    LogCapture() { zollogSetCallback(collect, this); }
    ~LogCapture() { zollogSetCallback(nullptr, nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    const std::string &text() const { return text_; }
    void clear() { text_.clear(); }

  private:
    static int collect(zollogRec *rec, void *data) {
        auto *self = static_cast<LogCapture *>(data);
        self->text_ += std::string(zollogLevelPrefix(rec->level)) + (rec->message ? rec->message : "");
        return 0;
    }
    std::string text_;
};

} // namespace zoltest
