// The "shader" animation. The model reader turns the elements with shader "chrome" into an
// effect inheriting "Effects/chrome" before the factory runs; the elements that reach this
// class name another shader or none, and their objects only go under a plain group named
// "shader animation", keeping their own state and look. A texture the element names is read
// (a missing file gives a texture without an image) but applied nowhere.
//
//   <animation> <type>shader</type> <object-name>canopy</object-name>
//     <shader>fresnel</shader> <texture>glass.png</texture> </animation>

#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/Texture2D>

namespace {

class KSShaderAnimation : public KSAnimation
{
public:
    explicit KSShaderAnimation(KSModelLoadContext& context) : KSAnimation(context)
    {
        if (const KSPropertyNode* texture = configNode()->getChild("texture"))
            _texture = KSLoadTexture2D(true, texture->getStringValue(), context.options.get(), true, true);
    }

    osg::Group* createAnimationGroup(osg::Group& parent) override
    {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setName("shader animation");
        parent.addChild(group.get());
        return group.get();
    }

private:
    osg::ref_ptr<osg::Texture2D> _texture;
};

struct Registration {
    Registration()
    {
        KSAnimation::registerType("shader", [](KSModelLoadContext& c) { return new KSShaderAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_shader_animation() {}
