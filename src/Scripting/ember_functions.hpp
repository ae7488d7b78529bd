#pragma once
// The global functions every script sees, as one table the script system walks in order
// when it builds the global namespace, and the whitelisting io.open and io.stat that take
// the place of the interpreter's own.
//
// Threads: the functions run on the main thread inside the calling script.

#include "keelson/ember/value.hpp"

/// Ended by a row whose name is null.
extern const emCFuncEntry kEmberGlobalFunctions[];

/// io.open(path, mode = "rb") and io.stat(path), through the script read and write whitelist.
emRef avEmberIoOpen(emContext* c, emRef me, int argc, emRef* args);
emRef avEmberIoStat(emContext* c, emRef me, int argc, emRef* args);

/// parsexml(path, start, end, data, pi): the file's events handed to script callbacks.
emRef avEmberParsexml(emContext* c, emRef me, int argc, emRef* args);
