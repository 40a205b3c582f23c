// Scriptlet and trigger sections: options, the owning package, the
// interpreter and its requirement, the body, and the trigger conditions.
#include <cstring>

#include "core/nurk/nurk.h"
#include "core/zollog.h"
#include "lib/zolflags.h"
#include "spec/spec_internal.h"
#include "spec/spec_section_read.h"

namespace {

// What sets one section apart from the others. A nonzero triggerCode sends the parser down the
// trigger branch, where tag, progTag and slot are not used.
struct ScriptSection {
    int part;
    const char *name;
    zolTagVal tag;
    uint32_t senseBits;
    zolTagVal progTag;
    int32_t triggerCode; // 0 for a scriptlet
    int slot;
};

// Rows with no sense bits still give an interpreter requirement, marked with ZOLSENSE_INTERP
// alone.
const ScriptSection kScriptSections[] = {
    {PART_PRE, "%pre", ZOLTAG_PREIN, ZOLSENSE_SCRIPT_PRE, ZOLTAG_PREINPROG, 0, SCRIPT_SLOT_PRE},
    {PART_POST, "%post", ZOLTAG_POSTIN, ZOLSENSE_SCRIPT_POST, ZOLTAG_POSTINPROG, 0,
     SCRIPT_SLOT_POST},
    {PART_PREUN, "%preun", ZOLTAG_PREUN, ZOLSENSE_SCRIPT_PREUN, ZOLTAG_PREUNPROG, 0,
     SCRIPT_SLOT_PREUN},
    {PART_POSTUN, "%postun", ZOLTAG_POSTUN, ZOLSENSE_SCRIPT_POSTUN, ZOLTAG_POSTUNPROG, 0,
     SCRIPT_SLOT_POSTUN},
    {PART_PRETRANS, "%pretrans", ZOLTAG_PRETRANS, 0, ZOLTAG_PRETRANSPROG, 0,
     SCRIPT_SLOT_PRETRANS},
    {PART_POSTTRANS, "%posttrans", ZOLTAG_POSTTRANS, 0, ZOLTAG_POSTTRANSPROG, 0,
     SCRIPT_SLOT_POSTTRANS},
    {PART_VERIFYSCRIPT, "%verifyscript", ZOLTAG_VERIFYSCRIPT, ZOLSENSE_SCRIPT_VERIFY,
     ZOLTAG_VERIFYSCRIPTPROG, 0, SCRIPT_SLOT_VERIFY},
    {PART_TRIGGERPREIN, "%triggerprein", ZOLTAG_TRIGGERSCRIPTS, 0, ZOLTAG_TRIGGERSCRIPTPROG,
     TRIGGER_CODE_PREIN, -1},
    {PART_TRIGGERIN, "%triggerin", ZOLTAG_TRIGGERSCRIPTS, 0, ZOLTAG_TRIGGERSCRIPTPROG,
     TRIGGER_CODE_IN, -1},
    {PART_TRIGGERUN, "%triggerun", ZOLTAG_TRIGGERSCRIPTS, 0, ZOLTAG_TRIGGERSCRIPTPROG,
     TRIGGER_CODE_UN, -1},
    {PART_TRIGGERPOSTUN, "%triggerpostun", ZOLTAG_TRIGGERSCRIPTS, 0, ZOLTAG_TRIGGERSCRIPTPROG,
     TRIGGER_CODE_POSTUN, -1},
};

const char kDefaultProgram[] = "/bin/sh";

// Adds a trigger script and returns its index, which ties the conditions parsed later to it.
// Indexes run 0, 1, 2 within a package. An empty script or a null file leaves its "has" flag
// unset, so absent can be told from present.
int32_t addTriggerEntry(Package pkg, const std::string *file, const std::string &script,
                        const std::string &prog) {
    zolSpecTriggerFile_s tf;
    tf.index = pkg->triggerFiles.empty() ? 0 : pkg->triggerFiles.back().index + 1;
    if (file) {
        tf.fileName = *file;
        tf.hasFileName = true;
    }
    if (!script.empty()) {
        tf.script = script;
        tf.hasScript = true;
    }
    tf.prog = prog;
    pkg->triggerFiles.push_back(std::move(tf));
    return pkg->triggerFiles.back().index;
}

} // namespace

// Returns the code of the section that follows, or -1. Everything needed from the section line is
// taken or copied before the body is read, because reading moves spec->line and spec->lineNum on.
int parseScriptSection(zolSpec spec, int parsePart) {
    const ScriptSection *sec = nullptr;
    for (const ScriptSection &s : kScriptSections)
        if (s.part == parsePart)
            sec = &s;
    if (sec == nullptr)
        return -1;

    std::string reqargs;
    if (sec->triggerCode) {
        // The line is cut at the first "--". From "%triggerin -p /bin/sh -- foo > 1" the option
        // parser sees only the part before the dashes, and " foo > 1" is kept as the condition
        // list.
        char *dd = strstr(spec->line, "--");
        if (dd == nullptr) {
            zolLog(ZOLLOG_ERR, "line %d: triggers must have --: %s\n", spec->lineNum,
                   spec->line);
            return -1;
        }
        *dd = '\0';
        reqargs = dd + 2;
    }

    std::vector<std::string> words;
    if (int rc = zolSpecSplit(spec->line, &words)) {
        zolLog(ZOLLOG_ERR, "line %d: Error parsing %s: %s\n", spec->lineNum, sec->name,
               nurkErrorText(rc));
        return -1;
    }
    // A failed option parse is not tested here; sectionNamedPackage reports it, after the options
    // that were read have been checked.
    zolSpecOptionResult opts = zolSpecParseOptions(
        words, {{'p', zolSpecOptionKind::String},
                {'n', zolSpecOptionKind::String},
                {'f', zolSpecOptionKind::String}});
    std::string prog = kDefaultProgram;
    std::string name;
    bool haveName = false;
    int flag = 0;
    std::unique_ptr<std::string> file;
    for (const zolSpecOptionHit &hit : opts.hits) {
        switch (hit.name) {
        case 'p':
            prog = hit.arg;
            // "<lua>" passes this check, while "<lua" and "bin/sh" are refused. If -p is repeated,
            // the last one counts.
            if (!prog.empty() && prog[0] == '<') {
                if (prog.back() != '>') {
                    zolLog(ZOLLOG_ERR, "line %d: internal script must end with '>': %s\n",
                           spec->lineNum, prog.c_str());
                    return -1;
                }
            } else if (prog.empty() || prog[0] != '/') {
                zolLog(ZOLLOG_ERR, "line %d: script program must begin with '/': %s\n",
                       spec->lineNum, prog.c_str());
                return -1;
            }
            break;
        // The -n form gives a full package name, hence flag 1; a plain operand keeps flag 0 and is
        // joined to the main package's name.
        case 'n':
            name = hit.arg;
            haveName = true;
            flag = 1;
            break;
        case 'f':
            file = std::make_unique<std::string>(hit.arg);
            break;
        default:
            break;
        }
    }
    Package pkg = nullptr;
    if (sectionNamedPackage(spec, opts, name, haveName, flag, &pkg))
        return -1;
    // The program tag serves as the mark that this scriptlet was seen, since it is stored even
    // when the body is empty. Triggers may repeat, so they skip the test.
    if (!sec->triggerCode && headerHasTag(pkg->header, sec->progTag)) {
        zolLog(ZOLLOG_ERR, "line %d: Second %s\n", spec->lineNum, sec->name);
        return -1;
    }

    std::vector<std::string> progArgv;
    if (int rc = zolSpecSplit(prog.c_str(), &progArgv)) {
        zolLog(ZOLLOG_ERR, "line %d: Error parsing %s: %s\n", spec->lineNum, sec->name,
               nurkErrorText(rc));
        return -1;
    }
    // progArgv[0] is used without further checks below, so at least one word is needed.
    if (progArgv.empty()) {
        zolLog(ZOLLOG_ERR, "line %d: script program must begin with '/': %s\n", spec->lineNum,
               prog.c_str());
        return -1;
    }
    const int sectionLine = spec->lineNum;
    std::string sectionText = spec->line;

    std::string body;
    // Lines are joined exactly as read, since blanks and comments can matter to the interpreter.
    int nextPart = collectSection(spec, STRIP_NOTHING, [&body](const char *line) { body += line; });
    if (nextPart < 0)
        return -1;
    // A body made up of white space alone becomes empty here, and then no script text is stored
    // for it.
    while (!body.empty() && specIsSpace(static_cast<unsigned char>(body.back())))
        body.pop_back();

    // The bracketed form is refused only now, once the body has been read, so the message uses the
    // saved line number.
    if (progArgv[0][0] == '<') {
        zolLog(ZOLLOG_ERR, "line %d: unsupported internal script: %s\n", sectionLine,
               progArgv[0].c_str());
        return -1;
    }

    Header h = pkg->header;
    // Only the program is required, not its arguments: "/bin/sh -e" adds a requirement on
    // "/bin/sh".
    addSpecDependency(spec, h, ZOLTAG_REQUIREFLAGS, progArgv[0].c_str(), nullptr,
                      sec->senseBits | ZOLSENSE_INTERP, 0);

    if (sec->triggerCode) {
        int32_t index = addTriggerEntry(pkg, file.get(), body, progArgv[0]);
        // Messages of the condition list name the section line.
        int savedLine = spec->lineNum;
        char *savedText = spec->line;
        spec->lineNum = sectionLine;
        spec->line = sectionText.data();
        int rc = parseDependencyList(spec, pkg, reqargs.c_str(), sec->triggerCode, index, 0);
        // Restored before rc is tested, so that an error return does not leave spec->line pointing
        // into the local sectionText.
        spec->lineNum = savedLine;
        spec->line = savedText;
        if (rc)
            return -1;
    } else {
        if (progArgv.size() == 1) {
            headerPutString(h, sec->progTag, progArgv[0].c_str());
        } else {
            // These pointers borrow from progArgv, which must stay unchanged until headerPut has
            // run.
            std::vector<const char *> av;
            for (const std::string &w : progArgv)
                av.push_back(w.c_str());
            // The interpreter tags are single strings in the tag table; a
            // program with arguments is stored as an array all the same.
            zoltd_s td;
            zoltdReset(&td);
            td.tag = sec->progTag;
            td.type = ZOLTYPE_STRING_ARRAY;
            td.count = static_cast<uint32_t>(av.size());
            td.data = av.data();
            headerPut(h, &td, HEADERPUT_DEFAULT);
            zollibRequireFeature(spec, h, "ScriptletInterpreterArgs", "4.0.3-1");
        }
        if (!body.empty())
            headerPutString(h, sec->tag, body.c_str());
        // The file name moves into the package's slot for this kind of scriptlet. The slot is -1
        // for triggers, so this line must stay in the scriptlet branch.
        if (file)
            pkg->scriptFiles[sec->slot] = std::move(file);
    }
    return nextPart;
}
