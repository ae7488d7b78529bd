#pragma once
// Ember's instruction set and the layout of code objects.
//
// Code is a stream of 16-bit words for a stack machine; some opcodes take one operand (emOpHasOperand)
// word. Jump operands are absolute word positions in the same code object. The body of
// a code object is one block: constants, instruction words, required-parameter names,
// optional-parameter names, optional defaults (constant indexes) and the line table of
// (position, line) word pairs.

#include <cstdint>
#include <cstring>

#include "keelson/ember/value.hpp"

enum emOpcode : uint16_t {
    opNot = 0, opMultiply, opAdd, opSubtract, opDivide, opNegate, opConcat,
    opLess, opLessEqual, opGreater, opGreaterEqual, opEqual, opNotEqual,
    opEachValue, opJump, opLoopJump, opJumpIfFalsePop, opJumpIfEnd, opCall,
    opMethodCall, opReturn, opPushConst, opPushOne, opPushZero, opPushNil, opPop,
    opDup, opSwap, opInsert, opExtract, opMember, opSetMember, opLoadOuter,
    opDeclLocal, opNewVector, opVectorAppend, opNewHash, opHashAppend, opMark,
    opUnmark, opBreak, opSetVar, opDup2, opEachIndex, opBreakUnmark, opPushEnd,
    opJumpIfTrue, opJumpIfFalse, opCallNamed, opMethodCallNamed, opRotate3, opUnpack,
    opSliceIndex, opSliceRange, opBitAnd, opBitOr, opBitXor, opBitNot, opLoadLocal,
    // Names as the code generator first writes them (operand: the name's constant); each
    // becomes a slot or outer-name instruction of the same length when the function ends.
    opLoadName, opSetName, opDeclName,
    // A vector literal's new vector, its store made for the literal's elements (operand:
    // their count), which opVectorAppend then fills.
    opNewVectorN,
    emLastOpcode = opNewVectorN
};

constexpr bool emOpHasOperand(uint16_t op) {
    switch (op) {
    case opJump: case opLoopJump: case opJumpIfFalsePop: case opJumpIfEnd: case opCall:
    case opMethodCall: case opPushConst: case opMember: case opLoadOuter:
    case opJumpIfTrue: case opJumpIfFalse: case opUnpack: case opLoadLocal: case opDeclLocal:
    case opSetVar: case opLoadName: case opSetName: case opDeclName: case opNewVectorN:
        return true;
    default:
        return false;
    }
}

inline constexpr uint32_t EM_PARAM_REST = 1u << 10;
inline int emReqCount(const emCodeObj* k) { return int(k->paramFlags & 31); }
inline int emOptCount(const emCodeObj* k) { return int((k->paramFlags >> 5) & 31); }
inline bool emHasRest(const emCodeObj* k) { return (k->paramFlags & EM_PARAM_REST) != 0; }

// The end marker: object tag, payload 1, points at no object. It counts as false.
inline emRef emEndMarker() {
    emRef r;
    r.u.bits = 1;
    r.tag = EM_OBJ_TAG;
    return r;
}
inline bool emIsEnd(emRef r) { return r.tag == EM_OBJ_TAG && r.u.bits == 1; }

// Frame slots. Every name a function assigns (and its parameters, "me" in slot 0 and the
// rest name) has a slot numbered at compile time; names it only reads are looked up outside.
// A slot holds the local's value, or one of these marks, which never leave the slot.
inline constexpr uint32_t EM_SLOT_ABSENT = 0x7fff0001u;  // no local of this name (yet)
inline constexpr uint32_t EM_SLOT_REST = 0x7fff0002u;    // a rest vector, made when seen (emRestMark)
inline constexpr uint32_t EM_SLOT_HASHED = 0x7fff0003u;  // the frame's locals live in its hash
// A hashed slot bound to its name's entry in the frame's bound store: the payload points at
// the entry. Only a shared frame has them, and only while its hash keeps that store.
inline constexpr uint32_t EM_SLOT_BOUND = 0x7fff0004u;
inline bool emSlotMarked(uint32_t tag) { return tag - EM_SLOT_ABSENT < 4u; }
// Hashed or bound: the frame's locals live in its hash.
inline bool emSlotInHash(uint32_t tag) { return tag - EM_SLOT_HASHED < 2u; }
inline emRef emSlotMark(uint32_t mark) {
    emRef r;
    r.u.bits = 0;
    r.tag = mark;
    return r;
}
// The word stores are inlined into the machine's handlers when optimizing. A debug build
// calls them instead, as it calls the handlers' other hot helpers (EM_HANDLER_INLINE in
// vm.cpp): every inlined copy would keep its locals in the machine's frame, which each
// nested native call holds on the host stack.
#if defined(__OPTIMIZE__)
#define EM_STORE_INLINE __attribute__((always_inline)) inline
#else
#define EM_STORE_INLINE __attribute__((noinline)) inline
#endif
// Values the machine moves (arguments into a callee's slots, results to the caller,
// variables to the stack and back, slot marks) are written and read as two 8-byte words in
// general registers. A load of a word a general-register store of the same address and
// size has just written is taken from that store at once, where a 16-byte vector store
// passes its value to the next load only after the store buffer's full latency (about 9
// cycles here), and a 16-byte read of a value written in two words waits longer still: the
// values a call passes and a return hands back are read by the handler that runs next, so
// each such hop on a chain of calls paid that latency. The second word is the tag and
// padding, written whole (the padding zero) so a later 8-byte read takes it from the store.
EM_STORE_INLINE void emStoreWords(emRef* to, uint64_t bits, uint64_t tagWord) {
    // (kept in general registers: two adjacent stores would otherwise become one vector store)
    __asm__("" : "+r"(bits), "+r"(tagWord));
    std::memcpy(to, &bits, 8);
    std::memcpy(reinterpret_cast<char*>(to) + 8, &tagWord, 8);
}
EM_STORE_INLINE void emMoveRef(emRef* to, const emRef* from) {
    emStoreWords(to, from->u.bits, from->tag);
}
// Writes a slot mark (see emMoveRef).
EM_STORE_INLINE void emStoreMark(emRef* to, uint32_t mark) { emStoreWords(to, 0, mark); }

inline constexpr uint16_t EM_SLOT_ME_NAME = 0xffff;  // slotNames entry of "me" without constant
// The rest mark of a frame whose code never names its rest vector, given `pending`
// arguments past its parameters: they wait in the slots just above the frame's own (the
// garbage collector sees them there; the frame's calls place their frames above them) and
// become the vector only when something may see it (a read of the slot, the frame's locals
// shared with a closure, caller(), compile). With none pending the vector is empty.
inline emRef emRestMark(int pending) {
    emRef r = emSlotMark(EM_SLOT_REST);
    r.u.bits = static_cast<uint64_t>(pending);
    return r;
}

// Line of the instruction at word position p (the last entry at or below p).
int emCodeLine(const emCodeObj* k, int p);
