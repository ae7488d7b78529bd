#pragma once
// Ember values and heap objects.
//
// Every script datum is an emRef: eight bytes of payload (a double, or a pointer to a
// heap object, null meaning nil) and a 32-bit tag telling which. Heap objects come in
// seven fixed-size types that live in per-type pools and never move; a context hands
// them out (emNew) and the collector owns them.
//
// Errors: script errors unwind as C++ exceptions (see error.hpp). Nothing in the
// interpreter uses setjmp/longjmp, so every C++ destructor between the point of an
// error and the call boundary runs.
//
// Threads: the type tests, constructors and converters touch no shared state and may be
// called from any thread. Allocation goes through a context, which one thread uses at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct emContext;

inline constexpr uint32_t EM_OBJ_TAG = 0x7fff6789u;  // payload is an object pointer (null: nil)
inline constexpr uint32_t EM_NUM_TAG = 0x80009876u;  // written by number constructors

enum emObjType : uint8_t {
    emT_STR = 0,
    emT_VEC = 1,
    emT_HASH = 2,
    emT_CODE = 3,
    emT_FUNC = 4,
    emT_CCODE = 5,
    emT_GHOST = 6,
    emNUM_TYPES = 7
};

// Common header of every heap object; the mark byte belongs to the collector.
struct emObj {
    uint8_t mark;
    uint8_t type;
};

struct emRef {
    union {
        double num;
        emObj* obj;
        uint64_t bits;
    } u;
    uint32_t tag;
};

using emNativeFn = emRef (*)(emContext* c, emRef me, int argc, emRef* args);
using emNativeFnData = emRef (*)(emContext* c, emRef me, int argc, emRef* args, void* data);

struct emVectorStore;
struct emHashStore;
struct emHashEntry;

// Strings of up to 15 bytes live inline; longer ones own a zero-terminated heap buffer.
struct emStringObj : emObj {
    int8_t lenByte;     // 0..15: inline length; -1: heap form
    uint8_t symbol;     // 1: the interned instance of its text (symbols live for good)
    uint32_t hashcode;  // cached hash code, 0 = not computed; a hashed string is immutable
    union {
        char inl[16];
        struct {
            int32_t len;
            char* bytes;
        } heap;
    } s;
};

// The watch byte of vectors and hashes says which of their changes may alter a member
// lookup the virtual machine has cached; those changes advance the member epoch
// (containers.hpp). It is set by the machine when it caches a lookup through the object and
// cleared when the object is collected.
struct emVectorObj : emObj {
    uint8_t watch;         // nonzero: the vector served as "parents" in a cached lookup
    emVectorStore* store;  // null until the vector first holds storage
};

struct emHashObj : emObj {
    uint8_t watch;       // EM_WATCH_SHAPE when a cached lookup passed through the hash
    emHashStore* store;  // null until the first insertion
};

struct emMemberCache;

// A name the machine looks up outside the frame's slots, with the entry position where it
// was last found: in the namespace the function was defined in, or (EM_SITE_LOCAL set) in
// the frame's own hash. The position is a hint, checked against the entry's key before use.
//
// A name found beyond that namespace (a module's function reading a global) also keeps,
// for one function object, the entry itself: it answers while that function runs and the
// member epoch stands, so a listener's or a timer's global costs no walk along the chain.
// Only the thread that claimed the site (deepOwner) writes those three words, and only it
// reads the entry and the epoch: the key names the claiming thread as well as the function
// (vm.cpp), so one compare tests both, and no other thread's key ever matches it.
struct emNameSite {
    emObj* name;     // the name's symbol
    uint32_t index;  // read and written with relaxed atomics: threads share code objects
    uint16_t constant;  // the name's constant index (EM_SLOT_ME_NAME for "me")
    uint32_t deepOwner;     // tag of the claiming thread; 0 while unclaimed
    uint64_t deepKey;       // the function the entry was found for, with the owner's tag; 0: none
    emHashEntry* deepEntry;
    uint64_t deepEpoch;     // the member epoch it was found in; 0: deepKey seen once, not filled
};
inline constexpr uint32_t EM_SITE_LOCAL = 0x80000000u;

// Compiled code; the body layout is fixed in code.hpp.
struct emCodeObj : emObj {
    uint32_t paramFlags;  // bits 0-4 required, 5-9 optional, bit 10 rest vector
    uint16_t nConstants;
    uint16_t nWords;      // instruction words
    uint16_t restName;    // constant index of the rest parameter's symbol
    uint16_t nLineWords;  // line table length in words (two per entry)
    // 1: the parameter names (and the rest name) are distinct and none is "me", so the
    // arguments of a call go into its empty locals without looking each name up first.
    uint8_t distinctParams;
    // 1: no instruction names the rest parameter, so a call without extra arguments can
    // leave its rest vector unmade until the frame is shared.
    uint8_t restUnnamed;
    uint16_t nSlots;    // frame slots: 0 is "me", then the parameters, the rest name, the locals
    uint16_t restSlot;  // slot of the rest name
    // The argument count of a call whose arguments go straight into slots 1..n (distinct
    // names, no optional parameters, a rest vector no instruction names), else -1; and the
    // mark the rest slot then takes.
    int32_t directArgs;
    uint32_t directRestMark;
    uint16_t directAbsent;  // with directArgs: the slots after the rest slot (all absent at a call)
    emRef srcFile;
    void* body;  // one block: constants, code, parameter tables, line table
    // Pointers into body, computed once when the object is filled.
    emRef* constants;
    const uint16_t* code;
    const uint16_t* reqNames;
    const uint16_t* optNames;
    const uint16_t* optDefaults;
    const uint16_t* lineTable;
    const uint16_t* slotNames;   // constant index of each slot's name (EM_SLOT_ME_NAME for "me")
    const uint16_t* paramSlots;  // slot of each required, then optional parameter
    // The virtual machine's copy of the code, with common sequences fused (vm.cpp);
    // same length and positions as `code`.
    uint16_t* xcode;
    // Where names looked up outside the frame's slots were last found: one site per slot
    // (read while the slot is absent), then one per name of the outer-name instructions
    // (whose working-copy operand is the site's number); nNameSites of them (vm.cpp).
    emNameSite* nameSites;
    uint32_t nNameSites;
    // One cached lookup per member instruction (vm.cpp), made when the first of them misses;
    // nMemberSites of them.
    emMemberCache* memberCache;
    uint16_t nMemberSites;
};

struct emFuncObj : emObj {
    emRef code;   // a code object or a native function object
    // The code object when code is one (null for a native function): the machine's calls
    // read it with one load. Written only when the function is made.
    emCodeObj* script;
    emRef ns;     // the closure's local-variable hash, nil when none (set by emSetFuncNs)
    emRef next;   // enclosing function of the closure chain, nil at the end
    // The hash object of ns, or emNoHash when ns is none: the machine reads outer names
    // through its current store without testing what ns holds.
    emHashObj* nsHash;
};

// A hash object without store, standing for "no namespace".
extern emHashObj emNoHash;
inline void emSetFuncNs(emFuncObj* f, emRef ns) {
    f->ns = ns;
    f->nsHash = ns.tag == EM_OBJ_TAG && ns.u.bits > 1 && ns.u.obj->type == emT_HASH ? static_cast<emHashObj*>(ns.u.obj)
                                                                                      : &emNoHash;
}

struct emNativeFuncObj : emObj {
    void* fnOrData;  // the emNativeFn, or the user data when dataFn is set
    void (*destroy)(void* data);
    emNativeFnData dataFn;
};

// The record through which a host type is presented to scripts. The host keeps it
// alive for the program's lifetime.
struct emGhostType {
    void (*destroy)(void* ghost);
    const char* name;
    // Returns null when absent, "" when the member was produced into *out, else an error text.
    const char* (*getMember)(emContext* c, void* ghost, emRef key, emRef* out);
    void (*setMember)(emContext* c, void* ghost, emRef key, emRef value);
};

struct emGhostObj : emObj {
    emGhostType* gtype;
    void* ptr;
    emRef data;
};

// ---- Immediate values and type tests ----

inline emRef emNil() {
    emRef r;
    r.u.obj = nullptr;
    r.tag = EM_OBJ_TAG;
    return r;
}
inline emRef emNum(double d) {
    emRef r;
    r.u.num = d;
    r.tag = EM_NUM_TAG;
    return r;
}
// Writes a number into a slot with one 16-byte store from the vector register it was
// computed in, for the next arithmetic to read back there. A number that goes on to be
// copied (a variable's new value, a result kept for a return) is written as two words
// instead (emStoreWords in code.hpp).
inline void emStoreNum(emRef* slot, double d) {
#if defined(__SSE2__)
    // The number goes into the low half of the tag's constant (one instruction).
    const __m128d tag = _mm_castsi128_pd(_mm_set_epi64x(static_cast<long long>(EM_NUM_TAG), 0));
    _mm_storeu_pd(reinterpret_cast<double*>(slot), _mm_move_sd(tag, _mm_set_sd(d)));
#else
    *slot = emNum(d);
#endif
}
inline emRef emObjRef(emObj* o) {
    emRef r;
    r.u.obj = o;
    r.tag = EM_OBJ_TAG;
    return r;
}

inline bool emIsNum(emRef r) { return r.tag != EM_OBJ_TAG; }
inline bool emIsObj(emRef r) { return r.tag == EM_OBJ_TAG; }
inline bool emIsNil(emRef r) { return r.tag == EM_OBJ_TAG && r.u.obj == nullptr; }
// Payloads 0 (nil) and 1 (the virtual machine's end marker) point at no object.
inline bool emIsType(emRef r, emObjType t) {
    return r.tag == EM_OBJ_TAG && r.u.bits > 1 && r.u.obj->type == t;
}
inline bool emIsString(emRef r) { return emIsType(r, emT_STR); }
inline bool emIsVector(emRef r) { return emIsType(r, emT_VEC); }
inline bool emIsHash(emRef r) { return emIsType(r, emT_HASH); }
inline bool emIsCode(emRef r) { return emIsType(r, emT_CODE); }
inline bool emIsFunc(emRef r) { return emIsType(r, emT_FUNC); }
inline bool emIsCCode(emRef r) { return emIsType(r, emT_CCODE); }
inline bool emIsGhost(emRef r) { return emIsType(r, emT_GHOST); }
inline bool emIsScalar(emRef r) { return emIsNum(r) || emIsString(r); }
inline bool emIdentical(emRef a, emRef b) {
    return a.tag == EM_OBJ_TAG && b.tag == EM_OBJ_TAG && a.u.obj == b.u.obj;
}

inline emStringObj* emStrObj(emRef r) { return static_cast<emStringObj*>(r.u.obj); }
inline emVectorObj* emVecObj(emRef r) { return static_cast<emVectorObj*>(r.u.obj); }
inline emHashObj* emHashObjOf(emRef r) { return static_cast<emHashObj*>(r.u.obj); }
inline emCodeObj* emCodeObjOf(emRef r) { return static_cast<emCodeObj*>(r.u.obj); }
inline emFuncObj* emFuncObjOf(emRef r) { return static_cast<emFuncObj*>(r.u.obj); }
inline emNativeFuncObj* emCCodeObjOf(emRef r) { return static_cast<emNativeFuncObj*>(r.u.obj); }
inline emGhostObj* emGhostObjOf(emRef r) { return static_cast<emGhostObj*>(r.u.obj); }

// ---- Truth, equality and conversion ----

int emTrue(emRef v);
int emEqual(emRef a, emRef b);
emRef emNumValue(emRef v);
emRef emStringValue(emContext* c, emRef v);

// ---- Allocation (every new object is also kept on the context's temporary list) ----

emRef emNew(emContext* c, emObjType type);
emRef emNewString(emContext* c);
emRef emNewVector(emContext* c);
emRef emNewHash(emContext* c);
emRef emNewCode(emContext* c);
emRef emNewFunc(emContext* c, emRef code);
emRef emNewCCode(emContext* c, emNativeFn fn);
emRef emNewCCodeWithData(emContext* c, emNativeFnData fn, void* data, void (*destroy)(void*));
emRef emNewCCodeWithDataNoFree(emContext* c, emNativeFnData fn, void* data);
emRef emNewGhost(emContext* c, emGhostType* t, void* ptr);
emRef emNewPlainGhost(emContext* c, emGhostType* t, void* ptr);
void emTempSave(emContext* c, emRef v);

// ---- Ghost access ----

emGhostType* emGhost_type(emRef v);
void* emGhost_ptr(emRef v);
emRef emGhost_data(emRef v);
void emGhost_setData(emRef v, emRef data);

// ---- Library building ----

struct emCFuncEntry {
    const char* name;
    emNativeFn fn;
};
emRef emMakeLibrary(emContext* c, const emCFuncEntry* table);
void emHash_putSymbol(emContext* c, emRef hash, const char* name, emRef value);

// ---- Raw memory of interpreter-owned blocks ----

void* emAlloc(size_t n);
void* emRealloc(void* p, size_t n);
void emFree(void* p);
inline void emZero(void* p, size_t n) { std::memset(p, 0, n); }
