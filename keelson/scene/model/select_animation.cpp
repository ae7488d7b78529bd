// The "select" animation: its objects are drawn while the element's condition holds.
//
//   <animation> <type>select</type> <object-name>propeller-disc</object-name>
//     <condition> <greater-than> <property>/engines/engine/rpm</property>
//       <value>800</value> </greater-than> </condition> </animation>
//
// The objects go under a plain group below a condition node named "select animation node";
// visitors that walk every child still reach them. Without a condition the objects leave
// the model. The condition is tested in the update traversal (keelson::ConditionNode).

#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/model_nodes.hpp"

namespace {

class KSSelectAnimation : public KSAnimation
{
public:
    using KSAnimation::KSAnimation;

    osg::Group* createAnimationGroup(osg::Group& parent) override
    {
        KSSharedPtr<KSCondition> condition = conditionFromConfig();
        if (!condition)
            return new osg::Group; // attached nowhere: the objects go with it
        osg::ref_ptr<keelson::ConditionNode> node = new keelson::ConditionNode;
        node->setName("select animation node");
        node->setCondition(condition.get());
        osg::ref_ptr<osg::Group> group = new osg::Group;
        node->addChild(group.get());
        parent.addChild(node.get());
        return group.get();
    }
};

struct Registration {
    Registration()
    {
        KSAnimation::registerType("select", [](KSModelLoadContext& c) { return new KSSelectAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_select_animation() {}
