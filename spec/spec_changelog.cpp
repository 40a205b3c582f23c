// The %changelog section: dated entries of the main package, newest first.
#include <cstring>
#include <iterator>
#include <ctime>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "spec/spec_internal.h"

namespace {

const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// A month's index here is both its tm_mon and its row in kMonthDays.
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// February has 29 days in every year.
const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int kFirstYear = 1990;
constexpr int kLastYear = 2999;
// At noon UTC the calendar date is the same in zones from UTC-12 to UTC+11.
constexpr int kNoon = 12;
// Times are stored in 32 bits; a later one would wrap into the past.
constexpr int64_t kLastTime = 2147483647;

bool isSpace(char c) { return specIsSpace(static_cast<unsigned char>(c)); }

// Splits off the next white-space separated word of *p.
bool nextWord(const char **p, std::string *word) {
    const char *s = *p;
    while (*s && isSpace(*s))
        s++;
    const char *start = s;
    while (*s && !isSpace(*s))
        s++;
    *p = s;
    if (s == start)
        return false;
    word->assign(start, static_cast<size_t>(s - start));
    return true;
}

bool wholeNumber(const std::string &w, int lo, int hi, int *value) {
    // Nine digits at most keep v within an int (999999999 is below 2147483647). A sign is refused
    // as a non-digit; leading zeros pass, so 05 reads as 5.
    if (w.empty() || w.size() > 9)
        return false;
    int v = 0;
    for (char c : w) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

void addChangelogEntry(Header h, uint32_t time, const char *name, const char *text) {
    headerPutUint32(h, ZOLTAG_CHANGELOGTIME, &time, 1);
    headerPutString(h, ZOLTAG_CHANGELOGNAME, name);
    headerPutString(h, ZOLTAG_CHANGELOGTEXT, text);
}

} // namespace

// Reads the first four words, as in Mon Jan 1 2024, and ignores what follows, so a whole entry
// line can be passed. Returns -1 and leaves *secs alone on failure. The weekday must be a known
// name but is not compared with the date.
int changelogDateToTime(const char *datestr, uint32_t *secs) {
    const char *p = datestr;
    std::string day, month, mday, year;
    if (!nextWord(&p, &day) || !nextWord(&p, &month) || !nextWord(&p, &mday) ||
        !nextWord(&p, &year))
        return -1;
    bool knownDay = false;
    for (const char *d : kDays)
        knownDay = knownDay || day == d;
    if (!knownDay)
        return -1;
    int mon = -1;
    for (int i = 0; i < static_cast<int>(std::size(kMonths)); i++)
        if (month == kMonths[i])
            mon = i;
    if (mon < 0)
        return -1;
    int dom, yr;
    if (!wholeNumber(mday, 0, kMonthDays[mon], &dom) ||
        !wholeNumber(year, kFirstYear, kLastYear, &yr))
        return -1;
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_mday = dom;
    tm.tm_mon = mon;
    // tm counts years from 1900 and months from 0: 1 January 2024 is stored as 124, 0, 1 and gives
    // 1704110400 at noon.
    tm.tm_year = yr - 1900;
    tm.tm_hour = kNoon;
    // Universal time directly: the environment's TZ is never touched.
    time_t t = timegm(&tm);
    // The 32-bit limit falls on 19 January 2038 at 03:14:07, so the 18th is the last day accepted,
    // although wholeNumber lets years up to 2999 through.
    if (t == static_cast<time_t>(-1) || static_cast<int64_t>(t) > kLastTime ||
        static_cast<int64_t>(t) < 0)
        return -1;
    *secs = static_cast<uint32_t>(t);
    return 0;
}

// Returns 0, or 2 at the first malformed entry; those before it are in the header by then. Null or
// blank text adds nothing and is no error.
int addChangelogText(zolSpec spec, Header h, const char *sb) {
    (void)spec;
    int64_t trimtime = zolExpandNumeric("%{?_changelog_trimtime}");
    uint32_t lastTime = 0;
    std::string all(sb ? sb : "");
    size_t s = 0;
    while (s < all.size() && isSpace(all[s]))
        s++;
    while (s < all.size()) {
        if (all[s] != '*') {
            zolLog(ZOLLOG_ERR, "%%changelog entries must start with *\n");
            return 2;
        }
        size_t nl = all.find('\n', s);
        if (nl == std::string::npos) {
            zolLog(ZOLLOG_ERR, "incomplete %%changelog entry\n");
            return 2;
        }
        std::string entry = all.substr(s + 1, nl - s - 1);
        const char *date = entry.c_str();
        while (*date && isSpace(*date))
            date++;
        uint32_t time;
        if (changelogDateToTime(date, &time)) {
            zolLog(ZOLLOG_ERR, "bad date in %%changelog: %s\n", date);
            return 2;
        }
        // Equal times pass, so one day may have several entries; 0 in lastTime means that none has
        // been read yet.
        if (lastTime && time > lastTime) {
            zolLog(ZOLLOG_ERR, "%%changelog not in descending chronological order\n");
            return 2;
        }
        lastTime = time;

        // The date was accepted, so four words are there to skip. The rest of the line is the
        // name, with a version if one is given: Packager - 1.0-1 stays whole.
        const char *p = date;
        std::string word;
        for (int i = 0; i < 4; i++)
            nextWord(&p, &word);
        std::string name(p);
        size_t a = 0;
        while (a < name.size() && isSpace(name[a]))
            a++;
        name.erase(0, a);
        while (!name.empty() && isSpace(name.back()))
            name.pop_back();
        if (name.empty()) {
            zolLog(ZOLLOG_ERR, "missing name in %%changelog\n");
            return 2;
        }

        size_t t = nl + 1;
        while (t < all.size() && isSpace(all[t]))
            t++;
        // The next entry's "*" line right after this one is no text of
        // this entry: taking it would lose that entry.
        bool nextEntry = t < all.size() && all[t] == '*' && all[t - 1] == '\n';
        // A star behind indentation counts as text, since the character before it is a blank and
        // not the newline.
        if (t >= all.size() || nextEntry) {
            zolLog(ZOLLOG_ERR, "no description in %%changelog\n");
            return 2;
        }
        // Only a star in the first column ends the text. next is the newline before it, so s lands
        // on the star the loop expects.
        size_t next = all.find("\n*", t);
        size_t end = next == std::string::npos ? all.size() : next;
        std::string text = all.substr(t, end - t);
        while (!text.empty() && isSpace(text.back()))
            text.pop_back();
        s = next == std::string::npos ? all.size() : next + 1;

        // Times do not increase down the section, so the first entry that is too old ends the work
        // and the rest is not even checked. An entry exactly at trimtime is kept; 0 turns trimming
        // off.
        if (trimtime && static_cast<int64_t>(time) < trimtime)
            break;
        addChangelogEntry(h, time, name.c_str(), text.c_str());
    }
    return 0;
}

// Returns the part that starts next, PART_NONE at the end of the spec, or -1 on failure.
int parseChangelogSection(zolSpec spec) {
    std::string text;
    int nextPart = PART_NONE;
    int rc = readSpecLine(spec, STRIP_COMMENTS);
    if (rc < 0)
        return -1;
    if (rc == SPEC_LINE_READY) {
        // The line that opens the next section is not added to text; it stays in spec->line.
        while ((nextPart = lookupSectionToken(spec->line)) == PART_NONE) {
            text += spec->line;
            rc = readSpecLine(spec, STRIP_COMMENTS);
            if (rc < 0)
                return -1;
            if (rc == SPEC_LINE_EOF) {
                nextPart = PART_NONE;
                break;
            }
        }
    }
    if (addChangelogText(spec, spec->packages()->header, text.c_str()))
        return -1;
    return nextPart;
}
