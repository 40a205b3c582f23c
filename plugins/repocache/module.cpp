// The Python extension module _repocache: update_primary, update_filelist
// and update_other turn a metadata file into its SQLite cache. Everything
// runs with the interpreter lock held.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <libxml/parser.h>

#include <cstring>
#include <new>

#include "plugins/repocache/update_driver.h"

namespace {

// An owned reference.
struct PyRef {
    PyObject *obj = nullptr;
    PyRef() = default;
    explicit PyRef(PyObject *o) : obj(o) {}
    PyRef(const PyRef &) = delete;
    PyRef &operator=(const PyRef &) = delete;
    ~PyRef() { Py_XDECREF(obj); }
};

// Messages may carry bytes from the metadata or the file system that are
// not UTF-8; they must still reach Python.
PyObject *textToPython(const char *text)
{
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

// The "log" or "progressbar" attribute: NULL when absent; false with
// TypeError when it is there but cannot be called.
bool callbackAttribute(PyObject *callbacks, const char *name, PyRef &out)
{
    PyObject *attr = PyObject_GetAttrString(callbacks, name);
    if (!attr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return false;
        PyErr_Clear();
        return true;
    }
    out.obj = attr;
    if (!PyCallable_Check(attr)) {
        PyErr_SetString(PyExc_TypeError, "parameter must be callable");
        return false;
    }
    return true;
}

struct Callbacks {
    PyObject *log = nullptr;
    PyObject *progress = nullptr;
    PyObject *user_data = nullptr;
};

// GLib messages of the update go to the "log" callable: 1 informational,
// 2 debug, 0 warning, -1 anything else.
void log_handler_cb(const gchar *, GLogLevelFlags level, const gchar *message, gpointer data)
{
    PyObject *log = static_cast<Callbacks *>(data)->log;
    // The handler is process-wide while it is installed: a message from a
    // thread that does not hold the interpreter lock is not ours to pass on.
    if (!log || !PyGILState_Check())
        return;
    // A callback that raised has already ended the update; its exception
    // must not be masked by another call.
    if (PyErr_Occurred())
        return;
    int pyLevel;
    switch (level & G_LOG_LEVEL_MASK) {
    case G_LOG_LEVEL_MESSAGE:
        pyLevel = 1;
        break;
    case G_LOG_LEVEL_DEBUG:
        pyLevel = 2;
        break;
    case G_LOG_LEVEL_WARNING:
        pyLevel = 0;
        break;
    default:
        pyLevel = -1;
        break;
    }
    PyRef text(textToPython(message));
    if (!text.obj)
        return;
    PyRef result(PyObject_CallFunction(log, "iO", pyLevel, text.obj));
}

bool progress_cb(uint32_t current, uint32_t total, void *data)
{
    auto *cb = static_cast<Callbacks *>(data);
    if (PyErr_Occurred())
        return false;
    PyRef result(PyObject_CallFunction(cb->progress, "kkO", static_cast<unsigned long>(current),
                                       static_cast<unsigned long>(total), cb->user_data));
    return result.obj != nullptr;
}

bool failed_cb(void *) { return PyErr_Occurred() != nullptr; }

// Forwards the default log domain to Python for the length of one call.
struct LogForwarding {
    guint id;
    explicit LogForwarding(Callbacks *cb)
        : id(g_log_set_handler(nullptr,
                               static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL |
                                                           G_LOG_LEVEL_WARNING |
                                                           G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_DEBUG),
                               log_handler_cb, cb))
    {
    }
    ~LogForwarding() { g_log_remove_handler(nullptr, id); }
};

PyObject *update_cache_py(PyObject *args, const UpdateKind &kind)
{
    PyObject *filenameBytes = nullptr;
    const char *checksum = nullptr;
    Callbacks cb;
    PyObject *callbacks = nullptr;
    // File names may be str, bytes or path-like, as for open().
    if (!PyArg_ParseTuple(args, "O&sOO", PyUnicode_FSConverter, &filenameBytes, &checksum,
                          &callbacks, &cb.user_data))
        return nullptr;
    PyRef filename(filenameBytes);
    const char *path = PyBytes_AS_STRING(filenameBytes);

    PyRef log, progress;
    if (!callbackAttribute(callbacks, "log", log) ||
        !callbackAttribute(callbacks, "progressbar", progress))
        return nullptr;
    cb.log = log.obj;
    cb.progress = progress.obj;

    UpdateHooks hooks;
    hooks.progress = cb.progress ? progress_cb : nullptr;
    hooks.failed = failed_cb;
    hooks.data = &cb;

    GError *error = nullptr;
    UpdateResult result;
    try {
        LogForwarding forwarding(&cb);
        result = update_cache(kind, path, checksum, hooks, &error);
    } catch (const std::bad_alloc &) {
        // Nothing may unwind into the interpreter.
        g_clear_error(&error);
        return PyErr_NoMemory();
    }
    if (result == UpdateResult::HostFailed || PyErr_Occurred()) {
        g_clear_error(&error);
        return nullptr;
    }
    if (result == UpdateResult::Error) {
        PyRef message(textToPython(error->message));
        g_error_free(error);
        if (message.obj)
            PyErr_SetObject(PyExc_TypeError, message.obj);
        return nullptr;
    }
    std::string cache = db_cache_file_name(path);
    return PyUnicode_DecodeFSDefaultAndSize(cache.data(), static_cast<Py_ssize_t>(cache.size()));
}

PyObject *py_update_primary(PyObject *, PyObject *args)
{
    return update_cache_py(args, kPrimaryUpdate);
}

PyObject *py_update_filelist(PyObject *, PyObject *args)
{
    return update_cache_py(args, kFilelistUpdate);
}

PyObject *py_update_other(PyObject *, PyObject *args)
{
    return update_cache_py(args, kOtherUpdate);
}

PyMethodDef kMethods[] = {
    {"update_primary", py_update_primary, METH_VARARGS, "Parse KIV primary.xml metadata."},
    {"update_filelist", py_update_filelist, METH_VARARGS, "Parse KIV filelists.xml metadata."},
    {"update_other", py_update_other, METH_VARARGS, "Parse KIV other.xml metadata."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_repocache", nullptr, -1, kMethods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__repocache(void)
{
    xmlInitParser();
    PyObject *module = PyModule_Create(&kModule);
    if (!module)
        return nullptr;
    if (PyModule_AddIntConstant(module, "DBVERSION", DBVERSION) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
