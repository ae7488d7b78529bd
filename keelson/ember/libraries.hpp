#pragma once
// The built-in libraries: each builder returns a new hash of native functions (and
// constants) that the host stores where scripts find it: the core functions among the
// globals, the others under "math", "bits", "io", "thread" and "utf8".
//
// Threads: the builders allocate through the given context and run on its thread. The
// functions themselves run on whatever thread runs the calling script; io, thread.lock
// and thread.semdown step out of the interpreter while they wait.

#include <functional>
#include <string>

#include "keelson/ember/value.hpp"

struct emContext;

emRef emInitCoreLib(emContext* c);
emRef emMathLibrary(emContext* c);
emRef emBitsLibrary(emContext* c);
emRef emIOLibrary(emContext* c);
emRef emThreadLibrary(emContext* c);
emRef emUtf8Library(emContext* c);

// ---- io ----

// The operations behind a file ghost. Offsets and positions are 64-bit.
struct emFileOps {
    void (*close)(emContext* c, void* handle);
    int64_t (*read)(emContext* c, void* handle, char* buffer, int64_t count);
    int64_t (*write)(emContext* c, void* handle, const char* bytes, int64_t count);
    void (*seek)(emContext* c, void* handle, int64_t offset, int origin);
    int64_t (*tell)(emContext* c, void* handle);
    void (*flush)(emContext* c, void* handle);
    void (*destroy)(void* handle);
};

// A new "iofile" ghost owning the open stream (a keelson::platform::StdioFile*); the
// ghost closes it when collected, unless it is a standard stream.
emRef emNewFileGhost(emContext* c, void* stream);

// Whether scripts may read the file at a path; io.stat answers only for such paths (as
// missing for the others). Until the host installs its whitelist every path passes.
// Set at start-up, before scripts run.
using emPathCheck = std::function<bool(const std::string& path)>;
void emSetIOReadCheck(emPathCheck check);
bool emIOMayRead(const std::string& path);

// ---- thread ----

// Script threads still running (started by thread.newthread and not yet finished).
int emScriptThreadCount();
// Waits until every script thread has ended (host shutdown, tests). The caller must not
// be counted as running script code, or the threads could wait for it at a collection.
void emWaitForScriptThreads();
