#pragma once
// The PID controller of the XML autopilot ("pid-controller"), in velocity (incremental)
// form with set-point weights and a filtered derivative:
//
//   ep  = beta r - y,   e = r - y,   ed = gamma r - y
//   edf = edf1 / (Ts/Tf + 1) + ed (Ts/Tf) / (Ts/Tf + 1),   Tf = alpha Td
//   du  = Kp ((ep - ep1) + Ts/Ti e + Td/Ts (edf - 2 edf1 + edf2))
//   u   = u1 + du, with du limited so that u stays in [u_min, u_max]
//
// Only the limited change is accumulated, so the integral cannot wind up beyond the limits
// and the output leaves a limit as soon as the error turns. `Ts` sets a minimum sample time:
// frames accumulate until it is exceeded. The first enabled frame starts from the present
// output. With `Ti` not positive nothing moves (documented behaviour that files rely on);
// with `Td` not positive there is no derivative; with `alpha` not positive the derivative is
// taken unfiltered.
//
// The quotients of the sample time and the gains (Ts/Tf, Ts/Ti, Td/Ts) are kept from the
// step before and divided again only when the bits of Ts, Td or Ti change: divisions are
// the step's longest chain, and in flight the frame time and the gains rarely change.
//
// The common form of an aircraft's controller, constant gains and limits without a
// derivative, a period or the passive rule, one output: its steps after the first read and
// write only the record of that form (two cache lines) besides the enable rule's fields,
// with the same arithmetic as the general step. An input of one property through a constant
// scale and `abs` is read from the record too.
//
//   <pid-controller>
//     <input><prop>/y</prop></input> <reference><prop>/r</prop></reference>
//     <output><prop>/u</prop></output>
//     <config> <Kp>0.5</Kp> <Ti>10</Ti> <Td>0.1</Td> <u_min>-1</u_min> <u_max>1</u_max> </config>
//   </pid-controller>
//
// Threads: main thread only.

#include "src/Autopilot/analog_component.hpp"

#include <bit>
#include <cfloat>
#include <cstdint>

namespace AVXMLAutopilot {

class PIDController final : public AnalogComponent
{
public:
    static const char* staticSubsystemClassId() { return "pid-controller"; }

    PIDController();

    using AnalogComponent::configure;
    /// Reads the whole element, then settles whether the controller has the common form.
    bool configure(KSPropertyNode* propertyRoot, const KSPropertyNode* element) override;
    bool configure(const KSPropertyNode* child, const std::string& childName,
                   KSPropertyNode* propertyRoot) override;
    /// The subsystem step: the enable rule and the controller's step in one call.
    void update(double dt) override;
    /// The walk's step, the one update(dt) takes: of a controller with an enable rule one
    /// that tests it at once (the general step out of line), else one that skips the rule
    /// while the steps are steady.
    Step step() const override;
    void update(bool firstTime, double dt) override;

private:
    /// update(dt); `Ruled` the form for a controller with an enable rule, whose steps are
    /// never steady. Either form is update(dt) for any controller.
    template <bool Ruled>
    void run(double dt);
    /// One enabled step; the traced form writes each term to standard output.
    template <bool Trace>
    void step(bool firstTime, double dt);
    [[gnu::noinline, gnu::cold]] void traced(bool firstTime, double dt);
    /// step<false>(firstTime, dt), or the traced step under `debug`, out of line.
    [[gnu::noinline]] void generalStep(bool firstTime, double dt);
    /// The walk's step of a controller whose rule has the form `R` (Text for the three text
    /// forms): the rule read in place where it reads no getter, then one call of the work
    /// (none while disabled with nothing to do); else run<true>(dt).
    /// How the common step reads the input and the reference: as the record tells (Any),
    /// both from nodes (the record's plainReads), or the input's node through its scale
    /// without abs and the reference's node.
    enum class Reads : uint8_t { Any, Nodes, ScaledNodes };
    template <Rule R, Reads Form, bool UnitBeta>
    static bool ruledStep(Component& component, double dt);
    /// The ruled step of this controller's form.
    template <Rule R>
    Step ruledStepOf() const;
    /// An enabled step after an enabled one (no first time).
    [[gnu::noinline]] bool steadyStep(double dt);
    /// steadyStep() of the common form reading as `Form` tells, `UnitBeta` when beta is 1.
    template <Reads Form, bool UnitBeta>
    [[gnu::noinline]] bool commonSteadyStep(double dt);
    /// run<true>(dt), for a rule that needs a getter's read.
    [[gnu::noinline]] bool slowStep(double dt);
    /// A step whose answer `on` differs from the last: kept, then the first step or the
    /// disabled one.
    [[gnu::noinline]] bool turnStep(bool on, double dt);
    /// disabled(dt) of a disabled step.
    [[gnu::noinline]] bool disabledHook(double dt);
    /// step<false>(false, dt) of a controller of the common form (see the file's comment),
    /// reading as `Form` tells; `UnitBeta` when beta is known to be 1.
    template <Reads Form, bool UnitBeta>
    void commonStep(double dt);
    /// The common form's read of the input list when it is not in the node form.
    double commonInput() const;
    /// Whether the configured controller has the common form; fills the record's form.
    void settleForm();

    /// The quotients of the sample time, Td and Ti (and alpha, fixed once configured): kept
    /// with the bits of the operands they were divided from, as the same bits give the same
    /// quotients. Those of a step that does not need them (Td or Ti not positive) are kept
    /// unused.
    struct Quotients
    {
        uint64_t ts, td, ti;
        double tf;                 // alpha Td
        double k, k1;              // Ts/Tf and Ts/Tf + 1
        double tsOverTi, tdOverTs;
    };
    [[gnu::noinline]] void divide(double Ts, double td, double ti);

    /// The controller's state and, in the common form, all a step reads besides the enable
    /// rule: the first line what it reads, the second what it writes and the limits. Both
    /// forms keep the state here.
    struct alignas(64) Record
    {
        KSPropertyNode* input = nullptr;     // the input list's node in the node or the scaled node form, else null
        KSPropertyNode* reference = nullptr; // the reference list's node in the node form, else null
        KSPropertyNode* output = nullptr;    // the one plain output of the common form
        double beta = 1.0;
        double kp = 0.0;                     // the common form's constant Kp
        double tsOverTi = 0.0;               // the quotients' Ts/Ti, kept with them
        double dTerm = 0.0;                  // Td/Ts times the derivative of no derivative (0)
        uint64_t ts = 0;                     // the quotients' Ts bits
        // The state a step writes lies between fields it only reads: written side by side,
        // two of them would be stored as one pair, and the next step's read of the one ready
        // early would wait for the other (the output, at the end of the step).
        double elapsedTime = 0.0;
        double uMin = 0.0; // the common form's constant limits
        double u_n_1 = 0.0;
        double uMax = 0.0;
        double ep_n_1 = 0.0;
        /// The larger of the minimum sample time and DBL_MIN (DBL_MIN when that is NaN): a
        /// step with Ts above it computes, one at or below it accumulates or waits.
        double idleUpTo = DBL_MIN;
        bool common = false;  // the controller has the common form
        // The input list's scaled node form: the node's value times the scale when scaled,
        // made absolute when absolute (neither in the node form).
        bool inputScaled = false;
        bool inputAbsolute = false;
        /// The input and the reference are both in the node form (read from `input` and
        /// `reference` without adjustments).
        bool plainReads = false;
        double inputScale = 1.0;
    };
    static_assert(sizeof(Record) == 128);

    Record _record;
    double _desiredTs = 0.0; // the minimum sample time (see Record::idleUpTo)
    Quotients _quotients;
    InputValueList _Kp;
    InputValueList _Ti;
    InputValueList _Td;
    double _alpha = 0.1;
    double _edf_n_1 = 0.0;
    double _gamma = 0.0;
    double _edf_n_2 = 0.0;
};

} // namespace AVXMLAutopilot
