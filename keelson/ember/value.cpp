/*
 * Implements truth, equality and conversion of script values, and creates the heap objects behind
 * them. The constructors all go through emNew, which takes an object from the context's cache for
 * that type, refills the cache from the global pool when it is empty, and puts the object on the
 * temporary list. emNew writes only the type, so the constructors set up the fields afterwards,
 * before handing the object out. Library building stacks these steps: native function object,
 * function, then hash entry.
 */
#include "keelson/ember/value.hpp"

#include "keelson/ember/code.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"

// Zero is the only false number. A string is true even when empty, while nil and the other object
// types are false.
int emTrue(emRef v) {
    if (emIsNum(v)) return v.u.num != 0.0;  // NaN is true
    return emIsString(v) ? 1 : 0;
}

int emEqual(emRef a, emRef b) {
    if (emIdentical(a, b)) return 1;
    if (emIsNil(a) || emIsNil(b)) return 0;
    if (emIsNum(a) && emIsNum(b)) return a.u.num == b.u.num;
    // Strings with different text go on to the numeric comparison, so two spellings that both
    // convert to 1 are equal. Vectors, hashes and other objects match only by identity.
    if (emIsString(a) && emIsString(b) && emStrEqual(a, b)) return 1;
    double x, y;
    if (emIsNum(a)) x = a.u.num;
    else if (!emIsString(a) || !emStr_tonum(a, &x)) return 0;
    if (emIsNum(b)) y = b.u.num;
    else if (!emIsString(b) || !emStr_tonum(b, &y)) return 0;
    return x == y;
}

emRef emNumValue(emRef v) {
    if (emIsNum(v)) return v;
    double d;
    if (emIsString(v) && emStr_tonum(v, &d)) return emNum(d);
    return emNil();
}

emRef emStringValue(emContext* c, emRef v) {
    if (emIsString(v)) return v;
    if (emIsNum(v)) return emStr_fromNum(emNewString(c), v.u.num);
    return emNil();
}

void emTempSave(emContext* c, emRef v) {
    if (!emIsObj(v) || !v.u.obj) return;
    // Doubling relies on tempCap being above zero already: a full list of 8 moves to a block of
    // 16.
    if (c->nTemps == c->tempCap) {
        const int cap = c->tempCap * 2;
        auto* grown = static_cast<emObj**>(emAlloc(sizeof(emObj*) * size_t(cap)));
        std::memcpy(grown, c->temps, sizeof(emObj*) * size_t(c->nTemps));
        emFree(c->temps);
        c->temps = grown;
        c->tempCap = cap;
    }
    c->temps[c->nTemps++] = v.u.obj;
}

emRef emNew(emContext* c, emObjType type) {
    // The refill must yield at least one object, because the last cached one is then taken without
    // another check.
    if (c->nCache[type] == 0)
        c->nCache[type] = poolTake(&emGlobals()->pools[type], EM_CACHE_BATCH, c->cache[type]);
    emObj* o = c->cache[type][--c->nCache[type]];
    o->type = type;
    emRef r = emObjRef(o);
    // Held as a temporary until the running code stores it; the list grows only now and then.
    if (c->nTemps < c->tempCap) c->temps[c->nTemps++] = o;
    else emTempSave(c, r);
    return r;
}

emRef emNewString(emContext* c) {
    emRef r = emNew(c, emT_STR);
    emStringObj* s = emStrObj(r);
    s->lenByte = 0;
    s->symbol = 0;
    s->hashcode = 0;
    s->s.heap.len = 0;
    s->s.heap.bytes = nullptr;
    s->s.inl[0] = 0;
    return r;
}

emRef emNewVector(emContext* c) {
    emRef r = emNew(c, emT_VEC);
    emVecObj(r)->watch = 0;
    emVecObj(r)->store = nullptr;
    return r;
}

emRef emNewHash(emContext* c) {
    emRef r = emNew(c, emT_HASH);
    emHashObjOf(r)->watch = 0;
    emHashObjOf(r)->store = nullptr;
    return r;
}

emRef emNewCode(emContext* c) {
    emRef r = emNew(c, emT_CODE);
    emCodeObj* k = emCodeObjOf(r);
    k->paramFlags = 0;
    k->nConstants = k->nWords = k->restName = k->nLineWords = 0;
    k->distinctParams = 0;
    k->restUnnamed = 0;
    k->nSlots = k->restSlot = k->directAbsent = 0;
    k->directArgs = -1;  // not callable directly until it is finished
    k->directRestMark = EM_SLOT_ABSENT;
    k->srcFile = emNil();
    k->body = nullptr;
    k->constants = nullptr;
    k->code = k->reqNames = k->optNames = k->optDefaults = k->lineTable = nullptr;
    k->xcode = nullptr;
    k->nameSites = nullptr;
    k->nNameSites = 0;
    k->memberCache = nullptr;
    k->nMemberSites = 0;
    return r;
}

emHashObj emNoHash = [] {
    emHashObj h{};
    h.type = emT_HASH;
    return h;
}();

emRef emNewFunc(emContext* c, emRef code) {
    emRef r = emNew(c, emT_FUNC);
    emFuncObj* f = emFuncObjOf(r);
    f->code = code;
    f->script = emIsCode(code) ? emCodeObjOf(code) : nullptr;
    // Going through the setter also points nsHash at emNoHash, so the field is valid from the
    // start.
    emSetFuncNs(f, emNil());
    f->next = emNil();
    return r;
}

emRef emNewCCode(emContext* c, emNativeFn fn) {
    emRef r = emNew(c, emT_CCODE);
    emNativeFuncObj* n = emCCodeObjOf(r);
    n->fnOrData = reinterpret_cast<void*>(fn);
    n->destroy = nullptr;
    n->dataFn = nullptr;
    return r;
}

emRef emNewCCodeWithData(emContext* c, emNativeFnData fn, void* data, void (*destroy)(void*)) {
    emRef r = emNew(c, emT_CCODE);
    emNativeFuncObj* n = emCCodeObjOf(r);
    n->fnOrData = data;
    n->destroy = destroy;
    n->dataFn = fn;
    return r;
}

// No destroy callback is stored, so releasing the data stays with the caller.
emRef emNewCCodeWithDataNoFree(emContext* c, emNativeFnData fn, void* data) {
    return emNewCCodeWithData(c, fn, data, nullptr);
}

emRef emNewGhost(emContext* c, emGhostType* t, void* ptr) {
    emRef r = emNew(c, emT_GHOST);
    emGhostObj* g = emGhostObjOf(r);
    g->gtype = t;
    g->ptr = ptr;
    g->data = emNil();
    return r;
}

// The member hooks are cleared in the type record itself, so the change reaches every ghost that
// shares t.
emRef emNewPlainGhost(emContext* c, emGhostType* t, void* ptr) {
    t->getMember = nullptr;
    t->setMember = nullptr;
    return emNewGhost(c, t, ptr);
}

emGhostType* emGhost_type(emRef v) { return emIsGhost(v) ? emGhostObjOf(v)->gtype : nullptr; }
void* emGhost_ptr(emRef v) { return emIsGhost(v) ? emGhostObjOf(v)->ptr : nullptr; }
emRef emGhost_data(emRef v) { return emIsGhost(v) ? emGhostObjOf(v)->data : emNil(); }
// On a value that is not a ghost this does nothing, just as the readers above answer null or nil.
void emGhost_setData(emRef v, emRef data) {
    if (emIsGhost(v)) emGhostObjOf(v)->data = data;
}

void emHash_putSymbol(emContext* c, emRef hash, const char* name, emRef value) {
    // The key is the interned symbol, not the fresh string; name must be zero-terminated because
    // its length comes from strlen.
    emRef sym = emInternSymbol(emStr_fromData(emNewString(c), name, int(std::strlen(name))));
    emHash_set(hash, sym, value);
}

emRef emMakeLibrary(emContext* c, const emCFuncEntry* table) {
    emRef lib = emNewHash(c);
    // The table must end with an entry whose name is null; entries are set in table order.
    for (const emCFuncEntry* e = table; e->name; ++e)
        emHash_putSymbol(c, lib, e->name, emNewFunc(c, emNewCCode(c, e->fn)));
    return lib;
}
