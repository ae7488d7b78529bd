#pragma once
// The property tree the model publishes into (/fdm/zelsim/...) and reads its control inputs
// from. The flight-model adapter points it at the simulator's global root before it builds an
// aircraft; until then, and in tools and tests, it is a private tree of its own.
// Main thread only.

class KSPropertyNode;

namespace zelsim {

KSPropertyNode* propertyRoot();
/// null returns to the private tree.
void setPropertyRoot(KSPropertyNode* root);

} // namespace zelsim
