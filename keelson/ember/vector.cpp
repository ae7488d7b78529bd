/*
 * Keeps script vectors as a small object pointing to a separate block that holds size, capacity
 * and elements. A vector without a store counts as empty, and calls on a value that is no vector
 * do nothing or answer 0 or nil. Growth and shrinking build a new store, copy the elements and
 * exchange it through swapStore, so a store pointer read earlier must be read again afterwards.
 */
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/vm.hpp"

namespace {

emVectorStore* newStore(int capacity) {
    // Room for one element is allocated even at capacity 0, yet 0 is what gets recorded, so the
    // first append regrows.
    const size_t bytes = offsetof(emVectorStore, elems) + sizeof(emRef) * size_t(capacity > 0 ? capacity : 1);
    auto* st = static_cast<emVectorStore*>(emAlloc(bytes));
    st->size = 0;
    st->capacity = capacity;
    return st;
}

// A store of capacity (3n)/2 + 1 holding the n elements of the old one.
emVectorStore* vecRegrow(emVectorStore* old, int n) {
    emVectorStore* st = newStore((3 * n) / 2 + 1);
    st->size = n;
    if (n) std::memcpy(st->elems, old->elems, sizeof(emRef) * size_t(n));
    return st;
}

// A watched vector is the "parents" of a cached member lookup: any change may alter it.
inline void noteChange(emRef v) {
    if (emWatchOf(emVecObj(v))) emNoteMemberChange();
}

void** slotOf(emRef v) { return reinterpret_cast<void**>(&emVecObj(v)->store); }

void shrinkIfSparse(emRef v) {
    emVectorStore* st = emVecObj(v)->store;
    // With capacity 10 and 4 elements left, 4 < 5 moves them to a store of 7; 4 is not below 7 / 2
    // = 3, so it does not shrink again at once.
    if (st->size < st->capacity / 2) swapStore(slotOf(v), vecRegrow(st, st->size));
}

}  // namespace

emRef emNewVectorWithCapacity(emContext* c, int capacity) {
    const emRef v = emNewVector(c);
    if (capacity > 0) swapStore(slotOf(v), newStore(capacity));
    return v;
}

int emVec_size(emRef v) {
    if (!emIsVector(v)) return 0;
    emVectorStore* st = emVecObj(v)->store;
    return st ? st->size : 0;
}

int emVec_capacity(emRef v) {
    if (!emIsVector(v)) return 0;
    emVectorStore* st = emVecObj(v)->store;
    return st ? st->capacity : 0;
}

emRef emVec_get(emRef v, int i) {
    if (!emIsVector(v)) return emNil();
    emVectorStore* st = emVecObj(v)->store;
    if (!st) return emNil();
    // Negative indexes count from the end: with size 5, -1 reads element 4 and -6 gives nil.
    // emVec_set ignores them instead.
    if (i < 0) i += st->size;
    if (i < 0 || i >= st->size) return emNil();
    return st->elems[i];
}

void emVec_set(emRef v, int i, emRef x) {
    if (!emIsVector(v)) return;
    emVectorStore* st = emVecObj(v)->store;
    if (!st || i < 0 || i >= st->size) return;
    st->elems[i] = x;
    noteChange(v);
}

int emVec_append(emRef v, emRef x) {
    if (!emIsVector(v)) return 0;
    emVectorStore* st;
    // A missing store regrows from 0 to capacity 1; full ones then go 1, 2, 4, 7.
    while (!(st = emVecObj(v)->store) || st->size >= st->capacity)
        swapStore(slotOf(v), vecRegrow(st, st ? st->size : 0));
    st->elems[st->size] = x;
    noteChange(v);
    return st->size++;
}

void emVec_setsize(emContext* c, emRef v, int n) {
    if (n < 0) emRuntimeError(c, "size cannot be negative");
    if (!emIsVector(v)) return;
    emVectorStore* old = emVecObj(v)->store;
    emVectorStore* st = newStore(n);
    st->size = n;
    const int keep = old ? (old->size < n ? old->size : n) : 0;
    if (keep) std::memcpy(st->elems, old->elems, sizeof(emRef) * size_t(keep));
    // The new tail is set to nil before the store is swapped in, so the vector never shows unset
    // elements.
    for (int i = keep; i < n; ++i) st->elems[i] = emNil();
    swapStore(slotOf(v), st);
    noteChange(v);
}

emRef emVec_removeFirst(emRef v) {
    if (!emIsVector(v)) return emNil();
    emVectorStore* st = emVecObj(v)->store;
    if (!st || st->size == 0) return emNil();
    emRef first = st->elems[0];
    std::memmove(st->elems, st->elems + 1, sizeof(emRef) * size_t(st->size - 1));
    st->size--;
    shrinkIfSparse(v);
    noteChange(v);
    return first;
}

emRef emVec_removeLast(emRef v) {
    if (!emIsVector(v)) return emNil();
    emVectorStore* st = emVecObj(v)->store;
    if (!st || st->size == 0) return emNil();
    emRef last = st->elems[--st->size];
    shrinkIfSparse(v);
    noteChange(v);
    return last;
}
