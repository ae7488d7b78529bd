// The "interaction" animation: the lines its objects draw become lines of the model's
// collision tree, where the simulator finds a carrier's catapults and arresting wires.
//
//   <animation> <type>interaction</type> <object-name>cat-1</object-name>
//     <interaction-type>carrier-catapult</interaction-type> </animation>
//
// Lines are taken in the object's parent's frame (the object's own transform included),
// each from its larger-x end towards the other; strips give a line per pair of neighbours
// and loops one more back to the first vertex. A line of zero length has no direction for
// a catapult to launch along and is skipped with a warning.

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

namespace {

class KSInteractionAnimation : public KSAnimation
{
public:
    using KSAnimation::KSAnimation;

    void install(osg::Node& node) override
    {
        KSAnimation::install(node);
        if (!configNode()->getChild("type"))
            return;
        const std::string type = configNode()->getStringValue("interaction-type", "");
        int32_t lineType = 0;
        if (type == "carrier-catapult") {
            lineType = keelson::BVHLineGeometry::CarrierCatapult;
        } else if (type == "carrier-wire") {
            lineType = keelson::BVHLineGeometry::CarrierWire;
        } else {
            KS_LOG(KS_IO, KS_ALERT, "Unknown interaction animation interaction-type \"" << type << "\". Ignoring!");
            return;
        }
        LineCollector collector;
        node.accept(collector);
        std::vector<LineCollector::Segment> lines;
        for (const LineCollector::Segment& s : collector.getLineSegments()) {
            if (s.direction.length2() > 0) {
                lines.push_back(s);
                continue;
            }
            KS_LOG(KS_IO, KS_WARN,
                   "Skipping an interaction line of zero length in " << node.getName() << " of " << _context.path);
        }
        if (lines.empty())
            return;
        KSSceneUserData* data = KSSceneUserData::getOrCreateSceneUserData(&node);
        KSSharedPtr<keelson::BVHNode> existing = data->getBVHNode();
        auto geometry = [&](const LineCollector::Segment& s) {
            return KSSharedPtr<keelson::BVHNode>(
                new keelson::BVHLineGeometry(KSLineSegment<float>(s.start, s.start + s.direction), lineType));
        };
        if (!existing && lines.size() == 1) {
            data->setBVHNode(geometry(lines.front()).get());
            return;
        }
        KSSharedPtr<keelson::BVHGroup> group = new keelson::BVHGroup;
        if (existing)
            group->addChild(existing);
        for (const LineCollector::Segment& s : lines)
            group->addChild(geometry(s));
        data->setBVHNode(group.get());
    }
};

struct Registration {
    Registration()
    {
        KSAnimation::registerType("interaction", [](KSModelLoadContext& c) { return new KSInteractionAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_interaction_animation() {}
