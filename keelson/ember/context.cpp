// Contexts, host calls, runtime errors and the stack-trace queries.

#include "keelson/ember/context.hpp"

#include <cstdarg>
#include <cstdio>

#include "keelson/ember/code.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/vm.hpp"

namespace {

emErrorHandler g_errorHandler = nullptr;

constexpr int kInitialTemps = 4;

void resetContext(emContext* c) {
    c->nFrames = 0;
    c->opCount = 0;
    c->callBase = 0;
    c->nMarks = 0;
    for (int t = 0; t < emNUM_TYPES; ++t) c->nCache[t] = 0;  // cached objects are swept back later
    c->slotTop = 0;
    if (c->tempCap > 32) {
        emFree(c->temps);
        c->temps = static_cast<emObj**>(emAlloc(sizeof(emObj*) * kInitialTemps));
        c->tempCap = kInitialTemps;
    }
    c->nTemps = 0;
    c->parent = c->child = nullptr;
    c->dieArg = emNil();
    c->error[0] = 0;
    c->userData = nullptr;
}

// Frame i counted from the innermost frame of the deepest descendant.
emFrame* frameAt(emContext* c, int i) {
    if (i < 0) return nullptr;
    if (c->child) {
        const int d = emStackDepth(c->child);
        if (i < d) return frameAt(c->child, i);
        i -= d;
    }
    if (i >= c->nFrames) return nullptr;
    return &c->frames[c->nFrames - 1 - i];
}

}  // namespace

emContext* emNewContext() {
    emInterpState* g = emGlobals();
    if (!g) g = emInitInterpreter();
    emContext* c = nullptr;
    {
        std::lock_guard<std::mutex> guard(g->lock);
        if (g->freeContexts) {
            c = g->freeContexts;
            g->freeContexts = c->nextFree;
        }
    }
    if (c) {
        resetContext(c);
        return c;
    }
    // Contexts are never released: the collector walks all of them.
    c = static_cast<emContext*>(emAlloc(sizeof(emContext)));
    std::memset(static_cast<void*>(c), 0, sizeof(emContext));
    c->temps = static_cast<emObj**>(emAlloc(sizeof(emObj*) * kInitialTemps));
    c->tempCap = kInitialTemps;
    resetContext(c);
    std::lock_guard<std::mutex> guard(g->lock);
    c->nextAll = g->allContexts;
    g->allContexts = c;
    return c;
}

void emFreeContext(emContext* c) {
    if (c->child) emFreeContext(c->child);
    if (c->parent && c->parent->child == c) c->parent->child = nullptr;
    c->parent = nullptr;
    c->nFrames = c->opCount = c->nMarks = c->nTemps = c->slotTop = 0;
    emInterpState* g = emGlobals();
    std::lock_guard<std::mutex> guard(g->lock);
    c->nextFree = g->freeContexts;
    g->freeContexts = c;
}

emContext* emSubContext(emContext* parent) {
    if (parent->child) emFreeContext(parent->child);
    emContext* c = emNewContext();
    c->parent = parent;
    parent->child = c;
    return c;
}

void emRuntimeError(emContext* c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(c->error, EM_ERROR_SIZE, fmt, ap);
    va_end(ap);
    throw emScriptError{c};
}

void emRethrowError(emContext* c) {
    emContext* parent = c->parent;
    if (!parent) emHostFailure("emRethrowError on a context without parent");
    std::memcpy(parent->error, c->error, EM_ERROR_SIZE);
    parent->dieArg = c->dieArg;
    throw emScriptError{parent};
}

// Calls that enter the interpreter while another call runs on the same thread (a native
// function calling back into scripts: call, a sort comparator, a host callable) each use
// host stack, which the per-context frame limit does not see. Their nesting is counted per
// thread, and the host stack they use is measured from the outermost entry, so runaway
// recursion through natives ends with a script error long before any thread's stack runs
// out, in optimised and in sanitizer builds alike. The outermost entry also starts the
// thread's time limit, and each entry names its context as the running one.
// Initial-exec and constant initialisation keep each access one load or store, as for the
// step budget: every call a host makes passes here.
constinit thread_local int t_nestedCalls __attribute__((tls_model("initial-exec"))) = 0;
constinit thread_local const char* t_stackBase __attribute__((tls_model("initial-exec"))) = nullptr;
constinit thread_local emContext* t_running __attribute__((tls_model("initial-exec"))) = nullptr;

class NestingGuard {
public:
    explicit NestingGuard(emContext* c) : outer_(t_running) {
        const char* here = static_cast<const char*>(__builtin_frame_address(0));
        if (t_nestedCalls++ == 0) {
            // Written where it moved: a host calls its listeners from one depth, and the
            // base is read only while a call runs, so it is left as it is after one.
            if (t_stackBase != here) t_stackBase = here;
            emBeginOutermostCall();
        }
        used_ = t_stackBase > here ? size_t(t_stackBase - here) : size_t(here - t_stackBase);
        t_running = c;
    }
    ~NestingGuard() {
        t_running = outer_;
        if (--t_nestedCalls == 0) emEndOutermostCall();
    }
    bool tooDeep() const { return t_nestedCalls > EM_MAX_NESTED_CALLS || used_ > EM_MAX_HOST_STACK; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    emContext* outer_;
    size_t used_;
};

emContext* emRunningContext() { return t_running; }

// Counts the thread in for the length of a top-level call, also when a host exception
// passes through.
class InterpGuard {
public:
    // A thread already counted in (a listener's call, which counts itself in around the
    // call's set-up) stays counted for the whole call without counting again.
    explicit InterpGuard(bool active) : active_(active && emInterpDepth == 0) {
        if (active_) emEnterInterp();
    }
    ~InterpGuard() {
        if (active_) emLeaveInterp();
    }
    InterpGuard(const InterpGuard&) = delete;
    InterpGuard& operator=(const InterpGuard&) = delete;

private:
    bool active_;
};

// Holds a call's function, arguments, "me" and locals as temporaries, as emTempSave does
// one by one: where the list has room for all of them, without a call each.
static inline void saveOne(emContext* c, emRef v) {
    if (emIsObj(v) && v.u.obj) c->temps[c->nTemps++] = v.u.obj;
}

static void saveCallValues(emContext* c, emRef func, int argc, emRef* args, emRef me, emRef locals) {
    if (argc < 0 || c->tempCap - c->nTemps < argc + 3) {
        emTempSave(c, func);
        for (int i = 0; i < argc; ++i) emTempSave(c, args[i]);
        emTempSave(c, me);
        emTempSave(c, locals);
        return;
    }
    saveOne(c, func);
    for (int i = 0; i < argc; ++i) saveOne(c, args[i]);
    saveOne(c, me);
    saveOne(c, locals);
}

// The direct call lays out its first frame writing each field and slot only where it
// differs from what is there: a context kept for a listener or a timer holds its last call's
// frame and slots, nearly all of them what the next call writes, and a host's call of one
// ends in a lock's release (the property tree's), which waits for every store made before it
// to reach the cache. Reads that find the value in place cost less than those stores.
template <class T>
static inline void setIfDiffers(T& to, T v) {
    if (to != v) to = v;
}
// A slot's two words (as emStoreWords writes them), each read as a word of its own: one
// 16-byte read of words just written one by one would wait for both to reach the cache.
static inline void storeWordsIfDiffer(emRef* to, uint64_t bits, uint64_t tagWord) {
    uint64_t had, hadTag;
    std::memcpy(&had, to, 8);
    std::memcpy(&hadTag, reinterpret_cast<const char*>(to) + 8, 8);
    __asm__("" : "+r"(had), "+r"(hadTag));
    if (had != bits || hadTag != tagWord) emStoreWords(to, bits, tagWord);
}

// Gives the first frame (its code taking exactly `k->directArgs` distinct required
// arguments) its slots as a call inside the machine lays them out: "me" (or absent), the
// arguments, the rest mark, the other slots absent. Each slot is left with the two words
// the machine's handlers read it by (emMoveRef).
static inline void pushDirectSlots(emContext* c, emFrame* f, const emCodeObj* k, emRef me, const emRef* args) {
    const int n = k->directArgs, ns = k->nSlots;
    if (c->slotTop + ns > c->slotCap) emGrowSlots(c, c->slotTop + ns);
    setIfDiffers(f->slotBase, c->slotTop);
    emRef* s = c->slots + f->slotBase;
    if (emIsNil(me)) storeWordsIfDiffer(s, 0, EM_SLOT_ABSENT);
    else storeWordsIfDiffer(s, me.u.bits, me.tag);
    for (int i = 0; i < n; ++i) storeWordsIfDiffer(s + 1 + i, args[i].u.bits, args[i].tag);
    storeWordsIfDiffer(s + 1 + n, 0, k->directRestMark);
    for (int i = 0, e = k->directAbsent; i < e; ++i) storeWordsIfDiffer(s + n + 2 + i, 0, EM_SLOT_ABSENT);
    c->slotTop += ns;
}

// Every call but the direct one (emCall): a native function, bare code, arguments to
// bind by name or through optional parameters and a rest vector. Out of line, so that the
// direct call's path keeps few registers to save. Its values are held as temporaries.
__attribute__((noinline)) static emRef callGeneral(emContext* c, emRef func, int argc, emRef* args, emRef me,
                                                   emRef locals) {
    saveCallValues(c, func, argc, args, me, locals);
    if (emIsFunc(func) && emIsCCode(emFuncObjOf(func)->code)) {
        emNativeFuncObj* nf = emCCodeObjOf(emFuncObjOf(func)->code);
        return nf->dataFn ? nf->dataFn(c, me, argc, args, nf->fnOrData)
                          : reinterpret_cast<emNativeFn>(nf->fnOrData)(c, me, argc, args);
    }
    // Bare code runs in the hash it is given or a new one, which is also its namespace.
    if (emIsCode(func)) {
        if (emIsNil(locals)) locals = emNewHash(c);
        emRef f = emNewFunc(c, func);
        emSetFuncNs(emFuncObjOf(f), locals);
        func = f;
    }
    if (!emIsFunc(func) || !emIsCode(emFuncObjOf(func)->code))
        emRuntimeError(c, "function/method call on uncallable object");
    c->nMarks = 0;
    c->opCount = 0;
    c->slotTop = 0;
    emFrame* f = &c->frames[0];
    f->func = func;
    f->code = emCodeObjOf(emFuncObjOf(func)->code);
    f->ip = f->code->xcode;
    f->base = c->stack;
    // A function called without a hash keeps its locals in its slots like any call.
    f->shared = !emIsNil(locals);
    f->locals = locals;
    f->boundStore = &emNoStore;
    const emCodeObj* k = f->code;
    const int req = emReqCount(k);
    // Arguments past the parameters of a function whose code never names its rest
    // vector (a callback written "func { ... }") wait above its slots (emRestMark).
    const int pending = emHasRest(k) && k->restUnnamed && argc > req ? argc - req : 0;
    if (!f->shared && emIsNil(me) && argc == req + pending && emOptCount(k) == 0 && (!emHasRest(k) || k->restUnnamed)) {
        // Only required parameters, all given (a listener's, a timer's, a callback's):
        // the slots are marked and the arguments placed in one pass, as the two steps
        // below do.
        const int n = k->nSlots;
        if (c->slotTop + n + pending > c->slotCap) emGrowSlots(c, c->slotTop + n + pending);
        f->slotBase = c->slotTop;
        emRef* slots = c->slots + f->slotBase;
        for (int i = 0; i < n; ++i) slots[i] = emSlotMark(EM_SLOT_ABSENT);
        c->slotTop += n + pending;
        for (int i = 0; i < req; ++i) slots[k->paramSlots[i]] = args[i];
        if (emHasRest(k)) {
            for (int i = 0; i < pending; ++i) slots[n + i] = args[req + i];
            slots[k->restSlot] = emRestMark(pending);
        }
        c->nFrames = 1;
        return emRun(c);
    }
    emPushSlots(c, f, f->shared ? EM_SLOT_HASHED : EM_SLOT_ABSENT);
    c->nFrames = 1;
    if (f->shared) {
        if (!emIsNil(me)) emHash_set(locals, emGlobals()->me, me);
        emBindArgs(c, f, args, argc);
    } else {
        emBindSlots(c, f, args, argc, !emIsNil(me), me);
    }
    return emRun(c);
}

__attribute__((always_inline)) static inline emRef callIn(emContext* c, emRef func, int argc, emRef* args, emRef me,
                                                          emRef locals) {
    InterpGuard counted(!c->parent);
    NestingGuard nesting(c);
    // A script function given exactly its distinct required arguments and no locals hash
    // (a listener's, a timer's, a method a host calls) has its values in its frame before
    // anything may allocate or collect: they need no holding as temporaries.
    emCodeObj* direct = emIsFunc(func) && emIsNil(locals) ? emFuncObjOf(func)->script : nullptr;
    try {
        // Cleared where set (see emRun).
        if (c->error[0]) c->error[0] = 0;
        if (!emIsNil(c->dieArg)) c->dieArg = emNil();
        if (nesting.tooDeep()) {
            c->nFrames = 0;
            emRuntimeError(c, "call stack overflow");
        }
        if (!direct || direct->directArgs != argc) return callGeneral(c, func, argc, args, me, locals);
        // Each written where it differs (see pushDirectSlots).
        setIfDiffers(c->nMarks, 0);
        setIfDiffers(c->opCount, 0);
        setIfDiffers(c->slotTop, 0);
        emFrame* f = &c->frames[0];
        if (f->func.u.bits != func.u.bits || f->func.tag != func.tag) f->func = func;
        setIfDiffers(f->code, direct);
        setIfDiffers(f->ip, static_cast<const uint16_t*>(direct->xcode));
        setIfDiffers(f->base, c->stack);
        setIfDiffers(f->shared, false);
        // Nil, as the direct path requires, written as a constant: a copy of the argument
        // read it as one 16-byte load of the two words the caller had just pushed, which
        // waits for both stores to leave the store buffer.
        if (!emIsNil(f->locals)) f->locals = emNil();
        setIfDiffers(f->boundStore, &emNoStore);
        pushDirectSlots(c, f, direct, me, args);
        c->nFrames = 1;
        return emRun(c);
    } catch (const emScriptError& e) {
        // An error raised on another context (a child a native forgot to rethrow from)
        // still fails this call with its text.
        if (e.context && e.context != c && !c->error[0]) {
            std::memcpy(c->error, e.context->error, EM_ERROR_SIZE);
            c->dieArg = e.context->dieArg;
        }
        if (!c->error[0]) std::snprintf(c->error, EM_ERROR_SIZE, "%s", "script error");
        return emNil();
    }
}

emRef emCall(emContext* c, emRef func, int argc, emRef* args, emRef me, emRef locals) {
    return callIn(c, func, argc, args, me, locals);
}

emRef emCallPlain(emContext* c, emRef func, int argc, emRef* args) {
    return callIn(c, func, argc, args, emNil(), emNil());
}

emRef emCallInContext(emContext* c, emRef func, emRef me, int argc, emRef* args, emRef locals) {
    emRef r = emCall(c, func, argc, args, me, locals);
    if (emGetError(c) && g_errorHandler) g_errorHandler(c);
    return r;
}

emRef emCallInNewContext(emRef func, emRef me, int argc, emRef* args, emRef locals) {
    emContext* c = emNewContext();
    emRef r = emCallInContext(c, func, me, argc, args, locals);
    emFreeContext(c);
    return r;
}

emErrorHandler emSetErrorHandler(emErrorHandler handler) {
    emErrorHandler old = g_errorHandler;
    g_errorHandler = handler;
    return old;
}

const char* emGetError(emContext* c) {
    if (emIsString(c->dieArg)) return emStr_data(c->dieArg);
    return c->error[0] ? c->error : nullptr;
}

int emStackDepth(emContext* c) { return c->nFrames + (c->child ? emStackDepth(c->child) : 0); }

int emGetLine(emContext* c, int frame) {
    emFrame* f = frameAt(c, frame);
    if (!f || !emIsFunc(f->func) || !emIsCode(emFuncObjOf(f->func)->code)) return -1;
    // The word before the next position belongs to the instruction being executed.
    return emCodeLine(emCodeObjOf(emFuncObjOf(f->func)->code), emFrameWord(f));
}

emRef emGetSourceFile(emContext* c, int frame) {
    emFrame* f = frameAt(c, frame);
    if (!f || !emIsFunc(f->func) || !emIsCode(emFuncObjOf(f->func)->code)) return emNil();
    return emCodeObjOf(emFuncObjOf(f->func)->code)->srcFile;
}

emRef emContinue(emContext* c) {
    if (!c->parent) emEnterInterp();
    c->dieArg = emNil();
    c->error[0] = 0;
    emRef result = emNil();
    NestingGuard nesting(c);
    try {
        if (nesting.tooDeep()) emRuntimeError(c, "call stack overflow");
        if (c->callBase >= EM_MAX_STACK) emRuntimeError(c, "stack overflow");
        c->opCount = c->callBase;
        emRef childResult = c->child ? emContinue(c->child) : emNil();
        if (c->child) emFreeContext(c->child);
        c->stack[c->opCount++] = childResult;
        result = emRun(c);
    } catch (const emScriptError&) {
        if (c->parent) emRethrowError(c);
        emLeaveInterp();
        return emNil();
    }
    if (!c->parent) emLeaveInterp();
    return result;
}

emRef emBindFunction(emContext* c, emRef code, emRef ns) {
    emRef f = emNewFunc(c, code);
    emSetFuncNs(emFuncObjOf(f), ns);
    return f;
}

emRef emBindToContext(emContext* c, emRef code) {
    emRef f = emNewFunc(c, code);
    if (c->nFrames > 0) {
        emFrame* fr = &c->frames[c->nFrames - 1];
        emShareFrame(c, fr);
        emSetFuncNs(emFuncObjOf(f), fr->locals);
        emFuncObjOf(f)->next = fr->func;
    }
    return f;
}

void* emGetUserData(emContext* c) {
    for (; c; c = c->parent)
        if (c->userData) return c->userData;
    return nullptr;
}

void emSetUserData(emContext* c, void* data) { c->userData = data; }

void emDumpError(emContext* c) {
    const char* err = emGetError(c);
    std::printf("Ember runtime error: %s\n", err ? err : "");
    const int depth = emStackDepth(c);
    for (int i = 0; i < depth; ++i) {
        emRef file = emGetSourceFile(c, i);
        const char* name = emIsString(file) ? emStr_data(file) : "<unknown>";
        if (i == 0) std::printf("  at %s, line %d\n", name, emGetLine(c, i));
        else std::printf("  called from: %s, line %d\n", name, emGetLine(c, i));
    }
}
