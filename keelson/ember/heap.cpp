#include "keelson/ember/heap.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"

namespace {

emInterpState* g_state = nullptr;

size_t objectSizeOf(int type) {
    switch (type) {
    case emT_STR: return sizeof(emStringObj);
    case emT_VEC: return sizeof(emVectorObj);
    case emT_HASH: return sizeof(emHashObj);
    case emT_CODE: return sizeof(emCodeObj);
    case emT_FUNC: return sizeof(emFuncObj);
    case emT_CCODE: return sizeof(emNativeFuncObj);
    default: return sizeof(emGhostObj);
    }
}

void poolInit(emObjectPool* pool, int type) {
    pool->type = type;
    pool->objectSize = static_cast<int32_t>(objectSizeOf(type));
    pool->blocks = nullptr;
    pool->total = 0;
    pool->freeList.reserve(48);
}

// Adds a zero-filled block of at least `need` objects and offers them all.
void poolNewBlock(emObjectPool* pool, int need) {
    need = std::max(need, 32);
    auto* block = static_cast<emPoolBlock*>(emAlloc(sizeof(emPoolBlock)));
    block->count = need;
    block->objects = static_cast<char*>(std::calloc(size_t(need), size_t(pool->objectSize)));
    if (!block->objects) emHostFailure("out of memory for script objects");
    block->next = pool->blocks;
    pool->blocks = block;
    pool->total += need;
    // Offered in address order: the free list is taken from its back.
    for (int i = need - 1; i >= 0; --i)
        pool->freeList.push_back(reinterpret_cast<emObj*>(block->objects + size_t(i) * pool->objectSize));
}

}  // namespace

void* emAlloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) emHostFailure("out of memory");
    return p;
}

void* emRealloc(void* p, size_t n) {
    void* q = std::realloc(p, n ? n : 1);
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
    g_state = ::new (storage) emInterpState();
    for (int t = 0; t < emNUM_TYPES; ++t) poolInit(&g_state->pools[t], t);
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

int poolTake(emObjectPool* pool, int n, emObj** out) {
    std::lock_guard<std::mutex> guard(g_state->lock);
    if (pool->freeList.empty()) poolNewBlock(pool, std::min(pool->total / 2 + 32, 1 << 16));
    const int k = std::min<int>(n, int(pool->freeList.size()));
    for (int i = 0; i < k; ++i) {
        out[i] = pool->freeList.back();
        pool->freeList.pop_back();
    }
    return k;
}

void swapStore(void** slot, void* newStore) {
    if (!*slot) {  // a first store replaces nothing, so there is nothing to queue
        *slot = newStore;
        return;
    }
    std::lock_guard<std::mutex> guard(g_state->lock);
    void* old = *slot;
    *slot = newStore;
    if (old) g_state->deadStores.push_back(old);
}

void freeDeadStores() {
    std::lock_guard<std::mutex> guard(g_state->lock);
    for (void* p : g_state->deadStores) emFree(p);
    g_state->deadStores.clear();
}

emRef emInternSymbol(emRef str) {
    emRef found;
    if (emHash_tryGet(g_state->symbols, str, &found)) return found;
    emHashCode(str);  // symbols always carry their hash code
    emHash_set(g_state->symbols, str, str);
    return str;
}

void emSave(emRef v) { emVec_append(g_state->saves, v); }

int emGCSave(emRef v) {
    const int key = g_state->nextSaveKey++;
    emHash_set(g_state->saveHash, emNum(key), v);
    return key;
}

void emGCRelease(int key) { emHash_delete(g_state->saveHash, emNum(key)); }

void emClearSaved() {
    emContext* c = emNewContext();
    g_state->saves = emNewVector(c);
    g_state->saveHash = emNewHash(c);
    emFreeContext(c);
}

int emSavedCount() { return emVec_size(g_state->saves) + emHash_size(g_state->saveHash); }
