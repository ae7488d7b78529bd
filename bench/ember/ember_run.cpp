// Runs one Ember script file with the minimal host and prints what it prints.
//   ember_run FILE
// Exit status 1 with the error and stack trace on standard error when the script fails.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bench/ember/script_host.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ember_run FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "ember_run: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    const ember_host::RunResult r = ember_host::runScript(argv[1], text.str(), &std::cout);
    if (!r.ok) {
        if (r.trace.empty()) std::cerr << argv[1] << ":" << r.errorLine << ": " << r.error << "\n";
        else std::cerr << ember_host::describeError(r);
        return 1;
    }
    return 0;
}
