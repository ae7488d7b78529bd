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
//   <pid-controller>
//     <input><prop>/y</prop></input> <reference><prop>/r</prop></reference>
//     <output><prop>/u</prop></output>
//     <config> <Kp>0.5</Kp> <Ti>10</Ti> <Td>0.1</Td> <u_min>-1</u_min> <u_max>1</u_max> </config>
//   </pid-controller>
//
// Threads: main thread only.

#include "src/Autopilot/analog_component.hpp"

#include <bit>
#include <cstdint>

namespace AVXMLAutopilot {

class PIDController final : public AnalogComponent
{
public:
    static const char* staticSubsystemClassId() { return "pid-controller"; }

    PIDController();

    using AnalogComponent::configure;
    bool configure(const KSPropertyNode* child, const std::string& childName,
                   KSPropertyNode* propertyRoot) override;
    /// The subsystem step: the enable rule and the controller's step in one call.
    void update(double dt) override;
    void update(bool firstTime, double dt) override;

private:
    /// One enabled step; the traced form writes each term to standard output.
    template <bool Trace>
    void step(bool firstTime, double dt);
    [[gnu::noinline, gnu::cold]] void traced(bool firstTime, double dt);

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

    Quotients _quotients;
    InputValueList _Kp;
    InputValueList _Ti;
    InputValueList _Td;
    // The state a step writes lies between fields it only reads: written side by side, two
    // of them would be stored as one pair, and the next step's read of the one ready early
    // would wait for the other (the output, at the end of the step).
    double _ep_n_1 = 0.0;
    double _alpha = 0.1;
    double _edf_n_1 = 0.0;
    double _beta = 1.0;
    double _edf_n_2 = 0.0;
    double _gamma = 0.0;
    double _u_n_1 = 0.0;
    double _desiredTs = 0.0;
    double _elapsedTime = 0.0;
};

} // namespace AVXMLAutopilot
