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
// step before and divided again only when the bits of an operand change: divisions are the
// step's longest chain, and in flight the frame time and the gains rarely change.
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

    PIDController() = default;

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

    /// The derivative filter's Ts/Tf and Ts/Tf + 1, kept with the bits of the sample time
    /// and the filter time they were divided from (the same bits give the same quotient).
    /// They start as 0 / 1.
    uint64_t _filterTs = 0;
    uint64_t _filterTf = std::bit_cast<uint64_t>(1.0);
    double _filterK = 0.0;
    double _filterK1 = 1.0;
    // Ts/Ti and Td/Ts kept the same way; they start as 1 / 1 and 0 / 1.
    uint64_t _gainTs = std::bit_cast<uint64_t>(1.0);
    uint64_t _gainTi = std::bit_cast<uint64_t>(1.0);
    uint64_t _gainTd = 0;
    double _tsOverTi = 1.0;
    double _tdOverTs = 0.0;

    InputValueList _Kp;
    InputValueList _Ti;
    InputValueList _Td;
    double _alpha = 0.1;
    double _beta = 1.0;
    double _gamma = 0.0;
    double _ep_n_1 = 0.0;
    double _edf_n_1 = 0.0;
    double _edf_n_2 = 0.0;
    double _u_n_1 = 0.0;
    double _desiredTs = 0.0;
    double _elapsedTime = 0.0;
};

} // namespace AVXMLAutopilot
