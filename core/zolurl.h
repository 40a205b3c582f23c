// URL kinds and retrieval of URLs through the URL helper.
#pragma once

enum urltype {
    URL_IS_UNKNOWN = 0, // a plain path
    URL_IS_DASH = 1,    // exactly "-"
    URL_IS_PATH = 2,    // "file://"
    URL_IS_FTP = 3,     // "ftp://"
    URL_IS_HTTP = 4,    // "http://"
    URL_IS_HTTPS = 5,   // "https://"
    URL_IS_HKP = 6,     // "hkp://"
};

urltype urlClassify(const char *url);
// The kind of url; *pathp (when given) points into url at its local part:
// the text itself for a plain path, "" for "-", and for URLs the text from
// the first "/" after the host ("" when there is none).
urltype urlPath(const char *url, const char **pathp);
// Fetches url into the local file dest with the helper "%{?_urlhelper}".
// Returns the helper's wait status (0 = success), or -1 when the helper
// cannot be run, no helper is configured, the URL holds white space or
// control characters, or dest is missing.
int urlFetch(const char *url, const char *dest);
