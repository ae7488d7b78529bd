#include "src/Autopilot/pid_controller.hpp"

#include <cfloat>
#include <cmath>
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
        _record.idleUpTo = _desiredTs > DBL_MIN ? _desiredTs : DBL_MIN;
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
        _record.beta = child->getDoubleValue();
        keepStepAgain(); // a kept step may be made for beta 1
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

bool PIDController::configure(KSPropertyNode* propertyRoot, const KSPropertyNode* element)
{
    AnalogComponent::configure(propertyRoot, element);
    settleForm();
    // A step kept before this configuration may be made for another rule's form.
    keepStepAgain();
    return true;
}

void PIDController::settleForm()
{
    Record& r = _record;
    r.input = _valueInput.nodeForm();
    r.inputScaled = r.inputAbsolute = false;
    r.inputScale = 1.0;
    if (!r.input && _valueInput.scaledNodeForm()) {
        const InputValue& entry = *_valueInput.front();
        bool scaled = false, absolute = false;
        double scale = 1.0;
        entry.isScaledProperty(scaled, scale, absolute);
        r.input = entry.property();
        r.inputScaled = scaled;
        r.inputScale = scale;
        r.inputAbsolute = absolute;
    }
    r.reference = _referenceInput.nodeForm();
    r.plainReads = _valueInput.nodeForm() && r.reference;
    r.output = plainOutput();
    r.common = !debug() && r.output && !(_periodical && _periodical->isValid()) && _Kp.isConstant() &&
               _Ti.isConstant() && _Ti.constantValue() > 0.0 && _Td.isConstant() && !(_Td.constantValue() > 0.0) &&
               _minInput.isConstant() && _maxInput.isConstant();
    if (!r.common)
        return;
    r.kp = _Kp.constantValue();
    r.uMin = _minInput.constantValue();
    r.uMax = _maxInput.constantValue();
    // The quotients of the constants from now on, as every step of either form keeps them.
    divide(std::bit_cast<double>(_quotients.ts), _Td.constantValue(), _Ti.constantValue());
}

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
    _record.ts = _quotients.ts;
    _record.tsOverTi = _quotients.tsOverTi;
    // The general step's derivative term when Td is not positive: edf and its history are 0.
    _record.dTerm = _quotients.tdOverTs * 0.0;
}

template <bool Trace>
[[gnu::always_inline]] inline void PIDController::step(bool firstTime, double dt)
{
    if (firstTime) [[unlikely]] {
        _record.ep_n_1 = _edf_n_1 = _edf_n_2 = 0.0;
        _record.u_n_1 = _outputs.empty() ? 0.0 : getOutputValue();
    }

    const double u_min = _minInput.getValue();
    const double u_max = _maxInput.getValue();

    const double Ts = _record.elapsedTime + dt;
    if (Ts <= _desiredTs) {
        _record.elapsedTime = Ts;
        return;
    }
    _record.elapsedTime = 0.0;
    if (Ts <= DBL_MIN)
        return;

    constexpr bool trace = Trace;
    if constexpr (trace)
        std::cout << "Updating " << subsystemId() << " Ts " << Ts << std::endl;

    const double y = _valueInput.getValue();
    const double r = _referenceInput.getValue();
    if constexpr (trace)
        std::cout << "  input = " << y << " ref = " << r << std::endl;

    const double ep = _record.beta * r - y;
    const double e = r - y;
    if constexpr (trace)
        std::cout << "  ep_n = " << ep << "  ep_n_1 = " << _record.ep_n_1 << " e_n = " << e;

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
        const double P = Kp * (ep - _record.ep_n_1);
        const double I = Kp * tsOverTi * e;
        const double D = Kp * tdOverTs * (edf - 2.0 * _edf_n_1 + _edf_n_2);
        delta = Kp * ((ep - _record.ep_n_1) + tsOverTi * e + tdOverTs * (edf - 2.0 * _edf_n_1 + _edf_n_2));
        if constexpr (trace)
            std::cout << " delta_u_n = " << delta << std::endl << "P:" << P << " I:" << I << " D:" << D << std::endl;
    }

    const double u_n_1 = _record.u_n_1;
    if (delta > u_max - u_n_1) {
        delta = u_max - u_n_1;
        if constexpr (trace)
            std::cout << " max saturation " << std::endl;
    } else if (delta < u_min - u_n_1) {
        delta = u_min - u_n_1;
        if constexpr (trace)
            std::cout << " min saturation " << std::endl;
    }

    const double u = u_n_1 + delta;
    if constexpr (trace)
        std::cout << "  output = " << u << std::endl;

    _record.u_n_1 = u;
    _record.ep_n_1 = ep;
    _edf_n_2 = _edf_n_1;
    _edf_n_1 = edf;

    // The output passes the clamp once more (the period, and limits that overlap), with
    // the limits read at the start of this step.
    writeOutputs(clamp(u, u_min, u_max));
}

namespace {

/// A node form's read, as InputValueList::getValue() makes it.
[[gnu::always_inline]] inline double readNode(const KSPropertyNode* node, const InputValueList& list)
{
    const double value = node->getDoubleValue();
    if (std::isnan(value)) [[unlikely]]
        list.front()->reportNaN();
    return value;
}

} // namespace

[[gnu::always_inline]] inline double PIDController::commonInput() const
{
    // The list's node or scaled node form, as InputValueList::getValue() reads it.
    const Record& s = _record;
    if (!s.input)
        return _valueInput.getValue();
    double y = readNode(s.input, _valueInput);
    if (s.inputScaled)
        y *= s.inputScale;
    if (s.inputAbsolute)
        y = std::fabs(y);
    return y;
}

template <PIDController::Reads Form, bool UnitBeta>
[[gnu::always_inline]] inline void PIDController::commonStep(double dt)
{
    // step<false>(false, dt) with constant Kp, Ti > 0, Td not positive and constant limits,
    // no period and one plain output: the derivative and its history are 0 throughout, and
    // Td and Ti keep the bits the quotients were divided from.
    Record& s = _record;
    const double Ts = s.elapsedTime + dt;
    // Ts at or below the minimum sample time accumulates; else the time is taken, and a
    // step of no time (at or below DBL_MIN) does nothing more: one test for both.
    if (Ts <= s.idleUpTo) [[unlikely]] {
        s.elapsedTime = Ts <= _desiredTs ? Ts : 0.0;
        return;
    }
    s.elapsedTime = 0.0;
    double y, r;
    if constexpr (Form == Reads::ScaledNodes) {
        y = readNode(s.input, _valueInput) * s.inputScale;
        r = readNode(s.reference, _referenceInput);
    } else if (Form == Reads::Nodes || s.plainReads) [[likely]] {
        y = readNode(s.input, _valueInput);
        r = readNode(s.reference, _referenceInput);
    } else {
        y = commonInput();
        r = s.reference ? readNode(s.reference, _referenceInput) : _referenceInput.getValue();
    }
    const double e = r - y;
    // With beta 1 the product is r itself, and ep is e (a NaN, r's or y's, is the one e has).
    const double ep = UnitBeta ? e : s.beta * r - y;
    if (std::bit_cast<uint64_t>(Ts) != s.ts) [[unlikely]]
        divide(Ts, _Td.constantValue(), _Ti.constantValue());
    double delta = s.kp * ((ep - s.ep_n_1) + s.tsOverTi * e + s.dTerm);
    const double u_n_1 = s.u_n_1, u_min = s.uMin, u_max = s.uMax;
    if (delta > u_max - u_n_1)
        delta = u_max - u_n_1;
    else if (delta < u_min - u_n_1)
        delta = u_min - u_n_1;
    const double u = u_n_1 + delta;
    s.u_n_1 = u;
    s.ep_n_1 = ep;
    // The limits pass once more (they may overlap). Without limits both are 0 (the empty
    // lists' value) and u is +0, -0 or NaN (u_n_1 + (0 - u_n_1), or the change that equals
    // it), which they leave as it is: no test whether there are any.
    double clamped = u;
    if (clamped > u_max)
        clamped = u_max;
    if (clamped < u_min)
        clamped = u_min;
    s.output->setDoubleValue(clamped);
}

void PIDController::traced(bool firstTime, double dt) { step<true>(firstTime, dt); }

void PIDController::generalStep(bool firstTime, double dt)
{
    if (debug()) [[unlikely]]
        traced(firstTime, dt);
    else
        step<false>(firstTime, dt);
}

template <bool Ruled>
[[gnu::always_inline]] inline void PIDController::run(double dt)
{
    if (!Ruled && steady()) [[likely]] {
        // Enabled before, no rule, no trace: the step is known not to be the first.
        if (_record.common) [[likely]]
            commonStep<Reads::Any, false>(dt);
        else
            step<false>(false, dt);
        return;
    }
    bool firstTime = false;
    if (!beginStep(firstTime)) {
        disabledStep(dt);
        return;
    }
    if (_record.common && !firstTime) [[likely]] {
        commonStep<Reads::Any, false>(dt);
        return;
    }
    generalStep(firstTime, dt);
}

void PIDController::update(double dt) { run<false>(dt); }

bool PIDController::steadyStep(double dt)
{
    if (_record.common) [[likely]]
        commonStep<Reads::Any, false>(dt);
    else
        generalStep(false, dt);
    return true;
}

template <PIDController::Reads Form, bool UnitBeta>
bool PIDController::commonSteadyStep(double dt)
{
    commonStep<Form, UnitBeta>(dt);
    return true;
}

bool PIDController::slowStep(double dt)
{
    run<true>(dt);
    return true;
}

bool PIDController::turnStep(bool on, double dt)
{
    // beginStep()'s record of a changed answer; a first step is never the common one.
    keepEnabled(on);
    if (on)
        generalStep(true, dt);
    else
        disabledStep(dt);
    return true;
}

bool PIDController::disabledHook(double dt)
{
    disabled(dt);
    return true;
}

template <Component::Rule R, PIDController::Reads Form, bool UnitBeta>
bool PIDController::ruledStep(Component& component, double dt)
{
    // beginStep() of a rule of that form, then the step: the answer written only when it
    // changes, and a ruled controller is never steady.
    PIDController& pid = static_cast<PIDController&>(component);
    const int quick = pid.quickEnabledAs<R>();
    if (quick < 0) [[unlikely]]
        return pid.slowStep(dt);
    const bool on = quick;
    if (on != pid.isEnabled()) [[unlikely]]
        return pid.turnStep(on, dt);
    if (on) [[likely]]
        return Form == Reads::Any ? pid.steadyStep(dt) : pid.commonSteadyStep<Form, UnitBeta>(dt);
    if (pid.idleWhileDisabled())
        return true;
    return pid.disabledHook(dt);
}

template <Component::Rule R>
Component::Step PIDController::ruledStepOf() const
{
    // The form of the common step is settled with the configuration, and beta by its own
    // element: both keep the step again.
    const Record& r = _record;
    const bool unitBeta = r.beta == 1.0;
    if (r.common && r.plainReads)
        return unitBeta ? &ruledStep<R, Reads::Nodes, true> : &ruledStep<R, Reads::Nodes, false>;
    if (r.common && r.input && r.reference && r.inputScaled && !r.inputAbsolute)
        return unitBeta ? &ruledStep<R, Reads::ScaledNodes, true> : &ruledStep<R, Reads::ScaledNodes, false>;
    return &ruledStep<R, Reads::Any, false>;
}

Component::Step PIDController::step() const
{
    switch (rule()) {
    case Rule::None: return &stepWith<PIDController, &PIDController::run<false>>;
    case Rule::Condition: return ruledStepOf<Rule::Condition>();
    case Rule::Property: return ruledStepOf<Rule::Property>();
    case Rule::Text:
    case Rule::TextTrue:
    case Rule::TextFalse: return ruledStepOf<Rule::Text>();
    }
    return &stepWith<PIDController, &PIDController::run<true>>;
}

void PIDController::update(bool firstTime, double dt) { generalStep(firstTime, dt); }

} // namespace AVXMLAutopilot
