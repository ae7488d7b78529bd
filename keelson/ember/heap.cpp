/*
 * Wraps the C allocator with a charge check, builds the one interpreter record, and keeps the
 * symbol table and the host's saved values in it. The saved values sit in two containers: a vector
 * for those held until a clear, and a hash for those released one by one by number. Interning,
 * saving, releasing and counting all take savesLock, and all need the record to exist first.
 */
#include "keelson/ember/heap.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/vm.hpp"
#include "keelson/ember/collector_hook.hpp"

namespace {

emInterpState* g_state = nullptr;

}  // namespace

void* emAlloc(size_t n) {
    // A size of 0 asks for 1 byte, since malloc(0) may return null and would pass for a failure.
    void* p = emChargeAllocation(n) ? std::malloc(n ? n : 1) : nullptr;
    if (!p) emHostFailure("out of memory");
    return p;
}

void* emRealloc(void* p, size_t n) {
    void* q = emChargeAllocation(n) ? std::realloc(p, n ? n : 1) : nullptr;
    if (!q) emHostFailure("out of memory");
    return q;
}

void emFree(void* p) { std::free(p); }

emInterpState* emGlobals() { return g_state; }

emInterpState* emInitInterpreter() {
    if (g_state) return g_state;
    // The record lives for the whole process (every script object hangs off it), so it is
    // built in static storage and never destroyed.
    alignas(emInterpState) static unsigned char storage[sizeof(emInterpState)];
    // Set before emNewContext below, so a nested call returns this record instead of building a
    // second one.
    g_state = ::new (storage) emInterpState();
    emInitPools(g_state);
    // A host's background collector runs the interpreter's collection step.
    ember::setCollectionStep(&emGCBackgroundStep);
    g_state->me = g_state->arg = g_state->parents = emNil();
    g_state->symbols = g_state->saves = g_state->saveHash = emNil();
    g_state->stringMethods = emNil();

    emContext* c = emNewContext();
    g_state->symbols = emNewHash(c);
    g_state->saves = emNewVector(c);
    g_state->saveHash = emNewHash(c);
    g_state->nextSaveKey = 0;
    auto intern = [&](const char* s) {
        emRef str = emStr_fromData(emNewString(c), s, int(std::strlen(s)));
        return emInternSymbol(str);
    };
    g_state->me = intern("me");
    g_state->arg = intern("arg");
    g_state->parents = intern("parents");
    emFreeContext(c);
    return g_state;
}

emRef emInternSymbol(emRef str) {
    std::lock_guard<std::mutex> guard(g_state->savesLock);
    emRef found;
    if (emHash_tryGet(g_state->symbols, str, &found)) return found;
    emHashCode(str);  // symbols always carry their hash code
    // The flag must be set before the insert: placeEntry reads it and would otherwise mark the
    // table as holding plain keys.
    emStrObj(str)->symbol = 1;
    emHash_set(g_state->symbols, str, str);
    return str;
}

void emSave(emRef v) {
    std::lock_guard<std::mutex> guard(g_state->savesLock);
    emVec_append(g_state->saves, v);
}

int emGCSave(emRef v) {
    std::lock_guard<std::mutex> guard(g_state->savesLock);
    // The same value saved twice gets two keys, say 0 and 1, and needs two releases. emClearSaved
    // leaves the counter running, so a key from before a clear doesn't match a later save.
    const int key = g_state->nextSaveKey++;
    emHash_set(g_state->saveHash, emNum(key), v);
    return key;
}

void emGCRelease(int key) {
    std::lock_guard<std::mutex> guard(g_state->savesLock);
    emHash_delete(g_state->saveHash, emNum(key));
}

void emClearSaved() {
    emContext* c = emNewContext();
    emRef saves = emNewVector(c);
    emRef saveHash = emNewHash(c);
    {
        // The new containers are already built, so the lock covers just the two assignments.
        std::lock_guard<std::mutex> guard(g_state->savesLock);
        g_state->saves = saves;
        g_state->saveHash = saveHash;
    }
    emFreeContext(c);
}

int emSavedCount() {
    std::lock_guard<std::mutex> guard(g_state->savesLock);
    return emVec_size(g_state->saves) + emHash_size(g_state->saveHash);
}
