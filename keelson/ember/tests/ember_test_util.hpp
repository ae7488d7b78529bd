#pragma once
// Shared helpers of the interpreter tests.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bench/ember/script_host.hpp"
#include "keelson/ember/ember.hpp"
#include "keelson/ember/error.hpp"

// A context for the length of one test.
class EmberTest : public ::testing::Test {
protected:
    void SetUp() override { c = emNewContext(); }
    void TearDown() override { emFreeContext(c); }

    emRef str(const std::string& s) { return emStr_fromData(emNewString(c), s.data(), int(s.size())); }
    std::string text(emRef s) { return emIsString(s) ? std::string(emStr_data(s), size_t(emStr_len(s))) : "<not a string>"; }

    emContext* c = nullptr;
};

// Output of a script that must succeed; a failure shows its error and trace.
inline std::string run(const std::string& src) {
    ember_host::RunResult r = ember_host::runScript("test.em", src);
    EXPECT_TRUE(r.ok) << src << "\n" << ember_host::describeError(r);
    return r.output;
}

// What print shows for an expression, without the line end.
inline std::string show(const std::string& expr) {
    std::string out = run("print(" + expr + ");");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The error text of a script that must fail.
inline std::string errorOf(const std::string& src) {
    ember_host::RunResult r = ember_host::runScript("test.em", src);
    EXPECT_FALSE(r.ok) << src;
    return r.error;
}
