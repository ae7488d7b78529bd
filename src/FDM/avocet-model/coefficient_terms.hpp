#pragma once
// The terms of the six coefficient groups by kind: a constant (with or without a value
// before icing, which the ice model scales), a one- or two-dimensional table, a table
// slotted by flap setting. The coefficient build-up and the reader both go by these kinds.

#include "src/FDM/avocet-model/keyword_lists.hpp"

#include <cstdint>

namespace avocet {

enum class TermKind : uint8_t {
    None,          // no term of this group
    Constant,      // word 3, no value before icing
    ConstantBase,  // word 3, also kept as the value before icing
    InducedOffset, // "CLK": (CL - CLK)^2 in the induced drag; no term of its own
    Table1D,
    Table2D,
    Slotted,  // slots 0 to 29
    Slotted1, // slots 1 to 29
};

/// The kind of the term with this coefficient keyword code (8000 ... 13999).
TermKind termKind(int32_t code);

} // namespace avocet
