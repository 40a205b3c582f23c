// Planned file actions of prepared transactions: package files written by
// the project's package writer, a sandbox database filled by real
// installs, and real files on disk.
#pragma once

#include "tests/unit/run/run_fixture.h"

#include <map>
#include <string>
#include <vector>

#include "core/zolmacro.h"
#include "lib/transfiles.h"
#include "lib/zolfi.h"

namespace disptest {

using runfix::Outcome;
using runfix::Texts;

// One element after the preparation.
struct Element {
    std::string nevra;
    int type = 0;
    std::map<std::string, int> actions; // path -> zolFileAction
    int replaced = 0;                    // replaced-file records
};

struct Prepared {
    Outcome outcome;
    std::vector<Element> elements;
    int action(size_t element, const std::string &path) const {
        if (element >= elements.size())
            return -100;
        auto it = elements[element].actions.find(path);
        return it == elements[element].actions.end() ? -99 : it->second;
    }
};

struct Options {
    zoltransFlags flags = 0;
    zolprobFilterFlags filter = 0;
    bool upgrade = false;
    uint32_t color = 0;
    uint32_t prefcolor = 0;
    Texts erase;  // installed package names to erase as well
    Texts macros; // "name value" definitions for the set's creation
};

class Dispositions : public runfix::Run {
  protected:
    // Prepares (without installing) the package files and erasures of
    // opts and returns every element's planned actions and the problems.
    Prepared prepare(const Texts &files, const Options &opts = {}) {
        for (const std::string &m : opts.macros) {
            size_t sp = m.find(' ');
            addMacro(nullptr, m.substr(0, sp).c_str(), nullptr, m.substr(sp + 1).c_str(), -1);
        }
        zolts ts = newSet(opts.flags | ZOLTRANS_FLAG_BUILD_PROBS);
        zoltsSetColor(ts, opts.color);
        zoltsSetPrefColor(ts, opts.prefcolor);
        for (const std::string &f : files)
            EXPECT_EQ(addFile(ts, f, opts.upgrade ? ZOLTS_ADD_UPGRADE : ZOLTS_ADD_INSTALL), 0) << f;
        for (const std::string &n : opts.erase) {
            zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_NAME, n.c_str(), 0);
            while (Header h = mi ? zoldbNextIterator(mi) : nullptr)
                EXPECT_EQ(zoltsAddEraseElement(ts, h, 0), 0);
            zoldbFreeIterator(mi);
        }
        Prepared p;
        std::vector<std::vector<std::string>> paths;
        for (int e = 0; e < zoltsNElements(ts); e++) {
            zolte te = zoltsElement(ts, e);
            zolfi fi = zolteFI(te);
            std::vector<std::string> v;
            for (int i = 0; i < zolfiFC(fi); i++)
                v.push_back(zolfiFNIndex(fi, i));
            paths.push_back(v);
        }
        p.outcome = runSet(ts, opts.filter);
        for (const std::string &m : opts.macros)
            delMacro(nullptr, m.substr(0, m.find(' ')).c_str());
        for (int e = 0; e < zoltsNElements(ts); e++) {
            zolte te = zoltsElement(ts, e);
            Element el;
            el.nevra = zolteNEVRA(te) ? zolteNEVRA(te) : "";
            el.type = zolteType(te);
            zolfs fs = zolteGetFileStates(te);
            for (size_t i = 0; i < paths[static_cast<size_t>(e)].size(); i++)
                el.actions[paths[static_cast<size_t>(e)][i]] = zolfsGetAction(fs, static_cast<uint32_t>(i));
            el.replaced = zolfsNumReplaced(fs);
            p.elements.push_back(el);
        }
        zoltsFree(ts);
        return p;
    }
};

} // namespace disptest
