// The package state machine's life cycle and the dispatch of its stages.
#include "lib/psm.h"

#include <memory>
#include <system_error>
#include <thread>

#include "core/zolmem.h"
#include "lib/psm_internal.h"
#include "lib/script.h"
#include "lib/zolfi.h"
#include "lib/zoltd_owned.h"

// Creates, counts and releases the machines, and routes a stage code to the function that carries
// it out. zolpsmNext records the stage and calls zolpsmStage, directly or in a worker thread;
// zolpsmRunScript stores its tags in the machine first and then takes the same dispatch. A machine
// starts with one reference, and zolpsmFree is the call that gives up the last one.
int _psm_debug = 0;
int _psm_threads = 0;

namespace {

constexpr const char kTraceLink[] = "--> psm %p ++ %d %s\n";
constexpr const char kTraceUnlink[] = "--> psm %p -- %d: %s\n";

struct StageName {
    zolpsmStageCode code;
    const char *name;
};
// pkgStageString returns these names as they stand, including the leading blanks of some.
constexpr StageName kStageNames[] = {
    {PSM_UNKNOWN, "unknown"},      {PSM_INIT, "init"},
    {PSM_PRE, "pre"},              {PSM_PROCESS, "process"},
    {PSM_POST, "post"},            {PSM_UNDO, "undo"},
    {PSM_FINI, "fini"},            {PSM_PKGINSTALL, "  install"},
    {PSM_PKGERASE, "    erase"},   {PSM_PKGCOMMIT, "   commit"},
    {PSM_CREATE, "create"},        {PSM_NOTIFY, "notify"},
    {PSM_DESTROY, "destroy"},      {PSM_COMMIT, "commit"},
    {PSM_CHROOT_IN, "chrootin"},   {PSM_CHROOT_OUT, "chrootout"},
    {PSM_SCRIPT, "script"},        {PSM_TRIGGERS, "triggers"},
    {PSM_IMMED_TRIGGERS, "immedtriggers"}, {PSM_ZOLIO_FLAGS, "zolioflags"},
    {PSM_ZOLDB_ADD, "zoldbadd"},   {PSM_ZOLDB_REMOVE, "zoldbremove"},
};

int payloadOpenMode(zolpsm psm) {
    Header h = zolteHeader(psm->te);
    const char *compressor = h ? headerGetString(h, ZOLTAG_PAYLOADCOMPRESSOR) : nullptr;
    // A header without a compressor tag, or no header at all, gives "r.gzip". The mode is built as
    // a string of its own before the header is let go.
    psm->payloadMode = std::string("r.") + (compressor ? compressor : "gzip");
    headerFree(h);
    return 0;
}

} // namespace

const char *pkgStageString(zolpsmStageCode stage) {
    for (const StageName &s : kStageNames)
        if (s.code == stage)
            return s.name;
    return "???";
}

zolpsm zolpsmLink(zolpsm psm, const char *msg) {
    if (psm)
        psm->nrefs.link(psm, msg, _psm_debug != 0, kTraceLink);
    return psm;
}

zolpsm zolpsmUnlink(zolpsm psm, const char *msg) {
    // The last reference is left alone here, since dropping it without the clean-up in zolpsmFree
    // would leak the machine. The result is NULL either way.
    if (psm && psm->nrefs.count() > 1)
        psm->nrefs.unlink(psm, msg, _psm_debug != 0, kTraceUnlink);
    return nullptr;
}

zolpsm zolpsmNew(zolts ts, zolte te) {
    auto owner = std::make_unique<zolpsm_s>();
    zolpsm psm = owner.release();
    psm->ts = zoltsLink(ts, "zolpsmNew at: psm:1125");
    // te is stored without a reference, so the element must outlive the machine.
    psm->te = te;
    psm->fi = zolfiLink(zolteFI(te), "zolpsmNew at: psm:1132");
    return psm;
}

zolpsm zolpsmFree(zolpsm psm) {
    if (!psm)
        return nullptr;
    // With other holders left this drops one reference and nothing else; the members are released
    // only for the last holder.
    if (psm->nrefs.count() > 1)
        return zolpsmUnlink(psm, "zolpsmFree at: psm:1091");
    psm->fi = zolfiFree(psm->fi);
    psm->ts = zoltsFree(psm->ts);
    psm->nrefs.unlink(psm, "zolpsmFree at: psm:1101", _psm_debug != 0, kTraceUnlink);
    psm->failedFile = static_cast<char *>(zolFree(psm->failedFile));
    // Takes the machine back so that it is deleted on return, after its members were let go.
    std::unique_ptr<zolpsm_s> owner(psm);
    return nullptr;
}

int zolpsmStage(zolpsm psm, zolpsmStageCode stage) {
    if (!psm)
        return ZOLSCRIPT_FAILED;
    switch (stage) {
    case PSM_PKGINSTALL:
    case PSM_PKGERASE:
        return psmInstallErase(psm, stage);
    case PSM_INIT:
        return psmInit(psm);
    case PSM_PRE:
        return psmPre(psm);
    case PSM_PROCESS:
        return psmProcess(psm);
    case PSM_POST:
        return psmPost(psm);
    case PSM_FINI:
        return psmFini(psm);
    case PSM_COMMIT:
        return psmCommit(psm);
    case PSM_CHROOT_IN:
        return psmChrootIn(psm);
    case PSM_CHROOT_OUT:
        return psmChrootOut(psm);
    case PSM_SCRIPT:
        return runInstScript(psm);
    case PSM_TRIGGERS:
        return runTriggers(psm);
    case PSM_IMMED_TRIGGERS:
        return runImmedTriggers(psm);
    case PSM_ZOLIO_FLAGS:
        return payloadOpenMode(psm);
    case PSM_NOTIFY:
        (void)zoltsNotify(psm->ts, psm->te, psm->what, psm->amount, psm->total);
        return 0;
    case PSM_ZOLDB_ADD:
        return psmDbAdd(psm);
    case PSM_ZOLDB_REMOVE:
        return psmDbRemove(psm, zolteDBInstance(psm->te));
    // Codes without a case, such as PSM_UNDO or PSM_CREATE, do nothing and count as success.
    default:
        return 0;
    }
}

int zolpsmNext(zolpsm psm, zolpsmStageCode stage) {
    if (!psm)
        return ZOLSCRIPT_FAILED;
    psm->nextStage = stage;
    if (_psm_threads) {
        int rc = 0;
        try {
            // rc is captured by reference, which holds because join comes before it is read or
            // goes out of scope. If the thread cannot be started, the constructor throws before
            // the stage has begun, so the call at the end runs it once.
            std::thread worker([psm, stage, &rc] { rc = zolpsmStage(psm, stage); });
            worker.join();
            return rc;
        } catch (const std::system_error &) {
            // No thread to be had: the stage runs here instead.
        }
    }
    return zolpsmStage(psm, stage);
}

int zolpsmRunScript(zolpsm psm, zolTagVal scriptTag, zolTagVal progTag) {
    if (!psm)
        return ZOLSCRIPT_FAILED;
    psm->scriptTag = scriptTag;
    psm->progTag = progTag;
    // For other scripts stepName keeps whatever value the machine already had.
    if (scriptTag == ZOLTAG_VERIFYSCRIPT)
        psm->stepName = "verify";
    return zolpsmStage(psm, PSM_SCRIPT);
}
