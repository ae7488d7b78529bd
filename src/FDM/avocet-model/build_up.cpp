// The coefficient build-up as a program: every term the aircraft file gives is decoded once
// into an operation over a small array of the step's inputs, and each step walks each
// coefficient's operations in file order ("CL" and "CZ" first), storing each contribution and
// adding it to the coefficient. The inputs that depend on the completed lift (the induced drag's (CL - CLK)^2,
// CZ^2, CL itself and the tail's angle of attack) are filled between the "CL" group and the
// rest.
#include "src/FDM/avocet-model/build_up.hpp"

#include "src/FDM/avocet-model/coefficient_terms.hpp"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace avocet {

namespace {

// Case labels must be constants, so code() is evaluated while compiling, and two keywords with the
// same code in one switch would not compile.
#define K(map, word) code(map, word)

/// What a term is: its operation, the coefficient it adds to, its inputs and its slipstream
/// factor's code (0: none).
struct TermSpec {
    TermOp::Kind kind;
    uint8_t target;
    uint8_t a, b;
    // A code of the engine map, turned into a factor through AvocetAircraft::etaQ when the term is
    // decoded.
    int32_t slip;
};

// The values index both BuildUpProgram::terms and the sums of avocet_build_up, and have to follow
// the order of Coefficients.
enum Target : uint8_t { tCD, tCX, tCL, tCZ, tCm, tCY, tCl, tCn };

// An input left out reads the constant-1 slot, so P(tCL) is the plain value, P(tCL, kInAlpha) is
// value * alpha, and a second input multiplies once more.
constexpr TermSpec P(uint8_t target, uint8_t a = kInOne, uint8_t b = kInOne, int32_t slip = 0)
{
    return {TermOp::Product, target, a, b, slip};
}
// Names the signed input; decoding swaps it for the slot that holds its absolute value and drops
// the sign of the term's value too.
constexpr TermSpec A(uint8_t target, uint8_t a) { return {TermOp::AbsProduct, target, a, kInOne, 0}; }
constexpr TermSpec T1(uint8_t target, uint8_t a) { return {TermOp::Table1, target, a, kInOne, 0}; }
constexpr TermSpec T2(uint8_t target, uint8_t a, uint8_t b, int32_t slip = 0)
{
    return {TermOp::Table2, target, a, b, slip};
}
// Names two of the three lookup inputs. The third, the flap, picks the slot and is supplied by
// lookUp().
constexpr TermSpec T3(uint8_t target, uint8_t a, uint8_t b) { return {TermOp::Table3, target, a, b, 0}; }
// Target 0xff lies outside the eight coefficients and tells the decoder to skip the term.
constexpr TermSpec kNone{TermOp::Product, 0xff, kInOne, kInOne, 0};

// One keyword group feeds two sums, CL and CZ, told apart by the target. Their rate terms read
// different inputs: CL_q takes kInThetaDotC and CZ_q takes kInQhat, so the rows cannot be copied
// from one family to the other by changing the target alone.
TermSpec specCL(int32_t k)
{
    switch (k) {
    case K("CL_map", "CLo"): return P(tCL);
    case K("CL_map", "CL_a"): return P(tCL, kInAlpha);
    case K("CL_map", "CL_adot"): return P(tCL, kInAlphaDotC);
    case K("CL_map", "CL_q"): return P(tCL, kInThetaDotC);
    case K("CL_map", "CL_ih"): return P(tCL, kInIh);
    case K("CL_map", "CL_de"): return P(tCL, kInElevator);
    case K("CL_map", "CL_df"): return P(tCL, kInFlap);
    case K("CL_map", "CL_ds"): return P(tCL, kInSpoiler);
    case K("CL_map", "CL_dg"): return P(tCL, kInGear);
    case K("CL_map", "CLfa"): return T1(tCL, kInAlpha);
    case K("CL_map", "CLfade"): return T2(tCL, kInAlpha, kInElevator);
    case K("CL_map", "CLfdf"): return T1(tCL, kInFlap);
    case K("CL_map", "CLfadf"): return T2(tCL, kInAlpha, kInFlap);
    case K("CL_map", "CZo"): return P(tCZ);
    case K("CL_map", "CZ_a"): return P(tCZ, kInAlpha);
    case K("CL_map", "CZ_a2"): return P(tCZ, kInAlpha2);
    case K("CL_map", "CZ_a3"): return P(tCZ, kInAlpha3);
    case K("CL_map", "CZ_adot"): return P(tCZ, kInAlphaDotC);
    case K("CL_map", "CZ_q"): return P(tCZ, kInQhat);
    case K("CL_map", "CZ_de"): return P(tCZ, kInElevator);
    // Two inputs multiply: with a value of 0.5, an elevator of 0.2 and a squared beta of 0.01 the
    // term adds 0.001.
    case K("CL_map", "CZ_deb2"): return P(tCZ, kInElevator, kInBeta2);
    case K("CL_map", "CZ_df"): return P(tCZ, kInFlap);
    case K("CL_map", "CZ_adf"): return P(tCZ, kInAlpha, kInFlap);
    case K("CL_map", "CZfa"): return T1(tCZ, kInAlpha);
    case K("CL_map", "CZfabetaf"): return T3(tCZ, kInAlpha, kInBeta);
    case K("CL_map", "CZfadef"): return T3(tCZ, kInAlpha, kInElevator);
    case K("CL_map", "CZfaqf"): return T3(tCZ, kInAlpha, kInQhat);
    // A code without a case contributes nothing: the decoder drops it and its place in `save` is
    // not written by the walk.
    default: return kNone;
    }
}

// The terms here may read the finished CL and CZ, which is why this group is summed after the lift
// walk. The CD rows for controls and sideslip use absolute values, so a deflection to either side
// adds the same drag, while the CX rows keep their signs.
TermSpec specCD(int32_t k)
{
    switch (k) {
    case K("CD_map", "CDo"): return P(tCD);
    // The input is the square of CL, less CLK when the aircraft uses it, and is filled between the
    // two walks.
    case K("CD_map", "CDK"): return P(tCD, kInInducedLift2);
    case K("CD_map", "CD_a"): return P(tCD, kInAlpha);
    case K("CD_map", "CD_adot"): return P(tCD, kInAlphaDotC);
    case K("CD_map", "CD_q"): return P(tCD, kInThetaDotC);
    case K("CD_map", "CD_ih"): return A(tCD, kInIh);
    case K("CD_map", "CD_de"): return A(tCD, kInElevator);
    case K("CD_map", "CD_dr"): return A(tCD, kInRudder);
    case K("CD_map", "CD_da"): return A(tCD, kInAileron);
    case K("CD_map", "CD_beta"): return A(tCD, kInBeta);
    case K("CD_map", "CD_df"): return A(tCD, kInFlap);
    case K("CD_map", "CD_ds"): return A(tCD, kInSpoiler);
    case K("CD_map", "CD_dg"): return A(tCD, kInGear);
    case K("CD_map", "CDfa"): return T1(tCD, kInAlpha);
    // Looked up at this step's finished CL, so the table must stay in the second lookup phase.
    case K("CD_map", "CDfCL"): return T1(tCD, kInCL);
    case K("CD_map", "CDfade"): return T2(tCD, kInAlpha, kInElevator);
    case K("CD_map", "CDfdf"): return T1(tCD, kInFlap);
    case K("CD_map", "CDfadf"): return T2(tCD, kInAlpha, kInFlap);
    case K("CD_map", "CXo"): return P(tCX);
    case K("CD_map", "CXK"): return P(tCX, kInCZ2);
    case K("CD_map", "CX_a"): return P(tCX, kInAlpha);
    case K("CD_map", "CX_a2"): return P(tCX, kInAlpha2);
    case K("CD_map", "CX_a3"): return P(tCX, kInAlpha3);
    case K("CD_map", "CX_adot"): return P(tCX, kInAlphaDotC);
    case K("CD_map", "CX_q"): return P(tCX, kInQhat);
    case K("CD_map", "CX_de"): return P(tCX, kInElevator);
    case K("CD_map", "CX_dr"): return P(tCX, kInRudder);
    case K("CD_map", "CX_df"): return P(tCX, kInFlap);
    case K("CD_map", "CX_adf"): return P(tCX, kInAlpha, kInFlap);
    case K("CD_map", "CXfabetaf"): return T3(tCX, kInAlpha, kInBeta);
    case K("CD_map", "CXfadef"): return T3(tCX, kInAlpha, kInElevator);
    case K("CD_map", "CXfaqf"): return T3(tCX, kInAlpha, kInQhat);
    default: return kNone;
    }
}

// Some rows name a slipstream factor, which applies only if the aircraft has a nonzero one. Cmfade
// is looked up at the tail's angle of attack, not the wing's, and is the one term that switches on
// the downwash calculation.
TermSpec specCm(int32_t k)
{
    switch (k) {
    case K("Cm_map", "Cmo"): return P(tCm);
    case K("Cm_map", "Cm_a"): return P(tCm, kInAlpha);
    case K("Cm_map", "Cm_a2"): return P(tCm, kInAlpha2);
    case K("Cm_map", "Cm_adot"): return P(tCm, kInAlphaDotC, kInOne, K("engine_map", "eta_q_Cm_adot"));
    case K("Cm_map", "Cm_q"): return P(tCm, kInQhat, kInOne, K("engine_map", "eta_q_Cm_q"));
    case K("Cm_map", "Cm_ih"): return P(tCm, kInIh);
    case K("Cm_map", "Cm_de"): return P(tCm, kInElevator, kInOne, K("engine_map", "eta_q_Cm_de"));
    case K("Cm_map", "Cm_b2"): return P(tCm, kInBeta2);
    case K("Cm_map", "Cm_r"): return P(tCm, kInRhat);
    case K("Cm_map", "Cm_df"): return P(tCm, kInFlap);
    case K("Cm_map", "Cm_ds"): return P(tCm, kInSpoiler);
    case K("Cm_map", "Cm_dg"): return P(tCm, kInGear);
    case K("Cm_map", "Cmfa"): return T1(tCm, kInAlpha);
    case K("Cm_map", "Cmfade"): return T2(tCm, kInAlphaTail, kInElevator, K("engine_map", "eta_q_Cmfade"));
    case K("Cm_map", "Cmfdf"): return T1(tCm, kInFlap);
    case K("Cm_map", "Cmfadf"): return T2(tCm, kInAlpha, kInFlap);
    case K("Cm_map", "Cmfabetaf"): return T3(tCm, kInAlpha, kInBeta);
    case K("Cm_map", "Cmfadef"): return T3(tCm, kInAlpha, kInElevator);
    case K("Cm_map", "Cmfaqf"): return T3(tCm, kInAlpha, kInQhat);
    default: return kNone;
    }
}

// The three lateral groups share their shape: the same terms under their own names.
TermSpec specCY(int32_t k)
{
    switch (k) {
    case K("CY_map", "CYo"): return P(tCY);
    case K("CY_map", "CY_beta"): return P(tCY, kInBeta, kInOne, K("engine_map", "eta_q_CY_beta"));
    case K("CY_map", "CY_p"): return P(tCY, kInPhat, kInOne, K("engine_map", "eta_q_CY_p"));
    case K("CY_map", "CY_r"): return P(tCY, kInRhat, kInOne, K("engine_map", "eta_q_CY_r"));
    case K("CY_map", "CY_da"): return P(tCY, kInAileron);
    case K("CY_map", "CY_dr"): return P(tCY, kInRudder, kInOne, K("engine_map", "eta_q_CY_dr"));
    // A product of two inputs, so the rudder's share here changes with the angle of attack and
    // vanishes when either is 0.
    case K("CY_map", "CY_dra"): return P(tCY, kInRudder, kInAlpha);
    case K("CY_map", "CY_bdot"): return P(tCY, kInBetaDotB);
    case K("CY_map", "CYfada"): return T2(tCY, kInAlpha, kInAileron);
    case K("CY_map", "CYfbetadr"): return T2(tCY, kInBeta, kInRudder);
    case K("CY_map", "CYfabetaf"): return T3(tCY, kInAlpha, kInBeta);
    case K("CY_map", "CYfadaf"): return T3(tCY, kInAlpha, kInAileron);
    case K("CY_map", "CYfadrf"): return T3(tCY, kInAlpha, kInRudder);
    case K("CY_map", "CYfapf"): return T3(tCY, kInAlpha, kInPhat);
    case K("CY_map", "CYfarf"): return T3(tCY, kInAlpha, kInRhat);
    default: return kNone;
    }
}

// Cl_daa multiplies the aileron by the angle of attack, as CY_dra does the rudder; the rows with a
// factor code can be scaled by the slipstream, the others keep a factor of 1.
TermSpec specCl(int32_t k)
{
    switch (k) {
    case K("Cl_map", "Clo"): return P(tCl);
    case K("Cl_map", "Cl_beta"): return P(tCl, kInBeta, kInOne, K("engine_map", "eta_q_Cl_beta"));
    case K("Cl_map", "Cl_p"): return P(tCl, kInPhat, kInOne, K("engine_map", "eta_q_Cl_p"));
    case K("Cl_map", "Cl_r"): return P(tCl, kInRhat, kInOne, K("engine_map", "eta_q_Cl_r"));
    case K("Cl_map", "Cl_da"): return P(tCl, kInAileron);
    case K("Cl_map", "Cl_dr"): return P(tCl, kInRudder, kInOne, K("engine_map", "eta_q_Cl_dr"));
    case K("Cl_map", "Cl_daa"): return P(tCl, kInAileron, kInAlpha);
    case K("Cl_map", "Clfada"): return T2(tCl, kInAlpha, kInAileron);
    case K("Cl_map", "Clfbetadr"): return T2(tCl, kInBeta, kInRudder);
    case K("Cl_map", "Clfabetaf"): return T3(tCl, kInAlpha, kInBeta);
    case K("Cl_map", "Clfadaf"): return T3(tCl, kInAlpha, kInAileron);
    case K("Cl_map", "Clfadrf"): return T3(tCl, kInAlpha, kInRudder);
    case K("Cl_map", "Clfapf"): return T3(tCl, kInAlpha, kInPhat);
    case K("Cl_map", "Clfarf"): return T3(tCl, kInAlpha, kInRhat);
    default: return kNone;
    }
}

// Besides the lateral inputs this group takes the pitch rate (Cn_q) and the cube of beta (Cn_b3),
// which keeps the sign of beta.
TermSpec specCn(int32_t k)
{
    switch (k) {
    case K("Cn_map", "Cno"): return P(tCn);
    case K("Cn_map", "Cn_beta"): return P(tCn, kInBeta, kInOne, K("engine_map", "eta_q_Cn_beta"));
    case K("Cn_map", "Cn_p"): return P(tCn, kInPhat, kInOne, K("engine_map", "eta_q_Cn_p"));
    case K("Cn_map", "Cn_r"): return P(tCn, kInRhat, kInOne, K("engine_map", "eta_q_Cn_r"));
    case K("Cn_map", "Cn_da"): return P(tCn, kInAileron);
    case K("Cn_map", "Cn_dr"): return P(tCn, kInRudder, kInOne, K("engine_map", "eta_q_Cn_dr"));
    case K("Cn_map", "Cn_q"): return P(tCn, kInQhat);
    case K("Cn_map", "Cn_b3"): return P(tCn, kInBeta3);
    case K("Cn_map", "Cnfada"): return T2(tCn, kInAlpha, kInAileron);
    case K("Cn_map", "Cnfbetadr"): return T2(tCn, kInBeta, kInRudder);
    case K("Cn_map", "Cnfabetaf"): return T3(tCn, kInAlpha, kInBeta);
    case K("Cn_map", "Cnfadaf"): return T3(tCn, kInAlpha, kInAileron);
    case K("Cn_map", "Cnfadrf"): return T3(tCn, kInAlpha, kInRudder);
    case K("Cn_map", "Cnfapf"): return T3(tCn, kInAlpha, kInPhat);
    case K("Cn_map", "Cnfarf"): return T3(tCn, kInAlpha, kInRhat);
    default: return kNone;
    }
}

#undef K

// The order CD, CL, Cm, CY, Cl, Cn is shared with AvocetModelState::save, kFactor and order and
// with the decoder's `specs`; g must be 0 to 5. A change to one of them has to be made in all.
const CoefficientGroup& groupOf(const AvocetAircraft& ac, int g)
{
    const CoefficientGroup* groups[] = {&ac.CD, &ac.CL, &ac.Cm, &ac.CY, &ac.Cl, &ac.Cn};
    return *groups[g];
}

// The grid lookup needs axes common to all slots, so it is taken only when the table is marked
// uniform and both axis counts are positive. Otherwise the slots are blended with their own axes.
double lookup3D(const SlottedTable2D& t, double f, double u, double v)
{
    if (t.uniform == 1 && t.uniform_nx > 0 && t.uniform_ny > 0)
        return avocet_3Dlookup_grid(t.slot, t.uniform_x, t.uniform_y, &t.z[0][0][0], t.uniform_nx, t.uniform_ny,
                                    t.nslots, f, u, v);
    return avocet_3Dlookup_slices(t.slot, t.x, t.y, t.z, t.nx, t.ny, t.nslots, f, u, v);
}

// The inputs drag terms take without their sign, in the order of their slots from kInAbsIh.
constexpr uint8_t kAbsSources[] = {kInIh, kInElevator, kInAileron, kInRudder, kInFlap, kInSpoiler, kInGear, kInBeta};
// The entries are one byte each, so sizeof counts them. The check also holds the absolute-value
// slots at the end of the fixed inputs: an input added after them, or a source added without a
// slot, stops the build.
static_assert(sizeof kAbsSources == kInCount - kInAbsIh);

uint8_t absSlot(uint8_t input)
{
    // Position in the list gives the slot: the aileron is third, so it maps to kInAbsIh + 2.
    for (uint8_t k = 0; k < sizeof kAbsSources; ++k)
        if (kAbsSources[k] == input)
            return static_cast<uint8_t>(kInAbsIh + k);
    return input; // every input an absolute term takes has its slot
}

} // namespace

// For callers that may hold no table: a null pointer gives 0.
double avocet_lookup3D(const SlottedTable2D* t, double f, double u, double v) { return t ? lookup3D(*t, f, u, v) : 0; }

// Needs st.order filled first. The values are copied, so a later change to the aircraft's terms is
// not seen until this runs again, while the tables are borrowed by pointer, so `ac` must outlive
// the program and keep its tables in place.
void avocet_decode_build_up(const AvocetAircraft& ac, AvocetModelState& st)
{
    BuildUpProgram& p = st.program;
    // Everything is emptied first, so decoding again replaces the program instead of adding each
    // term twice.
    for (auto& list : p.terms)
        list.clear();
    for (auto& phase : p.lookups)
        for (auto& list : phase)
            list.clear();
    p.tailDownwash = false;
    // Counts the table terms of all groups and kinds together, since their result slots share one
    // range after the fixed inputs.
    int tables = 0;
    using Spec = TermSpec (*)(int32_t);
    const Spec specs[6] = {specCD, specCL, specCm, specCY, specCl, specCn};
    // Each coefficient has its own list and the lift lookups their own phase, so this order
    // affects the slot numbers and the order of lookups, not which terms are summed together.
    for (int g : {1, 0, 2, 3, 4, 5}) {
        const CoefficientGroup& group = groupOf(ac, g);
        for (int32_t k : st.order[static_cast<std::size_t>(g)]) {
            const TermSpec spec = specs[g](k);
            if (spec.target == 0xff)
                continue;
            // Code 9004, for example, is index 4 of group 1 (CL).
            const auto i = static_cast<std::size_t>(k % 1000);
            TermOp op;
            op.kind = spec.kind;
            op.target = spec.target;
            op.a = spec.a;
            op.b = spec.b;
            // Matches the row-by-row layout of `save` and `kFactor`, which the walk reads through
            // a plain pointer: index 4 of group 1 is kMaxTerms + 4.
            op.flat = static_cast<uint16_t>(g * CoefficientGroup::kMaxTerms + static_cast<int>(i));
            op.value = group.value[i];
            op.base = group.base[i];
            // A factor of 0 counts as not given and leaves slip at 1; taking it literally would
            // erase the term.
            if (spec.slip != 0 && ac.etaQ(spec.slip) != 0)
                op.slip = ac.etaQ(spec.slip);
            switch (spec.kind) {
            case TermOp::Table1: op.table = group.table1D[i].get(); break;
            case TermOp::Table2: op.table = group.table2D[i].get(); break;
            case TermOp::Table3: op.table = group.slotted[i].get(); break;
            default: break;
            }
            if (spec.kind >= TermOp::Table1 && !op.table)
                continue; // a table term whose table was never read adds 0 and is never stored
            if (spec.kind >= TermOp::Table1) {
                // Tested before a slot is taken, so the slots stay below kInCount +
                // kMaxTableTerms. The caller's input array must be that long, and the numbers must
                // fit the 8-bit slot fields.
                if (tables == kMaxTableTerms)
                    continue; // more than the groups have table keywords: never
                const auto slot = static_cast<uint8_t>(kInCount + tables++);
                // Tables for CL and CZ have to be ready for the first walk. The rest wait for the
                // second phase, because some of them are looked up at the finished CL or the
                // tail's angle of attack.
                const bool lift = spec.target == tCL || spec.target == tCZ;
                // The lookup takes the original inputs here, before op.a and op.b are redirected
                // to its result below.
                p.lookups[lift ? 0 : 1][spec.kind - TermOp::Table1].push_back({op.table, op.a, op.b, slot});
                op.a = slot;
                op.b = kInOne;
                // With a base of 1 the ice factor scales the looked-up value like any other term:
                // k = -0.5 at a severity of 0.2 gives 1 * (1 - 0.1), so 0.9 of the table's value
                // is added.
                op.value = op.base = 1;
            }
            if (spec.kind == TermOp::AbsProduct) {
                op.a = absSlot(spec.a);
                // Only `value` loses its sign; `base` keeps it, because the iced walk scales the
                // base first and takes the absolute value afterwards.
                op.value = std::fabs(op.value);
            }
            // Tests spec.a, since op.a now names the table's result slot.
            if (spec.a == kInAlphaTail && ac.use_downwash)
                p.tailDownwash = true;
            p.terms[spec.target].push_back(op);
        }
    }
}

namespace {

/// The table terms' lookups of one walk, each into its slot of `in`.
void lookUp(std::array<std::vector<TableLookup>, 3>& lists, double* in)
{
    // One- and two-dimensional lookups update their hint for the next step, so the lists are not
    // const and one program must not be walked by two threads at once.
    for (TableLookup& t : lists[0])
        in[t.slot] = static_cast<const Table1D*>(t.table)->lookup(in[t.a], t.hint);
    for (TableLookup& t : lists[1])
        in[t.slot] = static_cast<const Table2D*>(t.table)->lookup(in[t.a], in[t.b], t.hint);
    // The flap comes first, as the value that picks between slots, followed by the two inputs of
    // the term.
    for (const TableLookup& t : lists[2])
        in[t.slot] = lookup3D(*static_cast<const SlottedTable2D*>(t.table), in[kInFlap], in[t.a], in[t.b]);
}

/// Sums one coefficient's list of operations: the same steps for every kind of term.
template <bool Iced>
inline double walk(const std::vector<TermOp>& ops, const double* __restrict in, double* __restrict save,
                   const double* __restrict kFactor, double eta)
{
    // `in`, `save` and `kFactor` are declared __restrict, so the arrays passed in must not
    // overlap.
    double sum = 0;
    for (const TermOp& op : ops) {
        double value = op.value;
        // A term without an ice factor keeps its plain value even while the ice is on. In the
        // clean walk Iced is false and the whole test drops out.
        if (Iced && kFactor[op.flat] != 0) {
            // Scaled from the clean base in each step, so the ice does not build up on an already
            // scaled value.
            value = avocet_ice_scale(op.base, kFactor[op.flat], eta);
            // The sign is dropped after scaling: a base of -0.02 with k = 1 and a severity of 0.5
            // becomes -0.03, then 0.03.
            if (op.kind == TermOp::AbsProduct)
                value = std::fabs(value);
        }
        const double x = value * in[op.a] * in[op.b];
        // Stored before the slipstream factor, which enters the sum alone: a term of 0.10 with a
        // slip of 1.2 is saved as 0.10 and adds 0.12.
        save[op.flat] = x;
        sum += x * op.slip;
    }
    return sum;
}

/// Sums the coefficients `targets` into `sum`; the clean walk (no ice yet) reads each term's
/// value and nothing else.
template <bool Iced>
void walkAll(const BuildUpProgram& p, std::initializer_list<uint8_t> targets, const double* in, double* save,
             const double* kFactor, double eta, double* sum)
{
    for (uint8_t t : targets)
        sum[t] = walk<Iced>(p.terms[t], in, save, kFactor, eta);
}

void walkAll(const BuildUpProgram& p, std::initializer_list<uint8_t> targets, const double* in, double* save,
             const double* kFactor, bool iced, double eta, double* sum)
{
    // The ice is tested once for a whole walk instead of once for each term.
    if (iced)
        walkAll<true>(p, targets, in, save, kFactor, eta, sum);
    else
        walkAll<false>(p, targets, in, save, kFactor, eta, sum);
}

} // namespace

// The caller fills `in` with the step's basic inputs, including the constant 1 that single-input
// terms multiply by. The absolute values, the table results and the inputs derived from lift are
// written here, in the order the two walks need them.
void avocet_build_up(const AvocetAircraft& ac, const heronsim::GenericRecord& g, AvocetModelState& st, double* in)
{
    double sum[8] = {};
    double* save = &st.save[0][0];
    const double* kFactor = &st.kFactor[0][0];
    BuildUpProgram& p = st.program;
    // Done before either walk, because these sources are plain controls and angles that do not
    // depend on the lift.
    for (uint8_t k = 0; k < sizeof kAbsSources; ++k)
        in[kInAbsIh + k] = std::fabs(in[kAbsSources[k]]);
    lookUp(p.lookups[0], in);
    walkAll(p, {tCL, tCZ}, in, save, kFactor, st.ice_on, st.eta_ice, sum);

    // What the drag and moment terms read of the completed lift.
    const double CL = sum[tCL], d = ac.use_CLK ? CL - ac.CLK : CL;
    in[kInCL] = CL;
    // With CL 0.8 and CLK 0.3 this is 0.25; without use_CLK it is 0.64.
    in[kInInducedLift2] = d * d;
    in[kInCZ2] = sum[tCZ] * sum[tCZ];
    // Without downwash the tail sees the wing's angle of attack, so Cmfade always has an input
    // from this step.
    in[kInAlphaTail] = in[kInAlpha];
    if (p.tailDownwash) {
        // Below dyn_on_speed, or without forward airspeed, the tail takes the plain angle of
        // attack. The test for zero also guards the division by the speed below, whatever
        // threshold the file gives. The other downwash values then keep what an earlier, faster
        // step left in them.
        if (ac.dyn_on_speed > g.V_rel_wind || g.V_rel_wind <= 0) {
            st.alphaTail = in[kInAlpha];
        } else {
            // At a speed of 50, an Sw of 16, a CL of 0.5 and a bw of 10 this gives 20. A
            // downwashCoef of 0.1 then makes the velocity 2 and the angle atan(2 / 50), about 0.04
            // rad, which is taken off the angle of attack.
            st.gammaWing = g.V_rel_wind * ac.Sw * CL / (2 * ac.bw);
            st.downwashVelocity = st.gammaWing * ac.downwashCoef;
            st.downwashAngle = std::atan(st.downwashVelocity / g.V_rel_wind);
            st.alphaTail = in[kInAlpha] - st.downwashAngle;
        }
        in[kInAlphaTail] = st.alphaTail;
    }
    // Has to follow the assignments above: CDfCL is looked up at kInCL and Cmfade at kInAlphaTail,
    // and an earlier lookup would use values not yet set for this step.
    lookUp(p.lookups[1], in);
    walkAll(p, {tCD, tCX, tCm, tCY, tCl, tCn}, in, save, kFactor, st.ice_on, st.eta_ice, sum);

    // All eight are overwritten in each step, so a coefficient without terms becomes 0 and keeps
    // nothing from the step before.
    Coefficients& c = st.c;
    c.CD = sum[tCD];
    c.CX = sum[tCX];
    c.CL = sum[tCL];
    c.CZ = sum[tCZ];
    c.Cm = sum[tCm];
    c.CY = sum[tCY];
    c.Cl = sum[tCl];
    c.Cn = sum[tCn];
}

} // namespace avocet
