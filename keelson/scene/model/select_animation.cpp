// The "select" animation: its objects are shown while the element's condition holds.
//
//   <animation> <type>select</type> <object-name>propeller-disc</object-name>
//     <condition> <greater-than> <property>/engines/engine/rpm</property>
//       <value>800</value> </greater-than> </condition> </animation>
//
// The objects go under a condition node; without a condition they are always shown.

#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/model_nodes.hpp"

namespace {

class KSSelectAnimation : public KSAnimation
{
public:
    explicit KSSelectAnimation(KSModelLoadContext& context) : KSAnimation(context), _condition(conditionFromConfig())
    {
    }

    osg::Group* createAnimationGroup(osg::Group& parent) override
    {
        osg::ref_ptr<keelson::ConditionNode> node = new keelson::ConditionNode;
        node->setName(getName());
        node->setCondition(_condition.get());
        parent.addChild(node.get());
        return node.get();
    }

private:
    KSSharedPtr<KSCondition> _condition;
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
