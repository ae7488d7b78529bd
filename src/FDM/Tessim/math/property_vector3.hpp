#pragma once
// AVPropertyVector3: a 3-vector whose components are property nodes, so whoever writes one
// of those properties changes the vector. The nodes are bound once, at construction
// (base + "/" + name, made when missing), and held by counted references, so a vector stays
// valid even after the tree lets its nodes go.

#include "keelson/props/props.hpp"
#include "src/FDM/Tessim/math/column_vector3.hpp"

#include <string>

namespace Tessim {

class AVPropertyManager;

class AVPropertyVector3
{
public:
    /// Binds base/x, base/y and base/z (or the names given). A path the tree refuses raises
    /// the tree's path error.
    AVPropertyVector3(AVPropertyManager* pm, const std::string& base, const std::string& x, const std::string& y,
                      const std::string& z);

    AVPropertyVector3& operator=(const AVColumnVector3& v);
    AVColumnVector3 operator*(double s) const;
    KSPropertyNode* GetNode(unsigned i) const { return data[i - 1].get(); }

private:
    KSPropertyNode_ptr data[3];
};

inline AVColumnVector3 operator*(double s, const AVPropertyVector3& v) { return v * s; }

} // namespace Tessim
