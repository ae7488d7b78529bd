#include "src/Autopilot/pid_controller.hpp"

#include <cfloat>
#include <iostream>

namespace AVXMLAutopilot {

bool PIDController::configure(const KSPropertyNode* child, const std::string& childName,
                              KSPropertyNode* propertyRoot)
{
    if (childName == "config") {
        Component::configure(propertyRoot, child);
        return true;
    }
    if (childName == "Ts") {
        _desiredTs = child->getDoubleValue();
        return true;
    }
    if (childName == "Kp") {
        _Kp.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    if (childName == "Ti") {
        _Ti.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    if (childName == "Td") {
        _Td.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    if (childName == "beta") {
        _beta = child->getDoubleValue();
        return true;
    }
    if (childName == "alpha") {
        _alpha = child->getDoubleValue();
        divide(std::bit_cast<double>(_quotients.ts), std::bit_cast<double>(_quotients.td),
               std::bit_cast<double>(_quotients.ti));
        return true;
    }
    if (childName == "gamma") {
        _gamma = child->getDoubleValue();
        return true;
    }
    return AnalogComponent::configure(child, childName, propertyRoot);
}

PIDController::PIDController() { divide(1.0, 0.0, 1.0); }

void PIDController::divide(double Ts, double td, double ti)
{
    _quotients.ts = std::bit_cast<uint64_t>(Ts);
    _quotients.td = std::bit_cast<uint64_t>(td);
    _quotients.ti = std::bit_cast<uint64_t>(ti);
    _quotients.tf = _alpha * td;
    _quotients.k = Ts / _quotients.tf;
    _quotients.k1 = _quotients.k + 1.0;
    _quotients.tsOverTi = Ts / ti;
    _quotients.tdOverTs = td / Ts;
}

template <bool Trace>
[[gnu::always_inline]] inline void PIDController::step(bool firstTime, double dt)
{
    if (firstTime) [[unlikely]] {
        _ep_n_1 = _edf_n_1 = _edf_n_2 = 0.0;
        _u_n_1 = _outputs.empty() ? 0.0 : getOutputValue();
    }

    const double u_min = _minInput.getValue();
    const double u_max = _maxInput.getValue();

    const double Ts = _elapsedTime + dt;
    if (Ts <= _desiredTs) {
        _elapsedTime = Ts;
        return;
    }
    _elapsedTime = 0.0;
    if (Ts <= DBL_MIN)
        return;

    constexpr bool trace = Trace;
    if constexpr (trace)
        std::cout << "Updating " << subsystemId() << " Ts " << Ts << std::endl;

    const double y = _valueInput.getValue();
    const double r = _referenceInput.getValue();
    if constexpr (trace)
        std::cout << "  input = " << y << " ref = " << r << std::endl;

    const double ep = _beta * r - y;
    const double e = r - y;
    if constexpr (trace)
        std::cout << "  ep_n = " << ep << "  ep_n_1 = " << _ep_n_1 << " e_n = " << e;

    const double td = _Td.getValue();
    const double ti = _Ti.getValue();
    if (((std::bit_cast<uint64_t>(Ts) ^ _quotients.ts) | (std::bit_cast<uint64_t>(td) ^ _quotients.td) |
         (std::bit_cast<uint64_t>(ti) ^ _quotients.ti)) != 0) [[unlikely]]
        divide(Ts, td, ti);
    double edf = 0.0;
    if (td > 0.0) {
        const double ed = _gamma * r - y;
        const double Tf = _quotients.tf;
        if (Tf > 0.0)
            edf = _edf_n_1 / _quotients.k1 + ed * _quotients.k / _quotients.k1;
        else
            edf = ed; // no filter time: the derivative is taken unfiltered
        if constexpr (trace)
            std::cout << " ed_n = " << ed << " Tf = " << Tf << " edf_n = " << edf;
    } else {
        _edf_n_1 = _edf_n_2 = 0.0;
    }

    double delta = 0.0;
    if (ti > 0.0) {
        const double Kp = _Kp.getValue();
        const double tsOverTi = _quotients.tsOverTi, tdOverTs = _quotients.tdOverTs;
        const double P = Kp * (ep - _ep_n_1);
        const double I = Kp * tsOverTi * e;
        const double D = Kp * tdOverTs * (edf - 2.0 * _edf_n_1 + _edf_n_2);
        delta = Kp * ((ep - _ep_n_1) + tsOverTi * e + tdOverTs * (edf - 2.0 * _edf_n_1 + _edf_n_2));
        if constexpr (trace)
            std::cout << " delta_u_n = " << delta << std::endl << "P:" << P << " I:" << I << " D:" << D << std::endl;
    }

    if (delta > u_max - _u_n_1) {
        delta = u_max - _u_n_1;
        if constexpr (trace)
            std::cout << " max saturation " << std::endl;
    } else if (delta < u_min - _u_n_1) {
        delta = u_min - _u_n_1;
        if constexpr (trace)
            std::cout << " min saturation " << std::endl;
    }

    const double u = _u_n_1 + delta;
    if constexpr (trace)
        std::cout << "  output = " << u << std::endl;

    _u_n_1 = u;
    _ep_n_1 = ep;
    _edf_n_2 = _edf_n_1;
    _edf_n_1 = edf;

    // The output passes the clamp once more (the period, and limits that overlap), with
    // the limits read at the start of this step.
    writeOutputs(clamp(u, u_min, u_max));
}

void PIDController::traced(bool firstTime, double dt) { step<true>(firstTime, dt); }

void PIDController::update(double dt)
{
    bool firstTime = false;
    if (!beginStep(firstTime)) {
        disabled(dt);
        return;
    }
    if (debug()) [[unlikely]]
        traced(firstTime, dt);
    else
        step<false>(firstTime, dt);
}

void PIDController::update(bool firstTime, double dt)
{
    if (debug())
        traced(firstTime, dt);
    else
        step<false>(firstTime, dt);
}

} // namespace AVXMLAutopilot
