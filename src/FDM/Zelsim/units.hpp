#pragma once
// The unit conversions of the Zelsim aircraft description and of the adapter, as single
// precision constants (the model works in SI units and radians).

namespace zelsim::units {

constexpr float LBS2KG = 0.45359236f;
constexpr float KG2LBS = 2.2046227f;
constexpr float KTS2MPS = 0.5144445f;
constexpr float MPS2KTS = 1.9438444f;
constexpr float KMH2MPS = 0.2777778f;
constexpr float FT2M = 0.3048f;
constexpr float M2FT = 3.28084f;
constexpr double M2FT_D = 3.2808398950131235;
constexpr float DEG2RAD = 0.017453292f;
constexpr float RAD2DEG = 57.295776f;
constexpr float LBS2N = 4.44822f;
constexpr float HP2W = 745.7f;
constexpr float RPM2RAD = 0.10471976f;
constexpr float LBSGAL2KGM3 = 119.826416f;
constexpr float CIN2CM = 1.6387065e-5f;
constexpr float INHG2PA = 3386.389f;
constexpr float SLUG_FT3_2_KG_M3 = 14.5939f * 3.28084f * 3.28084f * 3.28084f;

} // namespace zelsim::units
