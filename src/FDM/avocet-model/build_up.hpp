#pragma once
// The coefficient build-up's program (inside the model library): the step's inputs by slot,
// the decoding of the aircraft's terms into operations, and the walk that sums them.

#include "src/FDM/avocet-model/avocet_model.hpp"

#include <cstdint>

namespace avocet {

/// The inputs a term reads, by slot. Those from kInCL on are filled by the walk itself once
/// the "CL" group is summed.
enum InputSlot : uint8_t {
    kInOne,
    kInAlpha,
    kInBeta,
    kInAlphaDotC, // Alpha_dot * cbar_2U
    kInThetaDotC, // Theta_dot * cbar_2U
    kInIh,
    kInElevator,
    kInAileron,
    kInRudder,
    kInFlap,
    kInSpoiler,
    kInGear,
    kInQhat,
    kInPhat,
    kInRhat,
    kInBetaDotB, // Beta_dot * b_2U
    kInAlpha2,
    kInAlpha3,
    kInBeta2,
    kInBeta3,
    kInCL,
    kInInducedLift2, // (CL - CLK)^2, or CL^2 without CLK
    kInCZ2,
    kInAlphaTail, // Alpha less the wing's downwash, for Cmfade
    // The absolute values of the inputs a drag term takes without their sign, filled by the
    // walk: |value * x| is |value| * |x|, bit for bit.
    kInAbsIh,
    kInAbsElevator,
    kInAbsAileron,
    kInAbsRudder,
    kInAbsFlap,
    kInAbsSpoiler,
    kInAbsGear,
    kInAbsBeta,
    kInCount,
    // Then one slot for each table term's lookup.
};

/// Table terms a program can hold (the six groups have 44 table keywords), and the input
/// slots the build-up reads with them.
inline constexpr int kMaxTableTerms = 64;
inline constexpr int kInSlots = kInCount + kMaxTableTerms;

/// Decodes the terms of `state.order` into `state.program`.
void avocet_decode_build_up(const AvocetAircraft& ac, AvocetModelState& state);
/// Sums the eight coefficients into `state.c` and every term's contribution into
/// `state.save`, from the inputs `in` (kInSlots slots, the first kInCount given; the walk
/// fills those from kInCL on and the table terms' slots).
void avocet_build_up(const AvocetAircraft& ac, const heronsim::GenericRecord& g, AvocetModelState& state,
                     double* in);
/// A three-dimensional lookup at the flap setting f and (u, v); 0 without a table.
double avocet_lookup3D(const SlottedTable2D* t, double f, double u, double v);

} // namespace avocet
