#pragma once
// The property tree the model publishes into (/fdm/zelsim/...) and reads its control inputs
// from. The flight-model adapter points it at the simulator's global root before it builds an
// aircraft; until then, and in tools and tests, it is a private tree of its own.
// Main thread only.

#include <string>

class KSPropertyNode;

namespace zelsim {

KSPropertyNode* propertyRoot();
/// null returns to the private tree.
void setPropertyRoot(KSPropertyNode* root);

/// Whether a text can name one property node (letters, digits, "_", "-", "."; a letter or "_"
/// first; at most 255 characters): names from a description that become parts of paths.
bool isPlainPropertyName(const std::string& name);

} // namespace zelsim
