#pragma once
// The virtual machine's entry points and the operations the host and the binding layer
// share with it. A context is used by one thread at a time.

#include <cstddef>
#include <cstdint>

#include "keelson/ember/value.hpp"

struct emContext;
struct emFrame;

// Runs the innermost frame until the frame count drops to 0; returns the last result.
emRef emRun(emContext* c);
// Writes the code object's working copy (xcode) from its instruction words.
void emPrepareCode(emCodeObj* k);
// Gives the frame its locals hash, made from its slots, before something else may reach it
// (a closure, caller, compile); a rest vector left unmade is made now. From then on the
// frame's locals live in the hash.
void emShareFrame(emContext* c, emFrame* f);
// Unbinds every bound slot of the context and resets its frames' bound stores, before
// replaced stores are released at a stop-the-world point; the slots bind again when next
// read. Reads no frame count (those of contexts whose threads have stepped out are theirs
// to write): the whole slot array is swept, where only bound slots of shared frames carry
// the bound mark.
void emUnbindFrames(emContext* c);
// A new empty vector whose store holds `capacity` elements (a literal's, before its
// elements are appended).
emRef emNewVectorWithCapacity(emContext* c, int capacity);
// Fills a fresh frame's locals hash from positional arguments.
void emBindArgs(emContext* c, emFrame* f, emRef* args, int count);
// Gives a new frame (func set) its slots past the context's last ones, all marked `mark`.
void emPushSlots(emContext* c, emFrame* f, uint32_t mark);
// Grows the context's slot array to hold `need` slots ("stack overflow" past the limit).
void emGrowSlots(emContext* c, int need);
// Places positional arguments (and "me" for a method call) into a new frame's slots.
void emBindSlots(emContext* c, emFrame* f, emRef* args, int count, bool method, emRef me);
void emBindNamedArgs(emContext* c, emRef code, emRef func, emRef locals);
// Member lookup through "parents" (64 levels); 1 when found. Lookup errors count as absent.
int emMember_get(emContext* c, emRef object, emRef key, emRef* out);

// The tag the next thread to fill a cache of the machine gets, set to next; returns the one
// it would have got. Threads' tags go up from 1 and are never given twice, and a thread
// whose tag does not fit a name site's key keeps no entries there (vm.cpp). For tests of
// those bounds, which give tags near them and then set the counter back to what it was
// (tags below it may be held by live threads: it must never go back further).
uint32_t emSwapNextThreadTag(uint32_t next);

// Step budget of the calling thread: how many steps the scripts it runs may still take before
// the running one fails with "step budget exhausted" at its next loop iteration or call. A
// step is a loop iteration, a script function call, an entry from host code, or 4 KiB the
// interpreter allocates, so time and memory are both bounded. For hosts that run untrusted
// text and must see it end (an endless loop, runaway recursion, a string doubled without
// end); a negative value, the default, is no limit.
void emSetStepBudget(int64_t steps);

// Time limit of the calling thread's scripts, in seconds: an outermost call into the
// interpreter (from host code, not one nested in a native function) that runs longer fails
// with "time limit of N s exceeded" at the loop iteration or call where it is found; calls
// nested in it share its time and fail with it, so a script catching the error cannot go
// on. For hosts whose frame must end (the simulator's main thread). The clock is read
// about every 65536 steps and at allocations charged to the budget, first when the call has
// run that many (a shorter call never reads it), so the error comes a little after the
// limit. 0 (the default), a negative or a non-finite value: no limit. Set
// between calls; a change made while a call runs applies from the next outermost call.
void emSetTimeLimit(double seconds);
double emGetTimeLimit();
// The clock the time limit reads, in seconds; nullptr (the default) is the system's
// monotonic clock. For tests, which drive time instead of waiting for it. Process-wide.
using emClockFn = double (*)();
void emSetClock(emClockFn clock);

// Steps left to the calling thread (no limit: a count no script reaches). Initial-exec keeps
// the access one load, as the interpreter is linked into the program itself. While an
// outermost call runs under a time limit it holds a slice of the budget, the rest kept aside,
// so that running out of it is where the clock is read.
extern constinit thread_local int64_t emStepsLeft __attribute__((tls_model("initial-exec")));
// Called when emStepsLeft went below 0: refills it from the budget kept aside (and reads the
// clock of the time limit); false when the budget is spent.
bool emRefillSteps();
// Charges an allocation of n bytes to the budget; false when the budget is spent, and the
// allocation is then refused as if memory had run out.
inline bool emChargeAllocation(size_t n) {
    emStepsLeft -= int64_t(n >> 12);
    return __builtin_expect(emStepsLeft >= 0, 1) || emRefillSteps();
}
// The thread's time limit and the state of its timed call, in one place: the outermost
// call's start and end each reach it through one address, inline, as they come with every
// call a host makes (each listener's and timer's).
struct emTimeLimitState {
    int64_t stepsAside = 0;  // the budget beyond emStepsLeft, kept aside while a timed call runs
    double limit = 0;
    double deadline = 0;
    bool timed = false;      // an outermost call runs under the limit
    bool expired = false;    // and has run past it
    bool clockRead = false;  // the timed call's deadline is set
};
extern constinit thread_local emTimeLimitState emTimeLimit __attribute__((tls_model("initial-exec")));

// Steps of the slice a timed call runs on before the clock is read again: a few tenths of a
// millisecond of plain loops, so the check costs nothing a loop could measure.
inline constexpr int64_t emSliceSteps = int64_t(1) << 16;

// The whole budget left (negative when spent); no limit stays no limit. What is kept
// aside is never negative, so a sum past the range can only be one past its top.
inline int64_t emStepsTotal(const emTimeLimitState& t) {
    int64_t total;
    return __builtin_add_overflow(emStepsLeft, t.stepsAside, &total) ? INT64_MAX : total;
}

// The budget of `total` steps as the running state holds it: whole, or a slice of it.
inline void emHoldSteps(emTimeLimitState& t, int64_t total) {
    if (t.timed && total > emSliceSteps) {
        emStepsLeft = emSliceSteps;
        t.stepsAside = total - emSliceSteps;
    } else {
        emStepsLeft = total;
        t.stepsAside = 0;
    }
}

// The outermost call into the interpreter on this thread begins and ends (the time limit's
// start and end).
__attribute__((always_inline)) inline void emBeginOutermostCall() {
    emTimeLimitState& t = emTimeLimit;
    if (!(t.limit > 0)) return;
    const int64_t total = emStepsTotal(t);
    t.timed = true;
    t.expired = false;
    // The call's time counts from the end of its first slice: one that ends within it (most
    // calls a host makes, every listener's and timer's among them) never reads the clock,
    // and a long one runs at most a slice more than its limit.
    t.clockRead = false;
    emHoldSteps(t, total);
}
__attribute__((always_inline)) inline void emEndOutermostCall() {
    emTimeLimitState& t = emTimeLimit;
    if (!t.timed) return;
    const int64_t total = emStepsTotal(t);
    t.timed = false;
    t.expired = false;
    emHoldSteps(t, total);
}
