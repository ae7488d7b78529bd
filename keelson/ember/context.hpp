#pragma once
// Interpreter contexts and host calls.
//
// A context is the execution state of one script call chain: frames, operand stack, mark
// stack, per-type object caches, temporary roots and the error of the last failed call.
// Contexts are recycled through a free list and never released. A native function that
// runs script code while its caller runs takes a child context (emSubContext).
//
// A failed call returns nil and leaves a message of at most 127 characters in the
// context; the frames stay readable (emStackDepth, emGetLine, emGetSourceFile) until the
// context is reused.
//
// Threads: one thread uses a context at a time; different threads use different
// contexts. The first emNewContext must happen before other script threads start.

#include "keelson/ember/value.hpp"

inline constexpr int EM_MAX_FRAMES = 128;
inline constexpr int EM_MAX_STACK = 512;
inline constexpr int EM_MAX_MARKS = 128;
inline constexpr int EM_ERROR_SIZE = 128;
inline constexpr int EM_CACHE_BATCH = 64;
// Size classes of small string bytes and how many spare buffers of each a context keeps.
inline constexpr int EM_STR_CLASSES = 16;
inline constexpr int EM_STR_SPARE = 16;
// Calls into the interpreter nested on one thread through native functions, and the host
// stack they may use together; past either, the innermost call fails with
// "call stack overflow".
inline constexpr int EM_MAX_NESTED_CALLS = 200;
inline constexpr size_t EM_MAX_HOST_STACK = size_t(1) << 20;
// The machine writes and reads each operand-stack value as one 16-byte block. Kept on a
// multiple of 16 bytes, no such block spans two cache lines or two pages; otherwise where the
// context lands in the heap would decide, for the life of the process, whether the hottest
// slots pay a split access at every instruction.
inline constexpr size_t EM_VALUE_ALIGNMENT = 16;

// Frame slots of all frames of a context together; past this a call fails with "stack overflow".
inline constexpr int EM_MAX_SLOTS = 1 << 22;

struct emFrame {
    emRef func;
    emCodeObj* code;  // the function's code object
    // The frame's namespace hash, nil while its locals live in its slots only. It is made
    // from the slots when something else may reach it (a closure made in the frame,
    // caller(), compile); a host's or a named call's hash is the namespace from the start.
    // From then on the slots are marked EM_SLOT_HASHED and the hash holds the locals.
    emRef locals;
    // The next instruction, in the working copy of the code (code->xcode); written back
    // where the frame's position must be known (calls out, errors, collections).
    const uint16_t* ip;
    emRef* base;   // operand-stack slot receiving the result
    int slotBase;  // first of the frame's slots in the context's slot array
    bool shared;   // the locals live in the hash
    // The store of the locals hash whose entries the bound slots point at; never null
    // (emNoStore when none). When the hash's store is replaced, the frame's slots are
    // unbound before it next reads one: the machine checks after each instruction that
    // can replace a store (calls, member and index stores, new locals) and at loop jumps,
    // and the release of replaced stores unbinds every frame (emUnbindFrames).
    emHashStore* boundStore;
};

// The instruction word the frame is executing (the one before its next position), for
// its line in traces.
inline int emFrameWord(const emFrame* f) {
    const int next = static_cast<int>(f->ip - f->code->xcode);
    return next > 0 ? next - 1 : 0;
}

// The bound store of a frame bound to none.
extern emHashStore emNoStore;

struct emContext {
    emFrame frames[EM_MAX_FRAMES];
    int nFrames;
    alignas(EM_VALUE_ALIGNMENT) emRef stack[EM_MAX_STACK];
    int callBase;
    int opCount;
    int marks[EM_MAX_MARKS];
    int nMarks;
    emObj* cache[emNUM_TYPES][EM_CACHE_BATCH];  // free objects taken from the pools
    int nCache[emNUM_TYPES];
    // Byte buffers for new small strings by size class, taken from those of swept strings.
    char* spareBytes[EM_STR_CLASSES][EM_STR_SPARE];
    int nSpareBytes[EM_STR_CLASSES];
    emObj** temps;
    int nTemps;
    int tempCap;
    char error[EM_ERROR_SIZE];
    emRef dieArg;
    emContext* parent;
    emContext* child;
    emContext* nextFree;
    emContext* nextAll;
    void* userData;
    // Slots of the frames, innermost last; grown on demand, kept when the context is reused.
    emRef* slots;
    int slotTop;
    int slotCap;
};

emContext* emNewContext();
void emFreeContext(emContext* c);
emContext* emSubContext(emContext* parent);
// The context of the innermost call into the interpreter running on this thread (emCall,
// emContinue), nullptr outside any: where code without a context of its own raises a
// script error.
emContext* emRunningContext();

emRef emCall(emContext* c, emRef func, int argc, emRef* args, emRef me, emRef locals);
// emCall without "me" and locals (both nil), as a host calls a listener or a timer: the
// same call, its four arguments all passed in registers.
emRef emCallPlain(emContext* c, emRef func, int argc, emRef* args);
emRef emCallInContext(emContext* c, emRef func, emRef me, int argc, emRef* args, emRef locals);
emRef emCallInNewContext(emRef func, emRef me, int argc, emRef* args, emRef locals);

using emErrorHandler = void (*)(emContext* c);
emErrorHandler emSetErrorHandler(emErrorHandler handler);

// Stores the formatted message (cut to 127 characters) and abandons the script call by
// throwing emScriptError. Does not return.
[[noreturn]] void emRuntimeError(emContext* c, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void emRethrowError(emContext* c);

const char* emGetError(emContext* c);
int emStackDepth(emContext* c);
int emGetLine(emContext* c, int frame);
emRef emGetSourceFile(emContext* c, int frame);
emRef emContinue(emContext* c);
emRef emBindFunction(emContext* c, emRef code, emRef ns);
emRef emBindToContext(emContext* c, emRef code);
void* emGetUserData(emContext* c);
void emSetUserData(emContext* c, void* data);
void emDumpError(emContext* c);

// Compiles source text into a code object; nil on error with the message in the
// context and the line in *errLine.
emRef emParseCode(emContext* c, emRef srcFile, int firstLine, const char* text, int len,
                  int* errLine);
