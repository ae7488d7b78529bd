// Deterministic programs whose output must equal that of the same algorithm in Lua 5.4.
// Each NAME.em sits beside NAME.lua and NAME.out; NAME.out is what `lua5.4 NAME.lua`
// prints (regenerate with: for f in *.lua; do lua5.4 $f > ${f%.lua}.out; done).

#include <fstream>
#include <sstream>

#include "ember_test_util.hpp"

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

class LuaComparison : public ::testing::TestWithParam<const char*> {};

TEST_P(LuaComparison, OutputMatchesLua) {
    const std::string base = std::string(KS_TEST_DIR) + "/programs/" + GetParam();
    const std::string expected = slurp(base + ".out");
    ASSERT_FALSE(expected.empty()) << base;
    ember_host::RunResult r = ember_host::runScript(GetParam() + std::string(".em"), slurp(base + ".em"));
    ASSERT_TRUE(r.ok) << ember_host::describeError(r);
    EXPECT_EQ(r.output, expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, LuaComparison,
                         ::testing::Values("fib", "sieve", "closures", "strings", "hashcount"));
