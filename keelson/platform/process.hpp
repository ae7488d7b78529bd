#pragma once
// Running another program and waiting for it (implemented with the child processes in
// child_process.cpp): tools and tests use it to ask outside
// programs (a reference checker, a converter) about files the system wrote.
//
// Threads: any thread; the call blocks until the program has ended.

#include <string>
#include <vector>

namespace keelson::platform {

/// Runs argv[0] (searched in PATH) with the arguments, its standard output and error going
/// into `output` when given. The program's exit status, or -1 when it could not be started
/// or did not end normally.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

} // namespace keelson::platform
