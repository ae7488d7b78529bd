#pragma once
// The null model: computes nothing. The aircraft stays where its position properties put it
// (written by an outside program, a native protocol or the user); each step only re-derives
// the dependent position values.

#include "src/FDM/flight.hpp"

class AVNullFDM : public AVInterface
{
public:
    AVNullFDM() = default;
    explicit AVNullFDM(double dt) : AVInterface(dt) {}
    ~AVNullFDM() override;
    void init() override;
    void update(double dt) override;
};
