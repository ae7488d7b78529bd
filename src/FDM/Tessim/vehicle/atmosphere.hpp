#pragma once
// The atmosphere (executive model 3). AVAtmosphere computes from the vehicle's altitude the
// temperature, pressure, density, speed of sound, viscosities, pressure and density altitudes,
// with override properties; AVStandardAtmosphere supplies the layered 1976 standard profile
// with uniform and graded temperature offsets, any sea-level pressure and a humidity model that
// sets the gas constant of the air.
//
// The gas constant belongs to each atmosphere, so one vehicle's humidity never changes
// another's density. Errors: an impossible graded offset is refused with a message.

#include "keelson/props/props_listener.hpp"
#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/models/model.hpp"

#include <array>
#include <atomic>
#include <memory>

namespace Tessim {

class AVAtmosphere : public AVModel
{
public:
    enum eTemperature { eNoTempUnit = 0, eFahrenheit, eCelsius, eRankine, eKelvin };
    enum ePressure { eNoPressUnit = 0, ePSF, eMillibars, ePascals, eInchesHg };
    static constexpr double kDryGasConstant = 1716.557158204353;
    static constexpr double kSHRatio = 1.4;
    static constexpr double kStdDaySLtemperature = 518.67;
    static constexpr double kStdDaySLpressure = 2116.228;

    ~AVAtmosphere() override;
    bool ResetToStart() override;
    bool Run(bool holding) override;

    virtual double GetTemperature(double altitude) const = 0;
    double GetTemperature() const { return Temperature; }
    double GetTemperatureSL() const { return SLtemperature; }
    double GetTemperatureRatio(double altitude) const { return GetTemperature(altitude) / SLtemperature; }
    double GetTemperatureRatio() const { return Temperature / SLtemperature; }
    virtual void SetTemperatureSL(double t, int unit) { SLtemperature = ConvertToRankine(t, unit); }
    virtual void SetTemperature(double t, double altitude, int unit) = 0;
    virtual double GetPressure(double altitude) const = 0;
    double GetPressure() const { return Pressure; }
    double GetPressureSL(int unit = ePSF) const { return ConvertFromPSF(SLpressure, unit); }
    double GetPressureRatio() const { return Pressure / SLpressure; }
    virtual void SetPressureSL(int unit, double p) { SLpressure = ConvertToPSF(p, unit); }
    double GetDensity(double altitude) const { return GetPressure(altitude) / (Reng * GetTemperature(altitude)); }
    double GetDensity() const { return Density; }
    double GetDensitySL() const { return SLdensity; }
    double GetDensityRatio() const { return Density / SLdensity; }
    double GetSoundSpeed(double altitude) const { return std::sqrt(kSHRatio * Reng * GetTemperature(altitude)); }
    double GetSoundSpeed() const { return Soundspeed; }
    double GetSoundSpeedSL() const { return SLsoundspeed; }
    double GetSoundSpeedRatio() const { return Soundspeed / SLsoundspeed; }
    double GetAbsoluteViscosity() const { return Viscosity; }
    double GetKinematicViscosity() const { return KinematicViscosity; }
    double GetDensityAltitude() const { return DensityAltitude; }
    double GetPressureAltitude() const { return PressureAltitude; }
    /// The gas constant of this atmosphere's air (moist when it holds vapour).
    double GetGasConstant() const { return Reng; }

    static double ConvertToRankine(double t, int unit);
    static double ConvertFromRankine(double t, int unit);
    /// Throws ks_exception "Undefined pressure unit given" for a unit outside the table.
    static double ConvertToPSF(double p, int unit);
    static double ConvertFromPSF(double p, int unit);

    struct Inputs {
        double altitudeASL = 0.0;
    } in;

protected:
    explicit AVAtmosphere(AVFDMExec* exec);
    virtual void Calculate(double altitude);
    virtual double CalculateDensityAltitude(double density, double altitude) { return altitude; }
    virtual double CalculatePressureAltitude(double pressure, double altitude) { return altitude; }

    double SLtemperature = 0, SLdensity = 0, SLpressure = 0, SLsoundspeed = 0;
    double Temperature = 0, Density = 0, Pressure = 0, Soundspeed = 0;
    double PressureAltitude = 0, DensityAltitude = 0, Viscosity = 0, KinematicViscosity = 0;
    double Reng = kDryGasConstant;

private:
    void Bind();
    /// Looks for the override nodes again: at the first frame and after children came or went
    /// anywhere below the folder.
    void FindOverrides();

    /// Told of children added or removed below the folder, and of nothing else: the values
    /// stored there keep their plain path.
    class OverrideWatch : public KSPropertyChangeListener
    {
    public:
        OverrideWatch() : KSPropertyChangeListener(false) {}
        void childAdded(KSPropertyNode*, KSPropertyNode*) override { moved.store(true, std::memory_order_relaxed); }
        void childRemoved(KSPropertyNode*, KSPropertyNode*) override { moved.store(true, std::memory_order_relaxed); }
        std::atomic<bool> moved{true};
    };

    KSPropertyNode_ptr folder;  // "atmosphere", where the overrides are looked for
    KSPropertyNode_ptr overrideTemperature, overridePressure, overrideDensity;
    OverrideWatch overrideWatch;  // after the folder: it leaves the folder first
};

class AVStandardAtmosphere : public AVAtmosphere
{
public:
    explicit AVStandardAtmosphere(AVFDMExec* exec);
    ~AVStandardAtmosphere() override;
    bool ResetToStart() override;

    double GetTemperature(double altitude) const override;
    using AVAtmosphere::GetTemperature;
    void SetTemperatureSL(double t, int unit) override { SetTemperature(t, 0.0, unit); }
    void SetTemperature(double t, double altitude, int unit) override;
    double GetPressure(double altitude) const override;
    using AVAtmosphere::GetPressure;
    void SetPressureSL(int unit, double p) override;

    double GetStdTemperature(double altitude) const;
    double GetStdTemperatureSL() const { return StdSLtemperature; }
    double GetStdPressure(double altitude) const;
    double GetStdDensity(double altitude) const;
    double GetDeltaT(int unit) const;
    double GetDeltaTGradient(int unit) const;
    void SetDeltaT(int unit, double t);
    void SetSLGradedDeltaT(int unit, double t) { SetGradedDeltaT(t, 0.0, unit); }
    /// False (after a message, nothing changed) at or above the top of the graded offset.
    bool SetGradedDeltaT(double t, double altitude, int unit);
    void ResetSLTemperature();
    void ResetSLPressure();
    /// Prints altitude, temperature (F), pressure and density every 1000 ft from sea level to
    /// 279000 ft of the current profile, then recomputes the air at the vehicle's altitude.
    void PrintStandardAtmosphereTable();

    double GetDewPoint(int unit) const;
    void SetDewPoint(int unit, double t);
    double GetVaporPressure(int unit) const;
    void SetVaporPressure(int unit, double p);
    double GetSaturatedVaporPressure(int unit) const;
    double GetRelativeHumidity() const;
    void SetRelativeHumidity(double rh);
    double GetVaporFractionPPM() const { return VaporMassFraction * 1e6; }
    void SetVaporFractionPPM(double ppm);

    double CalculatePressureAltitude(double pressure, double altitude) override;
    double CalculateDensityAltitude(double density, double altitude) override;
    double GeopotentialAltitude(double h) const { return h * EarthRadius / (h + EarthRadius); }
    double GeometricAltitude(double H) const { return H * EarthRadius / (EarthRadius - H); }

protected:
    void Calculate(double altitude) override;

private:
    static constexpr int kLayers = 8;
    static constexpr double EarthRadius = 20855531.49606299;
    static constexpr double g0 = 32.17404855643044;
    static constexpr double Rwater = 2759.7257886772863;
    static constexpr double Rdry = kDryGasConstant;
    static constexpr double epsilon = 0.6220027965267827;

    double LayerPressure(double altitude, bool standard) const;
    void CalculateLapseRates();
    void CalculatePressureBreakpoints(double SLpress);
    void CalculateStdDensityBreakpoints();
    void CalculateSLSoundSpeedAndDensity();
    void RecomputeSeaLevel();
    double CalculateVaporPressure(double temperature) const;
    double VaporPressure() const { return VaporMassFraction * Pressure / (VaporMassFraction + epsilon); }
    double FractionFromVaporPressure(double e) const { return e * Rdry / ((Pressure - e) * Rwater); }
    void ValidateVaporMassFraction(double altitude);
    double TableAltitude(int i) const { return StdAtmosTemperatureTable->GetElement(unsigned(i + 1), 0); }
    double TableTemperature(int i) const { return StdAtmosTemperatureTable->GetElement(unsigned(i + 1), 1); }

    double StdSLtemperature, StdSLdensity, StdSLpressure, StdSLsoundspeed;
    double TemperatureBias = 0.0, TemperatureDeltaGradient = 0.0, GradientFadeoutAltitude = 0.0;
    double VaporMassFraction = 0.0, SaturatedVaporPressure = 0.0;
    std::unique_ptr<AVTable> StdAtmosTemperatureTable, MaxVaporMassFraction;
    std::array<double, kLayers> LapseRates{}, StdLapseRates{};
    std::array<double, kLayers + 1> PressureBreakpoints{}, StdPressureBreakpoints{}, StdDensityBreakpoints{};
    // What the pressure breakpoints were last worked out from: the host sets the same
    // temperature and pressure every step, and the same inputs give the same breakpoints.
    struct BreakpointInputs
    {
        double seaLevel = 0, bias = 0, gradient = 0, fadeout = 0;
        std::array<double, kLayers> lapseRates{};
        bool operator==(const BreakpointInputs&) const = default;
    };
    BreakpointInputs BreakpointsFrom;
    bool BreakpointsValid = false;
};

} // namespace Tessim
