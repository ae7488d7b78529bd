#pragma once
// The methods every script string has: compare, starts_with, ends_with, find,
// find_first_of and find_first_not_of, looked up in the interpreter's member table of
// strings and called with the string as "me". Indices count bytes from 0; strings compare
// as unsigned bytes, a string that ends first ordering first; positions are numbers (or
// numeric strings) truncated toward zero. The functions work on the strings' own bytes and
// make no copies, so a search in a long string costs no more than the search.
//
// Threads: the thread that runs the script; no state.

#include "keelson/ember/value.hpp"

struct emContext;

/// Fills the member table of strings with the six methods; returns nil.
emRef initEmberString(emRef stringMethods, emContext* c);
