#pragma once
// A line of a model's hierarchy that the ground cache looks for: a carrier's catapult or
// arresting wire. Lines are never hit by ray queries.

#include "keelson/math/line_segment.hpp"
#include "keelson/scene/collision/bvh_node.hpp"

#include <cstdint>

namespace keelson {

class BVHLineGeometry : public BVHNode
{
public:
    enum Type : int32_t { CarrierCatapult = 0, CarrierWire = 1 };

    BVHLineGeometry(const KSLineSegment<float>& line, int32_t type) : _line(line), _type(type) {}

    void accept(BVHVisitor& visitor) override;
    const KSLineSegment<float>& getLineSegment() const { return _line; }
    int32_t getType() const { return _type; }

protected:
    KSSphere<double> computeBoundingSphere() override;

private:
    KSLineSegment<float> _line;
    int32_t _type;
};

} // namespace keelson
