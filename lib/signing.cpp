// Signing through the outside OpenPGP signing program: the configured
// kind, the pass phrase and its test, one detached signature.
#include "lib/signing.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "core/zolargsplit.h"
#include "core/zoldeferred.h"
#include "core/zolintl.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"
#include "core/zolstring.h"
#include "lib/signature.h"
#include "platform/zolsys.h"
#include "platform/zolsys_signing.h"

namespace {

bool signingEnabled = true;

// The terminal buffer of zolGetPassPhrase.
constexpr size_t PASS_MAX = 4096;
char passBuffer[PASS_MAX];

// The signing program's name in messages.
const char SIGNER[] = "gpg";
// Macros that name the files of one signing run.
const char PLAINTEXT_MACRO[] = "__plaintext_filename";
const char SIGNATURE_MACRO[] = "__signature_filename";
const char SIG_SUFFIX[] = ".sig";
// Environment of the signing program.
const char ENV_HOME[] = "GNUPGHOME";
const char ENV_LC_ALL[] = "LC_ALL";
const char ENV_MALLOC_CHECK[] = "MALLOC_CHECK_";

// A signature larger than the signature header's data store could never
// be stored, nor read back.
constexpr int64_t SIG_MAX = ZOL_SIGH_MAX_DL;

std::string expand(const char *macro) {
    char *s = zolExpand(macro, nullptr);
    std::string out = s ? s : "";
    zolFree(s);
    return out;
}

// A file name as a macro body that expands back to itself and stays one
// word when the command is split.
std::string quotedName(const char *name) {
    std::string out;
    for (const char *p = name; *p; p++) {
        char c = *p;
        if (c == '%')
            out += '%';
        else if (c == '\\' || c == '"' || c == '\'' || isspace(static_cast<unsigned char>(c)))
            out += '\\';
        out += c;
    }
    return out;
}

bool hasIdentity() {
    return !expand("%{?_gpg_name}").empty();
}

// The child of one command: its words from the macro, or false when there
// are fewer than a path and a program name.
bool commandChild(const char *macro, zolsysSecretChild &child) {
    std::string text = expand(macro);
    int argc = 0;
    const char **argv = nullptr;
    if (nurkSplitArgString(text.c_str(), &argc, &argv) != 0 || argc < 2) {
        zolFree(argv);
        return false;
    }
    child.program = argv[0];
    for (int i = 1; i < argc; i++)
        child.argv.emplace_back(argv[i]);
    zolFree(argv);
    return true;
}

void setHome(zolsysSecretChild &child) {
    std::string home = expand("%{?_gpg_path}");
    if (!home.empty())
        child.setEnv.emplace_back(ENV_HOME, zolsysMapPath(home.c_str()));
    child.unsetEnv.emplace_back(ENV_MALLOC_CHECK);
}

// Runs the child with the pass phrase and a newline on descriptor 3. The
// wait status, or -1 when the program did not run or could not be handed
// the pass phrase (logged).
int runWithPassPhrase(const zolsysSecretChild &child, const char *passPhrase,
                      bool signing = false) {
    // Built in one allocation, so no copy of the pass phrase is left
    // behind in memory that is not wiped.
    size_t len = passPhrase ? strlen(passPhrase) : 0;
    std::string secret;
    secret.reserve(len + 1);
    secret.append(passPhrase ? passPhrase : "", len);
    secret += '\n';
    zolsysSecretResult res;
    int rc = zolsysRunWithSecret(child, secret.data(), secret.size(), &res);
    zolsysWipe(secret.data(), secret.size());
    if (rc != 0) {
        if (signing && res.pipeErrno != 0) {
            errno = res.pipeErrno;
            zolLog(ZOLLOG_ERR, _("Couldn't create pipe for signing: %m"));
        } else {
            zolLog(ZOLLOG_ERR, _("Could not exec %s: %s\n"), SIGNER, strerror(errno));
        }
        return -1;
    }
    if (res.execErrno != 0) {
        zolLog(ZOLLOG_ERR, _("Could not exec %s: %s\n"), SIGNER, strerror(res.execErrno));
        return res.status;
    }
    if (res.writeErrno != 0) {
        zolLog(ZOLLOG_ERR, _("Could not pass the pass phrase to %s: %s\n"), SIGNER,
               strerror(res.writeErrno));
        return -1;
    }
    return res.status;
}

// Reads the signature file whole; 0 with the packet, else 1 (logged).
int readSignatureFile(const std::string &sigfile, uint8_t **pktp, size_t *pktlenp) {
    struct stat st;
    if (zolsysStat(sigfile.c_str(), &st) != 0) {
        zolLog(ZOLLOG_ERR, _("gpg failed to write signature\n"));
        return 1;
    }
    zolLog(ZOLLOG_DEBUG, "GPG sig size: %zd\n", static_cast<ssize_t>(st.st_size));
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > SIG_MAX) {
        zolLog(ZOLLOG_ERR, _("unable to read the signature\n"));
        return 1;
    }
    size_t size = static_cast<size_t>(st.st_size);
    auto *pkt = static_cast<uint8_t *>(zolMalloc(size));
    FD_t fd = Fopen(sigfile.c_str(), "r.ufdio");
    ssize_t got = -1;
    if (fd && !Ferror(fd))
        got = Fread(pkt, 1, size, fd);
    if (fd)
        Fclose(fd);
    if (got != static_cast<ssize_t>(size)) {
        zolFree(pkt);
        zolLog(ZOLLOG_ERR, _("unable to read the signature\n"));
        return 1;
    }
    zolLog(ZOLLOG_DEBUG, "Got %zd bytes of GPG sig\n", static_cast<ssize_t>(size));
    *pktp = pkt;
    *pktlenp = size;
    return 0;
}

// The kind of the key's algorithm, or 0 when the packet is not exactly
// one V3 or V4 RSA or DSA signature.
int32_t adjustedKind(int32_t kind, const uint8_t *pkt, size_t len) {
    pgpDig dig = pgpNewDig();
    int32_t out = 0;
    if (pgpPrtPkts(pkt, len, dig, 0) == 0 && dig->signature.tag == PGPTAG_SIGNATURE &&
        (dig->signature.version == 3 || dig->signature.version == 4)) {
        uint8_t algo = dig->signature.pubkey_algo;
        bool rsa = algo == PGPPUBKEYALGO_RSA;
        bool dsa = algo == PGPPUBKEYALGO_DSA;
        if (rsa || dsa) {
            out = kind;
            switch (kind) {
            case ZOLSIGTAG_DSA:
                out = rsa ? ZOLSIGTAG_RSA : kind;
                break;
            case ZOLSIGTAG_RSA:
                out = dsa ? ZOLSIGTAG_DSA : kind;
                break;
            case ZOLSIGTAG_PGP:
            case ZOLSIGTAG_PGP5:
                out = dsa ? ZOLSIGTAG_GPG : kind;
                break;
            case ZOLSIGTAG_GPG:
                out = rsa ? ZOLSIGTAG_PGP : kind;
                break;
            default:
                break;
            }
        }
    }
    pgpFreeDig(dig);
    return out;
}

} // namespace

bool zolIsSignatureKind(int32_t sigTag) {
    switch (sigTag) {
    case ZOLSIGTAG_DSA:
    case ZOLSIGTAG_RSA:
    case ZOLSIGTAG_PGP:
    case ZOLSIGTAG_GPG:
    case ZOLSIGTAG_PGP5:
        return true;
    default:
        return false;
    }
}

int zolLookupSignatureType(int action) {
    switch (action) {
    case ZOLLOOKUPSIG_DISABLE:
        signingEnabled = false;
        return 0;
    case ZOLLOOKUPSIG_ENABLE:
        signingEnabled = true;
        break;
    case ZOLLOOKUPSIG_QUERY:
        break;
    default:
        return 0;
    }
    if (!signingEnabled)
        return 0;
    std::string name = expand("%{?_signature}");
    if (name.empty() || zolStrCaseCmp(name.c_str(), "none") == 0)
        return 0;
    if (zolStrCaseCmp(name.c_str(), "pgp") == 0 || zolStrCaseCmp(name.c_str(), "pgp5") == 0)
        return ZOLSIGTAG_PGP;
    if (zolStrCaseCmp(name.c_str(), "gpg") == 0)
        return ZOLSIGTAG_GPG;
    return -1;
}

int zolCheckPassPhrase(const char *passPhrase, int sigTag) {
    if (!zolIsSignatureKind(sigTag)) {
        zolLog(ZOLLOG_ERR, _("Invalid %%_signature spec in macro file\n"));
        return 1;
    }
    zolsysSecretChild child;
    child.nullStdin = true;
    child.nullStdout = true;
    // The program's complaints are shown with -v only.
    child.nullStderr = zollogSetMask(0) <= ZOLLOG_MASK_DEFAULT;
    setHome(child);
    if (!commandChild("%{?__gpg_check_password_cmd}", child)) {
        zolLog(ZOLLOG_ERR, _("Could not exec %s: %s\n"), SIGNER, strerror(ENOENT));
        return 1;
    }
    int status = runWithPassPhrase(child, passPhrase);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

char *zolGetPassPhrase(const char *prompt, int sigTag) {
    if (!zolIsSignatureKind(sigTag)) {
        zolLog(ZOLLOG_ERR, _("Invalid %%_signature spec in macro file\n"));
        return nullptr;
    }
    if (!hasIdentity()) {
        zolLog(ZOLLOG_ERR, _("You must set \"%%_gpg_name\" in your macro file\n"));
        return nullptr;
    }
    if (zolsysReadSecret(prompt ? prompt : "", passBuffer, sizeof passBuffer) < 0) {
        zolClearPassPhrase();
        return nullptr;
    }
    if (zolCheckPassPhrase(passBuffer, sigTag) != 0) {
        zolClearPassPhrase();
        return nullptr;
    }
    return passBuffer;
}

void zolClearPassPhrase(void) { zolsysWipe(passBuffer, sizeof passBuffer); }

char *zolFreePassPhrase(char *passPhrase) {
    if (passPhrase) {
        zolsysWipe(passPhrase, strlen(passPhrase));
        zolFree(passPhrase);
    }
    return nullptr;
}

int makeGPGSignature(const char *file, int32_t *sigTagp, uint8_t **pktp, size_t *pktlenp,
                     const char *passPhrase) {
    if (pktp)
        *pktp = nullptr;
    if (pktlenp)
        *pktlenp = 0;
    if (!file || !sigTagp || !pktp || !pktlenp)
        return 1;
    std::string sigfile = std::string(file) + SIG_SUFFIX;

    // The command names both files through these macros; they exist only
    // while the command is expanded. The program is no part of this
    // system: it is given the host's form of "/@unixroot" paths.
    addMacro(nullptr, PLAINTEXT_MACRO, nullptr, quotedName(zolsysMapPath(file).c_str()).c_str(),
             -1);
    addMacro(nullptr, SIGNATURE_MACRO, nullptr,
             quotedName(zolsysMapPath(sigfile.c_str()).c_str()).c_str(), -1);
    zolsysSecretChild child;
    setHome(child);
    child.setEnv.emplace_back(ENV_LC_ALL, "C");
    bool runnable = commandChild("%{?__gpg_sign_cmd}", child);
    delMacro(nullptr, PLAINTEXT_MACRO);
    delMacro(nullptr, SIGNATURE_MACRO);

    int rc = 1;
    if (!runnable) {
        zolLog(ZOLLOG_ERR, _("Could not exec %s: %s\n"), SIGNER, strerror(ENOENT));
    } else {
        int status = runWithPassPhrase(child, passPhrase, true);
        if (status < 0) {
            // Already logged.
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            zolLog(ZOLLOG_ERR, _("gpg exec failed (%d)\n"),
                   WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        } else if (readSignatureFile(sigfile, pktp, pktlenp) == 0) {
            int32_t kind = adjustedKind(*sigTagp, *pktp, *pktlenp);
            if (kind == 0) {
                zolLog(ZOLLOG_ERR, _("gpg wrote no single V3 or V4 RSA or DSA signature\n"));
                *pktp = static_cast<uint8_t *>(zolFree(*pktp));
                *pktlenp = 0;
            } else {
                *sigTagp = kind;
                rc = 0;
            }
        }
    }
    // Whatever the program left behind goes.
    struct stat st;
    if (zolsysLstat(sigfile.c_str(), &st) == 0)
        deferredUnlink(sigfile.c_str());
    return rc;
}
