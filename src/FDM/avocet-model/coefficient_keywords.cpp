// The six coefficient groups, "CD" (with the body-axis CX), "CL" (with CZ), "Cm", "CY", "Cl"
// and "Cn": each line names one term, a constant or a table, which the build-up adds in
// every step. A term given twice keeps its latest value and stands once on its group's list.
#include "src/FDM/avocet-model/coefficient_terms.hpp"
#include "src/FDM/avocet-model/reader_support.hpp"

#include <array>

namespace avocet {

namespace {

// Pairs a keyword's numeric code with its kind. The code carries the position too: thousands minus
// 8 give the group, the last three digits the term's index within it.
struct Term {
    int32_t code;
    TermKind kind;
};

using enum TermKind;

// Each macro fixes the keyword map of one group, so a word is looked up in its own map and the
// code comes out in that group's thousand. They are undefined after the table because names such
// as CL and CD are also members used further down.
#define CD(word, kind) Term{code("CD_map", word), kind}
#define CL(word, kind) Term{code("CL_map", word), kind}
#define CM(word, kind) Term{code("Cm_map", word), kind}
#define CY(word, kind) Term{code("CY_map", word), kind}
#define CROLL(word, kind) Term{code("Cl_map", word), kind}
#define CN(word, kind) Term{code("Cn_map", word), kind}

// The order of entries here has no effect, since kinds() places each one by its code. A word that
// is in a keyword map but not in this table keeps the kind None, and its line is then reported as
// unknown.
constexpr Term kTerms[] = {
    // Drag and body X force.
    CD("CDo", ConstantBase), CD("CDK", ConstantBase), CD("CLK", InducedOffset), CD("CD_a", ConstantBase),
    CD("CD_adot", ConstantBase), CD("CD_q", ConstantBase), CD("CD_ih", Constant), CD("CD_de", ConstantBase),
    CD("CD_dr", Constant), CD("CD_da", Constant), CD("CD_beta", Constant), CD("CD_df", Constant),
    CD("CD_ds", Constant), CD("CD_dg", Constant), CD("CDfa", Table1D), CD("CDfCL", Table1D),
    CD("CDfade", Table2D), CD("CDfdf", Table1D), CD("CDfadf", Table2D), CD("CXo", ConstantBase),
    CD("CXK", ConstantBase), CD("CX_a", ConstantBase), CD("CX_a2", ConstantBase), CD("CX_a3", ConstantBase),
    CD("CX_adot", ConstantBase), CD("CX_q", ConstantBase), CD("CX_de", ConstantBase), CD("CX_dr", ConstantBase),
    CD("CX_df", ConstantBase), CD("CX_adf", ConstantBase), CD("CXfabetaf", Slotted1), CD("CXfadef", Slotted),
    CD("CXfaqf", Slotted),
    // Lift and body Z force.
    CL("CLo", ConstantBase), CL("CL_a", ConstantBase), CL("CL_adot", ConstantBase), CL("CL_q", ConstantBase),
    CL("CL_ih", Constant), CL("CL_de", ConstantBase), CL("CL_df", Constant), CL("CL_ds", Constant),
    CL("CL_dg", Constant), CL("CLfa", Table1D), CL("CLfade", Table2D), CL("CLfdf", Table1D),
    CL("CLfadf", Table2D), CL("CZo", ConstantBase), CL("CZ_a", ConstantBase), CL("CZ_a2", ConstantBase),
    CL("CZ_a3", ConstantBase), CL("CZ_adot", ConstantBase), CL("CZ_q", ConstantBase), CL("CZ_de", ConstantBase),
    CL("CZ_deb2", ConstantBase), CL("CZ_df", ConstantBase), CL("CZ_adf", ConstantBase), CL("CZfa", Table1D),
    CL("CZfabetaf", Slotted), CL("CZfadef", Slotted), CL("CZfaqf", Slotted),
    // Pitching moment.
    CM("Cmo", ConstantBase), CM("Cm_a", ConstantBase), CM("Cm_a2", ConstantBase), CM("Cm_adot", ConstantBase),
    CM("Cm_q", ConstantBase), CM("Cm_ih", Constant), CM("Cm_de", ConstantBase), CM("Cm_b2", ConstantBase),
    CM("Cm_r", ConstantBase), CM("Cm_df", ConstantBase), CM("Cm_ds", Constant), CM("Cm_dg", Constant),
    CM("Cmfa", Table1D), CM("Cmfade", Table2D), CM("Cmfdf", Table1D), CM("Cmfadf", Table2D),
    CM("Cmfabetaf", Slotted), CM("Cmfadef", Slotted), CM("Cmfaqf", Slotted),
    // Side force.
    CY("CYo", ConstantBase), CY("CY_beta", ConstantBase), CY("CY_p", ConstantBase), CY("CY_r", ConstantBase),
    CY("CY_da", ConstantBase), CY("CY_dr", ConstantBase), CY("CY_dra", ConstantBase), CY("CY_bdot", ConstantBase),
    CY("CYfada", Table2D), CY("CYfbetadr", Table2D), CY("CYfabetaf", Slotted), CY("CYfadaf", Slotted),
    CY("CYfadrf", Slotted), CY("CYfapf", Slotted), CY("CYfarf", Slotted),
    // Rolling moment.
    CROLL("Clo", ConstantBase), CROLL("Cl_beta", ConstantBase), CROLL("Cl_p", ConstantBase),
    CROLL("Cl_r", ConstantBase), CROLL("Cl_da", ConstantBase), CROLL("Cl_dr", ConstantBase),
    CROLL("Cl_daa", ConstantBase), CROLL("Clfada", Table2D), CROLL("Clfbetadr", Table2D),
    CROLL("Clfabetaf", Slotted), CROLL("Clfadaf", Slotted), CROLL("Clfadrf", Slotted), CROLL("Clfapf", Slotted),
    CROLL("Clfarf", Slotted),
    // Yawing moment.
    CN("Cno", ConstantBase), CN("Cn_beta", ConstantBase), CN("Cn_p", ConstantBase), CN("Cn_r", ConstantBase),
    CN("Cn_da", ConstantBase), CN("Cn_dr", ConstantBase), CN("Cn_q", ConstantBase), CN("Cn_b3", ConstantBase),
    CN("Cnfada", Table2D), CN("Cnfbetadr", Table2D), CN("Cnfabetaf", Slotted), CN("Cnfadaf", Slotted),
    CN("Cnfadrf", Slotted), CN("Cnfapf", Slotted), CN("Cnfarf", Slotted),
};

#undef CD
#undef CL
#undef CM
#undef CY
#undef CROLL
#undef CN

// Six groups fill the codes 8000 to 13999, one thousand each, so code / 1000 - 8 runs from 0 to 5.
constexpr int kGroups = 6;
constexpr int kPerGroup = CoefficientGroup::kMaxTerms;

// Spreads the terms into one flat array, a row of kPerGroup kinds for each group, so that termKind
// is a plain index. An index within a group must stay below kPerGroup, or the entry would land in
// the next group's row.
constexpr std::array<TermKind, kGroups * kPerGroup> kinds()
{
    // Value-initialised, so places without a term hold TermKind::None, the enumerator with value
    // 0.
    std::array<TermKind, kGroups * kPerGroup> k{};
    for (const Term& t : kTerms)
        k[static_cast<std::size_t>((t.code / 1000 - 8) * kPerGroup + t.code % 1000)] = t.kind;
    return k;
}

constexpr auto kKinds = kinds();

} // namespace

// Code 11007, for example, gives group 3 and index 7 and reads entry 3 * kPerGroup + 7. Codes
// outside the groups, and indices past a row, give None instead of reading a neighbour's entry or
// beyond the array.
TermKind termKind(int32_t code)
{
    const int32_t group = code / 1000 - 8, index = code % 1000;
    // The test on 8000 keeps the group from going negative: code 7999 would give group -1, which
    // the upper bounds alone let through.
    if (code < 8000 || group >= kGroups || index >= kPerGroup)
        return TermKind::None;
    return kKinds[static_cast<std::size_t>(group * kPerGroup + index)];
}

namespace detail {

namespace {

// Puts the line on the group's list, in place of the term's earlier line if it has one.
void list(CoefficientGroup& group, std::size_t index, const std::string& text)
{
    // group.line[index] is the term's position among the group's stored lines, negative while it
    // has none. Replacing in place keeps that position, so a repeated term neither moves in the
    // summing order nor gets added twice.
    if (group.line[index] >= 0) {
        group.lines.replaceCommand(static_cast<std::size_t>(group.line[index]), text);
        return;
    }
    // The size is taken before storing, so it is the index the new line is about to get: the third
    // distinct term gets 2.
    group.line[index] = static_cast<int>(group.lines.commands().size());
    group.lines.storeCommand(text);
}

} // namespace

// Checks that the word belongs to the group the line names, stores its constant or table at the
// term's index, then lists the line. avocet_decode later builds the summing order from those
// listed positions, so a term that isn't listed is left out of it.
void avocet_read_coefficient(ReaderContext& ctx, const KeywordLine& line, int32_t groupCode)
{
    AvocetAircraft& ac = ctx.aircraft;
    // A keyword of another group (a "Cl" line naming "CLo") has no kind here: its code is 0.
    const TermKind kind = line.code == 0 ? TermKind::None : termKind(line.code);
    CoefficientGroup* group = ac.coefficientGroup(line.code);
    // The last test ties the line's group keyword to the term's thousand: groupCode 1006 accepts
    // codes from 8000, 1011 those from 13000. The null test on the group must stand before
    // anything below uses the pointer.
    if (kind == TermKind::None || !group || line.code / 1000 != groupCode - 1000 + 2) {
        unknownKeyword(ctx, line);
        return;
    }
    // In range for the group's arrays, because termKind gives a kind other than None only for an
    // index below kPerGroup.
    const auto i = static_cast<std::size_t>(line.code % 1000);
    switch (kind) {
    case TermKind::Constant:
    case TermKind::ConstantBase:
        group->value[i] = value(line, 3);
        // The base copy is the clean value that icing is applied to. A plain Constant leaves base
        // alone and gets no ice factor in avocet_decode.
        if (kind == TermKind::ConstantBase)
            group->base[i] = group->value[i];
        list(*group, i, line.text);
        break;
    case TermKind::InducedOffset:
        // Kept on the aircraft and not listed, so CLK never appears in the order as a term to be
        // summed. The flag tells a given offset of 0 from none at all.
        ac.CLK = value(line, 3);
        ac.use_CLK = true;
        break;
    case TermKind::Table1D: {
        // The avocet:: qualifier is needed: the using enum above also makes Table1D the name of an
        // enumerator, and the qualified name picks the class.
        auto table = std::make_unique<avocet::Table1D>();
        readTable(ctx, line, *table);
        // Moved in only after reading, so a repeated line replaces the earlier table as a whole.
        group->table1D[i] = std::move(table);
        list(*group, i, line.text);
        break;
    }
    case TermKind::Table2D: {
        auto table = std::make_unique<avocet::Table2D>();
        readTable(ctx, line, *table);
        group->table2D[i] = std::move(table);
        list(*group, i, line.text);
        break;
    }
    case TermKind::Slotted:
    case TermKind::Slotted1:
        // One keyword may fill several flap slots over several lines. The term is listed only when
        // readSlotted reports success, and the last argument is the lowest slot allowed, 1 for
        // Slotted1 and 0 otherwise.
        if (readSlotted(ctx, line, group->slotted[i], kind == TermKind::Slotted1 ? 1 : 0))
            list(*group, i, line.text);
        break;
    // Already turned away above; the case only completes the switch.
    case TermKind::None:
        break;
    }
}

} // namespace detail

} // namespace avocet
