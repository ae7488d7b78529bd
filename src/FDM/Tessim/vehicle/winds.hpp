#pragma once
// AVWinds (executive model 4): the motion of the air around the vehicle, summed each frame
// into a total wind in local north-east-down axes (ft/s) that the air data read: a steady
// wind, a steady gust, a timed one-minus-cosine gust and turbulence, with the turbulence's
// angular rates in body axes. Turbulence comes from one of five kinds: none, a slot that
// only publishes what others write into it, the Culp spike-and-sine model, and the Dryden
// model of the military handbook in a first-order and a bilinear (Tustin) discretisation,
// driven by a severity table and the wind 20 ft above the ground.
//
// Every value is settable through properties: the host's weather, scripts and the user drive
// it so. The Dryden filters keep their history per object and clear it at a reset, so two
// vehicles never stir each other's air; the random draws come from the executive's own
// generator, so a seeded run gives the same turbulence on every platform.
//
// Hot path: Run is a handful of products; nothing allocates.
// Threads: the executive's thread.

#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/models/model.hpp"

#include <cstdint>
#include <vector>

namespace Tessim {

class AVWinds : public AVModel
{
public:
    enum tType { ttNone = 0, ttStandard, ttCulp, ttMilspec, ttTustin };
    enum GustFrame { NoFrame = 0, BodyFrame, WindFrame, LocalFrame };

    struct Inputs {
        double vt = 0.0;           // true airspeed, ft/s (the frame before)
        double wingSpan = 0.0;     // ft, copied once after loading
        double distanceAGL = 0.0;  // ft
        double altitudeASL = 0.0;  // ft
        AVMatrix33 localToBody{1, 0, 0, 0, 1, 0, 0, 0, 1};
        AVMatrix33 windToBody{1, 0, 0, 0, 1, 0, 0, 0, 1};  // the frame before
        double totalDeltaT = 0.0;  // this model's step, s
    } in;

    explicit AVWinds(AVFDMExec* exec);
    ~AVWinds() override;
    bool ResetToStart() override;
    bool Run(bool holding) override;
    void PrintDebug(int from) override;

    const AVColumnVector3& GetTotalWindNED() const { return totalWindNED; }
    double GetTotalWindNED(int i) const { return totalWindNED(i); }
    /// The steady wind: the velocity of the air, local axes, ft/s.
    void SetWindNED(const AVColumnVector3& wind);
    void SetWindNED(int i, double v);
    void SetWindNED(double north, double east, double down) { SetWindNED(AVColumnVector3(north, east, down)); }
    double GetWindNED(int i) const { return windNED(i); }
    const AVColumnVector3& GetWindNED() const { return windNED; }
    /// The direction the steady wind blows toward, 0 to 2 pi.
    double GetWindPsi() const { return psiw; }
    void SetWindPsi(double dir);
    /// A new horizontal speed in the current direction (the vertical part is dropped).
    void SetWindspeed(double speed);
    double GetWindspeed() const { return windNED.Magnitude(); }

    void SetGustNED(double north, double east, double down) { gustNED = AVColumnVector3(north, east, down); }
    void SetGustNED(int i, double v) { gustNED(i) = v; }
    const AVColumnVector3& GetGustNED() const { return gustNED; }
    double GetGustNED(int i) const { return gustNED(i); }
    void SetTurbNED(int i, double v) { turbulenceNED(i) = v; }
    double GetTurbNED(int i) const { return turbulenceNED(i); }
    const AVColumnVector3& GetTurbPQR() const { return turbPQR; }
    double GetTurbPQR(int i) const { return turbPQR(i); }
    double GetTurbMagnitude() const { return turbulenceNED.Magnitude(); }
    /// Degrees.
    double GetTurbDirection() const { return turbDirection; }

    void SetTurbType(int t) { turbType = t; }
    int GetTurbType() const { return turbType; }
    void SetTurbGain(double g) { turbGain = g; }
    double GetTurbGain() const { return turbGain; }
    void SetTurbRate(double r) { turbRate = r; }
    double GetTurbRate() const { return turbRate; }
    void SetRhythmicity(double r) { rhythmicity = r; }
    double GetRhythmicity() const { return rhythmicity; }
    void SetWindspeed20ft(double w) { windspeed20ft = w; }
    double GetWindspeed20ft() const { return windspeed20ft; }
    void SetProbabilityOfExceedence(int p) { probabilityOfExceedence = p; }
    int GetProbabilityOfExceedence() const { return probabilityOfExceedence; }

    /// The one-minus-cosine gust: started (true) or stopped.
    void StartGust(bool running) { gustRunning = running; }
    void StartupGustDuration(double t) { gustStartup = t; }
    void SteadyGustDuration(double t) { gustSteady = t; }
    void EndGustDuration(double t) { gustEnd = t; }
    void GustMagnitude(double m) { gustMagnitude = m; }
    void SetGustFrame(int f) { gustFrame = f; }
    void GustXComponent(double x) { gustDirection(1) = x; }
    void GustYComponent(double y) { gustDirection(2) = y; }
    void GustZComponent(double z) { gustDirection(3) = z; }
    bool GustRunning() const { return gustRunning; }
    /// Replaces the up- and downburst cells by `n` cells of the default record.
    void NumberOfUpDownburstCells(int n);
    size_t NumUpDownburstCells() const { return upDownburstCells.size(); }

    /// The gust's strength (0 to 1) at `t` s after its start, for ramp-up `s`, steady `st`
    /// and ramp-down `e` seconds.
    static double OneMinusCosineProfile(double s, double st, double e, double t);

private:
    struct UpDownburst {
        double xi = 0, yi = 0, zi = 1000, radius = 2000, magnitude = 100, distance = 100000;
        bool running = false;
        double elapsed = 0, startup = 2, steady = 4, end = 2;
    };
    // The Dryden filters' previous outputs and random inputs.
    struct FilterHistory {
        double u1 = 0, p1 = 0, q1 = 0, r1 = 0, v1 = 0, v2 = 0, w1 = 0, w2 = 0;
        double xiu1 = 0, xip1 = 0, xiv1 = 0, xiv2 = 0, xiw1 = 0, xiw2 = 0;
    };

    void bind();
    void Turbulence(double altitude);
    void Culp();
    bool Dryden(double altitude);
    void CosineGust();
    void UpdateWindDirection();
    void SetStartGust(int on) { StartGust(on != 0); }
    void SetNumberOfCells(int n) { NumberOfUpDownburstCells(n); }

    int turbType = ttMilspec;
    double turbGain = 1.0, turbRate = 10.0, rhythmicity = 0.1;
    double spikeStrength = 0.0, nextSpikeTime = 0.0, spikeValue = 0.0;
    AVColumnVector3 turbulenceNED, turbPQR;
    double turbDirection = 0.0;
    double windspeed20ft = 0.0;
    int probabilityOfExceedence = 0;
    KSSharedPtr<AVTable> severityTable;
    AVColumnVector3 windNED;
    double psiw = 0.0;
    // The horizontal wind the direction was last worked out from, and that direction: the
    // wind seldom changes between frames, the direction is asked for every frame.
    uint64_t directionFrom[2] = {0, 0};
    double directionFound = 0.0;
    bool directionKnown = false;
    AVColumnVector3 gustNED, cosineGustNED, totalWindNED;
    AVColumnVector3 gustDirection, gustDirectionLocal;
    double gustMagnitude = 1.0;
    int gustFrame = LocalFrame;
    bool gustRunning = false;
    double gustElapsed = 0.0, gustStartup = 2.0, gustSteady = 4.0, gustEnd = 2.0;
    std::vector<UpDownburst> upDownburstCells;
    FilterHistory history;
};

} // namespace Tessim
