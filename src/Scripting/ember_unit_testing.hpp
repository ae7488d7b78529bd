#pragma once
// Unit tests of script code inside the running simulator. A test file (".emt") defines
// functions named "test_..." and optionally setUp and tearDown; the tests check results
// with unitTest.assert(cond[, msg]), unitTest.fail([msg]), unitTest.assert_equal(expected,
// actual[, msg]) and unitTest.assert_doubles_equal(expected, actual, tolerance[, msg]).
//
// Commands:
//   "ember-test" (path): runs one test file, an absolute path or one below a data folder's
//     Ember/. Only files the read whitelist allows and paths without ".." run. Each test
//     logs "<name>: Test passed" or "<name>: Test failure:<msg>\n\tat: <file>: <line>", the
//     run "N passed, M failed". True when the file compiled and no test failed.
//   "ember-test-dir" (path): runs every ".emt" file of a folder in name order, logging
//     "Processing test file <path>" before each, and the sum of the runs. True when the
//     folder exists and no test failed.
// Each file runs in a namespace of its own, "_test_<path>" in the globals, which stays there.
//
// Threads: main thread only.

#include "keelson/ember/value.hpp"

#include <string>

struct emContext;
class KSPath;

/// Puts "unitTest" into the globals and registers the two commands; returns nil.
emRef initEmberUnitTesting(emRef globals, emContext* c);
/// Removes the two commands.
void shutdownEmberUnitTesting();

struct AVEmberTestTally {
    int passed = 0, failed = 0;
};
/// Runs one test file; false when it did not compile. Adds its outcome to `tally`.
bool avExecuteEmberTestFile(const KSPath& file, AVEmberTestTally& tally);
