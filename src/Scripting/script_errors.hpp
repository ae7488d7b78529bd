#pragma once
// Native functions must never let a C++ exception unwind through the interpreter: the
// property tree throws its path errors as text, and other native code throws exceptions.
// avScriptGuard runs a native function's body and turns such a failure into a script
// runtime error carrying the failure's text (taken literally, never as a format).

#include "keelson/ember/context.hpp"

#include <exception>
#include <string>

template <typename F>
auto avScriptGuard(emContext* c, F&& body) -> decltype(body())
{
    std::string failure;
    try {
        return body();
    } catch (const std::string& text) {
        failure = text;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    emRuntimeError(c, "%s", failure.c_str());
}
