// The "io" library: byte-level file access through "iofile" ghosts (close, read, write,
// seek, tell, flush, line reading) and file status. Opening is the host's: it checks the
// path and wraps the stream with emNewFileGhost. Offsets and positions are 64-bit.
//
// read, write and readln step out of the interpreter while they wait on the stream and
// touch no script value meanwhile; seek, tell, flush and close stay inside.

#include <cmath>
#include <mutex>
#include <string>

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/libraries.hpp"
#include "keelson/platform/stdio_file.hpp"

namespace plat = keelson::platform;

namespace {

struct emFileGhost {
    const emFileOps* ops;
    void* handle;  // null after close
};

[[noreturn]] void raiseErrno(emContext* c, int err) {
    emRuntimeError(c, "%s", plat::errorText(err).c_str());
}

inline plat::StdioFile* fileOf(void* h) { return static_cast<plat::StdioFile*>(h); }

// ---- The stdio operations ----

void stdioClose(emContext* c, void* h) {
    if (!h) return;
    const int err = plat::closeStdioFile(fileOf(h));
    if (err && c) raiseErrno(c, err);
}

int64_t stdioRead(emContext* c, void* h, char* buffer, int64_t count) {
    int64_t n;
    bool failed;
    int err;
    {
        emSuspendScope waiting;
        n = plat::readStdioFile(fileOf(h), buffer, count);
        err = plat::lastError();
        failed = n < count && !plat::stdioAtEnd(fileOf(h));
    }
    if (failed) raiseErrno(c, err);
    return n;
}

int64_t stdioWrite(emContext* c, void* h, const char* bytes, int64_t count) {
    int64_t n;
    bool failed;
    int err;
    {
        emSuspendScope waiting;
        n = plat::writeStdioFile(fileOf(h), bytes, count);
        err = plat::lastError();
        failed = plat::stdioError(fileOf(h));
    }
    if (failed) raiseErrno(c, err);
    return n;
}

void stdioSeek(emContext* c, void* h, int64_t offset, int origin) {
    if (const int err = plat::seekStdioFile(fileOf(h), offset, origin)) raiseErrno(c, err);
}

int64_t stdioTell(emContext* c, void* h) {
    int err = 0;
    const int64_t p = plat::tellStdioFile(fileOf(h), err);
    if (p < 0) raiseErrno(c, err);
    return p;
}

void stdioFlush(emContext* c, void* h) {
    if (const int err = plat::flushStdioFile(fileOf(h))) raiseErrno(c, err);
}

void stdioDestroy(void* h) {
    if (!h || plat::isStandardStream(fileOf(h))) return;
    plat::closeStdioFile(fileOf(h));
}

const emFileOps kStdioOps = {stdioClose, stdioRead, stdioWrite, stdioSeek, stdioTell, stdioFlush, stdioDestroy};

emGhostType g_fileType{[](void* p) {
                           auto* g = static_cast<emFileGhost*>(p);
                           g->ops->destroy(g->handle);
                           delete g;
                       },
                       "iofile", nullptr, nullptr};

// The record of an open file ghost among the arguments, or null.
emFileGhost* openFile(int argc, emRef* args) {
    if (argc < 1 || emGhost_type(args[0]) != &g_fileType) return nullptr;
    auto* g = static_cast<emFileGhost*>(emGhost_ptr(args[0]));
    return g && g->handle ? g : nullptr;
}

bool numArg(int argc, emRef* args, int i, double* out) {
    if (i >= argc) return false;
    const emRef n = emNumValue(args[i]);
    if (emIsNil(n)) return false;
    *out = n.u.num;
    return true;
}

int64_t toInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// ---- Script functions ----

emRef f_close(emContext* c, emRef, int argc, emRef* args) {
    emFileGhost* g = argc == 1 ? openFile(argc, args) : nullptr;
    if (!g) emRuntimeError(c, "bad argument to close()");
    // Cleared first: a failed close leaves no stream for the ghost's destroy to close again.
    void* h = g->handle;
    g->handle = nullptr;
    g->ops->close(c, h);
    return emNil();
}

emRef f_read(emContext* c, emRef, int argc, emRef* args) {
    emFileGhost* g = openFile(argc, args);
    double count;
    if (!g || argc < 3 || !emIsString(args[1]) || emStrObj(args[1])->hashcode != 0 || !numArg(argc, args, 2, &count))
        emRuntimeError(c, "bad argument to read()");
    const int64_t n = toInt64(std::trunc(count));
    if (n < 0) emRuntimeError(c, "bad argument to read()");
    if (emStr_len(args[1]) < n) emRuntimeError(c, "string not big enough for read");
    return emNum(double(g->ops->read(c, g->handle, emStr_data(args[1]), n)));
}

emRef f_write(emContext* c, emRef, int argc, emRef* args) {
    emFileGhost* g = openFile(argc, args);
    if (!g || argc < 2 || !emIsString(args[1])) emRuntimeError(c, "bad argument to write()");
    return emNum(double(g->ops->write(c, g->handle, emStr_data(args[1]), emStr_len(args[1]))));
}

emRef f_seek(emContext* c, emRef, int argc, emRef* args) {
    emFileGhost* g = openFile(argc, args);
    double offset, origin;
    if (!g || !numArg(argc, args, 1, &offset) || !numArg(argc, args, 2, &origin))
        emRuntimeError(c, "bad argument to seek()");
    const int64_t o = toInt64(origin);
    if (o < 0 || o > 2) emRuntimeError(c, "bad argument to seek()");
    g->ops->seek(c, g->handle, toInt64(offset), int(o));
    return emNil();
}

emRef f_tell(emContext* c, emRef, int argc, emRef* args) {
    emFileGhost* g = argc == 1 ? openFile(argc, args) : nullptr;
    if (!g) emRuntimeError(c, "bad argument to tell()");
    return emNum(double(g->ops->tell(c, g->handle)));
}

emRef f_flush(emContext* c, emRef, int argc, emRef* args) {
    emFileGhost* g = argc == 1 ? openFile(argc, args) : nullptr;
    if (!g) emRuntimeError(c, "bad argument to flush()");
    g->ops->flush(c, g->handle);
    return emNil();
}

// The next line without its terminator (CR LF, a lone CR or a lone LF); a last line
// without a terminator is returned too; nil only at the end of the file.
emRef f_readln(emContext* c, emRef, int argc, emRef* args) {
    emFileGhost* g = argc == 1 ? openFile(argc, args) : nullptr;
    if (!g || g->ops != &kStdioOps) emRuntimeError(c, "bad argument to readln()");
    plat::StdioFile* f = fileOf(g->handle);
    std::string line;
    bool gotAny = false, failed = false;
    int err = 0;
    {
        emSuspendScope waiting;
        for (;;) {
            const int ch = plat::getStdioChar(f);
            if (ch < 0) {
                failed = plat::stdioError(f);
                err = plat::lastError();
                break;
            }
            gotAny = true;
            if (ch == '\n') break;
            if (ch == '\r') {
                const int next = plat::getStdioChar(f);
                if (next >= 0 && next != '\n') plat::ungetStdioChar(f, next);
                break;
            }
            line += static_cast<char>(ch);
        }
    }
    if (failed) raiseErrno(c, err);
    if (!gotAny) return emNil();
    if (line.size() > 0x7fffffff) emRuntimeError(c, "string too long");
    return emStr_fromData(emNewString(c), line.data(), int(line.size()));
}

std::mutex g_checkLock;
emPathCheck g_readCheck;

const char* fileTypeText(uint32_t mode) {
    switch (mode & 0xF000) {
    case 0x8000: return "reg";
    case 0x4000: return "dir";
    case 0x2000: return "chr";
    case 0x1000: return "fifo";
    default: return "unk";
    }
}

emRef f_stat(emContext* c, emRef, int argc, emRef* args) {
    const emRef p = argc > 0 ? emStringValue(c, args[0]) : emNil();
    if (emIsNil(p)) emRuntimeError(c, "bad argument to stat()");
    const std::string path(emStr_data(p), size_t(emStr_len(p)));
    // A path scripts may not read is answered as missing: stat is no way to probe it.
    if (!emIOMayRead(path)) {
        KS_LOG(KS_EMBER, KS_DEBUG, "stat(): access denied (unauthorized directory): " << path);
        return emNil();
    }
    plat::FullFileStatus st;
    if (const int err = plat::fullFileStatus(path, st)) {
        if (err == ENOENT) return emNil();
        raiseErrno(c, err);
    }
    emRef v = emNewVector(c);
    const double fields[] = {double(st.device), double(st.inode), double(st.mode), double(st.links),
                             double(st.uid), double(st.gid), double(st.specialDevice), double(st.size),
                             double(st.accessTime), double(st.modificationTime), double(st.changeTime)};
    for (double d : fields) emVec_append(v, emNum(d));
    const char* type = fileTypeText(st.mode);
    emVec_append(v, emStr_fromData(emNewString(c), type, int(std::strlen(type))));
    return v;
}

const emCFuncEntry kIOLib[] = {
    {"close", f_close}, {"read", f_read}, {"write", f_write}, {"seek", f_seek}, {"tell", f_tell},
    {"flush", f_flush}, {"readln", f_readln}, {"stat", f_stat}, {nullptr, nullptr},
};

}  // namespace

emRef emNewFileGhost(emContext* c, void* stream) {
    return emNewGhost(c, &g_fileType, new emFileGhost{&kStdioOps, stream});
}

void emSetIOReadCheck(emPathCheck check) {
    std::lock_guard<std::mutex> lk(g_checkLock);
    g_readCheck = std::move(check);
}

bool emIOMayRead(const std::string& path) {
    emPathCheck check;
    {
        std::lock_guard<std::mutex> lk(g_checkLock);
        check = g_readCheck;
    }
    return !check || check(path);
}

emRef emIOLibrary(emContext* c) {
    emRef lib = emMakeLibrary(c, kIOLib);
    emHash_putSymbol(c, lib, "SEEK_SET", emNum(0));
    emHash_putSymbol(c, lib, "SEEK_CUR", emNum(1));
    emHash_putSymbol(c, lib, "SEEK_END", emNum(2));
    emHash_putSymbol(c, lib, "stdin", emNewFileGhost(c, plat::stdinFile()));
    emHash_putSymbol(c, lib, "stdout", emNewFileGhost(c, plat::stdoutFile()));
    emHash_putSymbol(c, lib, "stderr", emNewFileGhost(c, plat::stderrFile()));
    return lib;
}
