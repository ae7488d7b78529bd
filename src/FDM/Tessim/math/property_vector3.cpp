/*
 * Keeps a vector in three property nodes: construction looks them up, assignment writes them, and
 * scaling reads their current values on each call.
 */
#include "src/FDM/Tessim/math/property_vector3.hpp"

#include "keelson/debug/exception.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

namespace Tessim {

AVPropertyVector3::AVPropertyVector3(AVPropertyManager* pm, const std::string& base, const std::string& x,
                                     const std::string& y, const std::string& z)
{
    const std::string* names[3] = {&x, &y, &z};
    for (int i = 0; i < 3; ++i)
        data[i] = pm->GetNode(base + "/" + *names[i], true);
}

AVPropertyVector3& AVPropertyVector3::operator=(const AVColumnVector3& v)
{
    // The node array counts from 0 and v from 1. A slot without a node is skipped here, whereas
    // scaling throws for it.
    for (unsigned i = 0; i < 3; ++i)
        if (data[i])
            data[i]->setDoubleValue(v(i + 1));
    return *this;
}

AVColumnVector3 AVPropertyVector3::operator*(double s) const
{
    AVColumnVector3 v;
    for (unsigned i = 0; i < 3; ++i) {
        if (!data[i])
            throw ks_exception("Unknown property:");
        v(i + 1) = data[i]->getDoubleValue() * s;
    }
    return v;
}

} // namespace Tessim
