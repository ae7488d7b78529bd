#pragma once
// The virtual machine's entry points and the operations the host and the binding layer
// share with it. A context is used by one thread at a time.

#include "keelson/ember/value.hpp"

struct emContext;
struct emFrame;

// Runs the innermost frame until the frame count drops to 0; returns the last result.
emRef emRun(emContext* c);
// Writes the code object's working copy (xcode) from its instruction words.
void emPrepareCode(emCodeObj* k);
// Marks the frame's locals as reachable from elsewhere (a closure, caller, compile): the
// hash is then never reused, and a rest vector left unmade is made now.
void emShareFrame(emContext* c, emFrame* f);
// Fills a fresh frame's locals from positional arguments.
void emBindArgs(emContext* c, emFrame* f, emRef* args, int count);
void emBindNamedArgs(emContext* c, emRef code, emRef func, emRef locals);
// Member lookup through "parents" (64 levels); 1 when found. Lookup errors count as absent.
int emMember_get(emContext* c, emRef object, emRef key, emRef* out);
