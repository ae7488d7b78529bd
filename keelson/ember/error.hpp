#pragma once
// How the interpreter reports failures.
//
// Rule of this code: a script error is a C++ exception. emRuntimeError and the
// compiler's emParseError throw; the call boundary (emCall, emParseCode) catches and
// turns the error into the context's error text. setjmp/longjmp is never used, so no
// C++ destructor is ever skipped. Native functions may therefore own C++ objects across
// a raised error.
//
// Failures of the host's own use of the interpreter (not of a script) go through
// emHostFailure, the one place that decides how the host hears of them.

#include <string>

struct emContext;

// Thrown by emRuntimeError after the message is stored in the context.
struct emScriptError {
    emContext* context;
};

// Thrown by the compiler after the message and line are stored in the parser.
struct emCompileError {};

// A misuse of the interpreter by host code or an exhausted resource: throws.
[[noreturn]] void emHostFailure(const std::string& message);

// Survivable oddities worth a log line.
void emLogWarning(const std::string& message);
