#pragma once
// Ember's instruction set and the layout of code objects.
//
// Code is a stream of 16-bit words for a stack machine; twelve opcodes take one operand
// word. Jump operands are absolute word positions in the same code object. The body of
// a code object is one block: constants, instruction words, required-parameter names,
// optional-parameter names, optional defaults (constant indexes) and the line table of
// (position, line) word pairs.

#include <cstdint>

#include "keelson/ember/value.hpp"

enum emOpcode : uint16_t {
    opNot = 0, opMultiply, opAdd, opSubtract, opDivide, opNegate, opConcat,
    opLess, opLessEqual, opGreater, opGreaterEqual, opEqual, opNotEqual,
    opEachValue, opJump, opLoopJump, opJumpIfFalsePop, opJumpIfEnd, opCall,
    opMethodCall, opReturn, opPushConst, opPushOne, opPushZero, opPushNil, opPop,
    opDup, opSwap, opInsert, opExtract, opMember, opSetMember, opLoadSymbol,
    opSetLocal, opNewVector, opVectorAppend, opNewHash, opHashAppend, opMark,
    opUnmark, opBreak, opSetSymbol, opDup2, opEachIndex, opBreakUnmark, opPushEnd,
    opJumpIfTrue, opJumpIfFalse, opCallNamed, opMethodCallNamed, opRotate3, opUnpack,
    opSliceIndex, opSliceRange, opBitAnd, opBitOr, opBitXor, opBitNot,
    emLastOpcode = opBitNot
};

inline bool emOpHasOperand(uint16_t op) {
    switch (op) {
    case opJump: case opLoopJump: case opJumpIfFalsePop: case opJumpIfEnd: case opCall:
    case opMethodCall: case opPushConst: case opMember: case opLoadSymbol:
    case opJumpIfTrue: case opJumpIfFalse: case opUnpack:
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

// Line of the instruction at word position p (the last entry at or below p).
int emCodeLine(const emCodeObj* k, int p);
