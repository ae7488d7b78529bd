// The "thread" library: script functions on threads of their own, re-entrant locks and
// counting semaphores. Each script thread runs in its own context and counts as running
// script code for its whole call; lock and semdown step out of the interpreter while
// they wait, so a blocked thread never holds up a collection.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/libraries.hpp"

namespace {

// A re-entrant lock whose owner is known, so an unlock by a thread that does not hold it
// is ignored instead of undefined, and destroying a free lock is always safe.
struct ScriptLock {
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner;
    int depth = 0;

    void lock() {
        std::unique_lock<std::mutex> lk(m);
        const auto self = std::this_thread::get_id();
        if (depth > 0 && owner == self) {
            ++depth;
            return;
        }
        cv.wait(lk, [&] { return depth == 0; });
        owner = self;
        depth = 1;
    }
    void unlock() {
        std::lock_guard<std::mutex> lk(m);
        if (depth == 0 || owner != std::this_thread::get_id()) return;
        if (--depth == 0) {
            owner = {};
            cv.notify_one();
        }
    }
};

// A counting semaphore that stops counting at 1024.
struct ScriptSemaphore {
    static constexpr int kMax = 1024;
    std::mutex m;
    std::condition_variable cv;
    int count = 0;

    void down() {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return count > 0; });
        --count;
    }
    void up() {
        std::lock_guard<std::mutex> lk(m);
        if (count >= kMax) return;
        ++count;
        cv.notify_one();
    }
};

// A collected lock or semaphore is unreachable, so no thread waits on it: it is freed.
emGhostType g_lockType{[](void* p) { delete static_cast<ScriptLock*>(p); }, nullptr, nullptr, nullptr};
emGhostType g_semType{[](void* p) { delete static_cast<ScriptSemaphore*>(p); }, nullptr, nullptr, nullptr};

// Running script threads, so that the host can wait for them at shutdown.
std::mutex g_threadsLock;
std::condition_variable g_threadsDone;
int g_threads = 0;

void logThreadError(emContext* c) {
    std::string text = std::string("Ember thread error: ") + emGetError(c);
    const int depth = emStackDepth(c);
    for (int i = 0; i < depth; ++i) {
        const emRef file = emGetSourceFile(c, i);
        text += i == 0 ? "\n  at " : "\n  called from: ";
        text += emIsString(file) ? emStr_data(file) : "<unknown>";
        text += ", line " + std::to_string(emGetLine(c, i));
    }
    KS_LOG(KS_EMBER, KS_ALERT, text);
}

void threadMain(emContext* c, emRef fn) {
    emCall(c, fn, 0, nullptr, emNil(), emNil());
    // An error ends the thread's call; it is reported, never lost.
    if (emGetError(c)) logThreadError(c);
    emFreeContext(c);
    std::lock_guard<std::mutex> lk(g_threadsLock);
    if (--g_threads == 0) g_threadsDone.notify_all();
}

emRef f_newthread(emContext* c, emRef, int argc, emRef* args) {
    if (argc < 1 || !emIsFunc(args[0])) emRuntimeError(c, "bad/missing argument to newthread");
    emContext* tc = emNewContext();
    emSetUserData(tc, emGetUserData(c));  // the host's data goes with the script
    emTempSave(tc, args[0]);              // reachable until the thread's own call holds it
    {
        std::lock_guard<std::mutex> lk(g_threadsLock);
        ++g_threads;
    }
    try {
        std::thread(threadMain, tc, args[0]).detach();
    } catch (const std::system_error&) {
        emFreeContext(tc);
        std::lock_guard<std::mutex> lk(g_threadsLock);
        if (--g_threads == 0) g_threadsDone.notify_all();
        emRuntimeError(c, "newthread: cannot start a thread");
    }
    return emNil();
}

template <typename T>
T* ghostOf(int argc, emRef* args, emGhostType* type) {
    if (argc < 1 || emGhost_type(args[0]) != type) return nullptr;
    return static_cast<T*>(emGhost_ptr(args[0]));
}

emRef f_newlock(emContext* c, emRef, int, emRef*) { return emNewGhost(c, &g_lockType, new ScriptLock); }

emRef f_lock(emContext*, emRef, int argc, emRef* args) {
    if (ScriptLock* l = ghostOf<ScriptLock>(argc, args, &g_lockType)) {
        emSuspendScope waiting;
        l->lock();
    }
    return emNil();
}

emRef f_unlock(emContext*, emRef, int argc, emRef* args) {
    if (ScriptLock* l = ghostOf<ScriptLock>(argc, args, &g_lockType)) l->unlock();
    return emNil();
}

emRef f_newsem(emContext* c, emRef, int, emRef*) { return emNewGhost(c, &g_semType, new ScriptSemaphore); }

emRef f_semdown(emContext*, emRef, int argc, emRef* args) {
    if (ScriptSemaphore* s = ghostOf<ScriptSemaphore>(argc, args, &g_semType)) {
        emSuspendScope waiting;
        s->down();
    }
    return emNil();
}

emRef f_semup(emContext*, emRef, int argc, emRef* args) {
    if (ScriptSemaphore* s = ghostOf<ScriptSemaphore>(argc, args, &g_semType)) s->up();
    return emNil();
}

const emCFuncEntry kThreadLib[] = {
    {"newthread", f_newthread}, {"newlock", f_newlock}, {"lock", f_lock}, {"unlock", f_unlock},
    {"newsem", f_newsem}, {"semdown", f_semdown}, {"semup", f_semup}, {nullptr, nullptr},
};

}  // namespace

emRef emThreadLibrary(emContext* c) { return emMakeLibrary(c, kThreadLib); }

int emScriptThreadCount() {
    std::lock_guard<std::mutex> lk(g_threadsLock);
    return g_threads;
}

void emWaitForScriptThreads() {
    std::unique_lock<std::mutex> lk(g_threadsLock);
    g_threadsDone.wait(lk, [] { return g_threads == 0; });
}
