#pragma once
// AVTrim: finds the control settings and attitude for which the aircraft is in equilibrium,
// starting from the executive's initial condition: steady straight flight (longitudinal or
// full), a steady pull-up, a steady turn, or at rest on the ground. It drives a list of axes
// one control at a time (bracketing, then a false-position search), re-running the models
// with time frozen, until every state is within its tolerance or it gives up. On failure the
// flight-control commands and the condition are put back exactly.
//
// An iteration that brings every axis into tolerance is a success, also the last one allowed.
// Errors: an untrimmable set-up is a reported failure, never an exception.
// Threads: the executive's thread.

#include "src/FDM/Tessim/trim/trim_axis.hpp"

#include <vector>

namespace Tessim {

enum TrimMode { tLongitudinal = 0, tFull, tGround, tPullup, tCustom, tTurn, tNone };

class AVTrim : public AVTesBase
{
public:
    AVTrim(AVTrimPlant* plant, int mode = tGround);
    ~AVTrim() override;

    void selectMode(int mode);
    void clearAxes();
    bool addAxis(int state, int control);
    bool replaceAxis(int state, int control);
    bool removeAxis(int state);
    bool runTrim();
    void printResults();
    void printStatistics() const;

    int getMode() const { return mode; }
    size_t numAxes() const { return axes.size(); }
    AVTrimAxis& axis(size_t i) { return axes[i]; }
    unsigned getTotalIterations() const { return totalIterations; }
    const AVTrimCondition& getCondition() const { return ic; }
    void setMaxIterations(unsigned n) { maxIterations = n; }
    /// Lowers and turns the condition's attitude until three contacts touch the ground.
    void seatOnGround();

    struct Contact {
        AVColumnVector3 location;
        AVColumnVector3 normal;
    };
    /// The smallest rotation about `axis` through `pivot` that brings a contact to its ground
    /// plane, and the index of that contact (-1: none).
    static double calcRotation(const AVColumnVector3& axis, const AVColumnVector3& pivot,
                               const std::vector<Contact>& contacts, int& which);

private:
    /// Settles the axis with its control at `control` and returns the state it reads.
    double settleAt(AVTrimAxis& axis, double control);
    bool checkLimits(AVTrimAxis& axis);
    bool findInterval(AVTrimAxis& axis);
    bool solve(AVTrimAxis& axis);
    void updateBodyRates();
    void setPitchRateInPullup();
    void prepareTurn();
    void resizeStatistics();
    double flightPathAngle() const;

    AVTrimPlant* plant;
    std::vector<AVTrimAxis> axes;
    unsigned subIterations = 0;
    int mode = tNone;
    std::vector<double> axisSubIterations;
    std::vector<double> axisSuccesses;
    std::vector<bool> axisBracketed;
    unsigned maxSubIterations = 100;
    unsigned maxIterations = 60;
    unsigned totalIterations = 0;
    int side = 0;
    double xlo = 0.0, xhi = 0.0, alo = 0.0, ahi = 0.0;
    double targetNlf = 1.0;
    double turnRate = 0.0;
    AVTrimCondition ic;
};

} // namespace Tessim
