#include "src/Main/secret_props.hpp"

#include "src/Main/option_handlers.hpp"
#include "keelson/props/props_io.hpp"

#include <string_view>

namespace aerovane {

namespace {
// Links are followed this far at most, so that a chain is never walked for ever.
constexpr int kMaxLinksFollowed = 64;
} // namespace

bool isSecretProperty(const KSPropertyNode* node)
{
    // A link reads as the node it leads to: it holds a secret when that node is one.
    for (int links = 0; node->isAlias() && node->getAliasTarget() && links < kMaxLinksFollowed; ++links)
        node = node->getAliasTarget();
    // The names first, their lengths before their letters, so that an ordinary node costs
    // two comparisons of a length: a dump asks this of every node of the subtree.
    const std::string_view name = node->getNameString();
    if (name != std::string_view("authentication") && name != std::string_view("password"))
        return false;
    const std::string path = node->getPath(true);
    return path == kProxyAuthenticationProperty || path == "/sim/avcom/register/password";
}

std::string shownValue(const KSPropertyNode* node)
{
    return isSecretProperty(node) ? kSecretText : node->getStringValue();
}

namespace {

// Walks the original and its copy side by side: secrets are found by their place in the
// program's tree, which the copy does not have.
void maskSecrets(const KSPropertyNode* in, KSPropertyNode* out)
{
    if (isSecretProperty(in)) {
        out->setAttribute(KSPropertyNode::WRITE, true);
        out->setStringValue(kSecretText);
    }
    for (int i = 0; i < in->nChildren(); ++i) {
        const KSPropertyNode* child = in->getChild(i);
        if (KSPropertyNode* copy = out->getChild(child->getName(), child->getIndex(), false))
            maskSecrets(child, copy);
    }
}

} // namespace

void copyPropertiesShown(const KSPropertyNode* in, KSPropertyNode* out)
{
    copyProperties(in, out);
    maskSecrets(in, out);
}

} // namespace aerovane
