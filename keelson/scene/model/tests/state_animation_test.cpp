// Alpha-test, blend and noshadow: the state and masks their objects get.

#include "anim_test_scene.hpp"

#include "keelson/scene/model/state_animation.hpp"

#include <osg/Material>
#include <osg/Texture2D>
#include <osg/TexGen>
#include <osg/Switch>

namespace {

using anim_test::Scene;

// Checks the animations that change rendering state or node masks instead of moving anything, and
// the helpers that strip such state again. Alpha-test works on the objects' own state sets, so its
// result is read straight after animate(). Blend and noshadow put a node above their objects, and
// the tests set a property and call update() before looking at the colours, materials, bins or
// mask bits. The final test dresses three levels of a small tree alike and looks at what one
// helper call leaves on each. This function returns null for a node without a state set or without
// an alpha function.
const osg::AlphaFunc* alphaOf(const osg::Node* node)
{
    const osg::StateSet* ss = node->getStateSet();
    return ss ? dynamic_cast<const osg::AlphaFunc*>(ss->getAttribute(osg::StateAttribute::ALPHAFUNC)) : nullptr;
}

// A reference of 0.01 is served from shared state, and a value as close as 0.0100005 counts as the
// same and reads back as exactly 0.01. Other references, such as 0.5 or the default 0, get
// separate state for each object.
TEST(AlphaTestAnimation, ReferencesAndSharing)
{
    struct Case {
        const char* factor;  // the element's "alpha-factor", empty for none
        float reference;
        bool shared;
    };
    const Case cases[] = {{"", 0.0f, false}, {"0.01", 0.01f, true}, {"0.0100005", 0.01f, true}, {"0.5", 0.5f, false}};
    for (const Case& c : cases) {
        Scene s;
        osg::Geode* bare1 = s.add("a");
        osg::Geode* bare2 = s.add("b");
        osg::Geode* dressed = s.add("c");
        // Held by a ref_ptr so that the address stays valid for the comparison below, even if the
        // animation were to swap the state set.
        osg::ref_ptr<osg::StateSet> own = dressed->getOrCreateStateSet();
        std::string xml = "<type>alpha-test</type><object-name>a</object-name><object-name>b</object-name>"
                          "<object-name>c</object-name>";
        if (*c.factor)
            xml += std::string("<alpha-factor>") + c.factor + "</alpha-factor>";
        s.animate(xml);
        // No group is inserted above the objects: the root still has its three direct children.
        ASSERT_EQ(s.root->getNumChildren(), 3u) << "the objects stay where they are";
        for (osg::Node* n : {static_cast<osg::Node*>(bare1), static_cast<osg::Node*>(bare2), static_cast<osg::Node*>(dressed)}) {
            const osg::AlphaFunc* f = alphaOf(n);
            ASSERT_NE(f, nullptr) << c.factor;
            EXPECT_EQ(f->getFunction(), osg::AlphaFunc::GREATER);
            EXPECT_EQ(f->getReferenceValue(), c.reference) << c.factor;
            // OVERRIDE lets the test win over an alpha-test mode set further down, for instance on
            // a drawable.
            EXPECT_EQ(n->getStateSet()->getMode(GL_ALPHA_TEST), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
        }
        EXPECT_EQ(dressed->getStateSet(), own.get()) << "an object's own state set is kept";
        EXPECT_EQ(alphaOf(bare1) == alphaOf(bare2), c.shared) << c.factor;
        // With the shared reference the bare objects hold one and the same state set.
        EXPECT_EQ(bare1->getStateSet() == bare2->getStateSet(), c.shared) << c.factor;
        // The dressed object keeps its own state set, so there only the alpha function inside it
        // can be shared.
        EXPECT_EQ(alphaOf(dressed) == alphaOf(bare1), c.shared) << c.factor;
    }
}

// A canopy with a four-float colour array and a material, and a frame with byte colours.
struct BlendScene : Scene {
    // The colours, material and bin hint are set before animate(), so the animation meets finished
    // objects. The frame carries what blending does not handle, byte colours and no material, and
    // serves as the control.
    BlendScene()
    {
        canopy = add("canopy");
        frame = add("frame");
        auto* g = canopy->getDrawable(0)->asGeometry();
        osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
        colours->push_back(osg::Vec4(0.2f, 0.3f, 0.4f, 1));
        g->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
        osg::ref_ptr<osg::Material> material = new osg::Material;
        g->getOrCreateStateSet()->setAttribute(material.get());
        auto* f = frame->getDrawable(0)->asGeometry();
        osg::ref_ptr<osg::Vec4ubArray> bytes = new osg::Vec4ubArray;
        bytes->push_back(osg::Vec4ub(10, 20, 30, 200));
        f->setColorArray(bytes.get(), osg::Array::BIND_OVERALL);
        f->getOrCreateStateSet()->setRenderingHint(osg::StateSet::OPAQUE_BIN);
        animate("<type>blend</type><object-name>canopy</object-name><object-name>frame</object-name>"
                "<property>/fade</property>");
    }
    // Searches from the root by name, so the tests see the drawable that hangs in the tree after
    // animate(), whether or not it is the one the constructor dressed. Gives null if no geode has
    // the name.
    osg::Geometry* geometry(const char* name)
    {
        struct Find : osg::NodeVisitor {
            // All children are visited, because the default traversal modes could skip those a
            // switch has turned off.
            Find(const char* n) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), name(n) {}
            void apply(osg::Geode& g) override
            {
                if (g.getName() == name)
                    found = g.getDrawable(0)->asGeometry();
            }
            std::string name;
            osg::Geometry* found = nullptr;
        } find(name);
        root->accept(find);
        return find.found;
    }
    osg::Geode* canopy;
    osg::Geode* frame;
};

TEST(BlendAnimation, SetsAlphaBinAndBlending)
{
    BlendScene s;
    auto* sw = s.child<osg::Switch>();
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->getName(), "blend animation node");
    osg::Geometry* canopy = s.geometry("canopy");
    osg::Geometry* frame = s.geometry("frame");
    ASSERT_TRUE(canopy && frame);
    // A compiled display list would keep drawing the old colours after the alpha in the array has
    // changed.
    EXPECT_FALSE(canopy->getUseDisplayList());

    // The alpha is one minus the property: 0.5 gives 0.5 and the transparent bin, 0 gives 1 and
    // the default bin. The NaN follows the 0 and must leave the object opaque.
    struct Step {
        double value;
        float alpha;
        osg::StateSet::RenderingHint bin;
    };
    for (const Step& step : {Step{0.5, 0.5f, osg::StateSet::TRANSPARENT_BIN}, Step{0.0, 1.0f, osg::StateSet::DEFAULT_BIN},
                             Step{NAN, 1.0f, osg::StateSet::DEFAULT_BIN}}) {
        s.props->setDoubleValue("/fade", step.value);
        s.update();
        const auto& colours = *static_cast<const osg::Vec4Array*>(canopy->getColorArray());
        EXPECT_EQ(colours[0].a(), step.alpha) << step.value;
        // The other colour channels are not touched; red keeps the value from the constructor.
        EXPECT_EQ(colours[0].r(), 0.2f);
        const auto* material =
            static_cast<const osg::Material*>(canopy->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL));
        // Diffuse on the front and ambient on the back are sampled, so an alpha set for a single
        // face or a single colour does not pass.
        EXPECT_EQ(material->getDiffuse(osg::Material::FRONT).a(), step.alpha) << step.value;
        EXPECT_EQ(material->getAmbient(osg::Material::BACK).a(), step.alpha) << step.value;
        EXPECT_EQ(canopy->getStateSet()->getRenderingHint(), step.bin) << step.value;
        EXPECT_EQ(canopy->getStateSet()->getMode(GL_BLEND), osg::StateAttribute::ON) << "blending stays on";
        // Byte colours and a state set without a material are left alone.
        EXPECT_EQ((*static_cast<const osg::Vec4ubArray*>(frame->getColorArray()))[0], osg::Vec4ub(10, 20, 30, 200));
        // The hint was set to the opaque bin beforehand because the default would not reveal a
        // reset.
        EXPECT_EQ(frame->getStateSet()->getRenderingHint(), osg::StateSet::OPAQUE_BIN);
    }
}

TEST(BlendAnimation, AnUnchangedValueDoesNoWork)
{
    BlendScene s;
    s.props->setDoubleValue("/fade", 0.25);
    s.update();
    osg::Geometry* canopy = s.geometry("canopy");
    auto& colours = *static_cast<osg::Vec4Array*>(canopy->getColorArray());
    // A marker written behind the animation's back. It survives the next update only if an
    // unchanged property skips the walk over the objects.
    colours[0].a() = 0.9f; // a walk would write 0.75 again
    s.update();
    EXPECT_EQ(colours[0].a(), 0.9f);
}

TEST(ShadowAnimation, ClearsOrFollowsTheCastShadowBit)
{
    Scene plain;
    plain.add("tree");
    plain.animate("<type>noshadow</type><object-name>tree</object-name>");
    osg::Node* group = plain.root->getChild(0);
    EXPECT_EQ(group->getName(), "shadow animation");
    // The bit is gone as soon as the animation is installed, before any update.
    EXPECT_EQ(group->getNodeMask(), ~0u & ~KS_CAST_SHADOW_MASK) << "only the cast bit goes";
    // Without a condition an update must not bring the bit back.
    plain.update();
    EXPECT_EQ(group->getNodeMask() & KS_CAST_SHADOW_MASK, 0u);

    Scene switched;
    switched.add("tree");
    switched.animate("<type>noshadow</type><object-name>tree</object-name>"
                     "<condition><property>/shadows</property></condition>");
    osg::Node* g = switched.root->getChild(0);
    // The condition tells when the object casts: true sets the bit, false clears it. The second
    // true shows that the bit returns after having been cleared.
    for (bool on : {true, false, true}) {
        switched.props->setBoolValue("/shadows", on);
        switched.update();
        EXPECT_EQ((g->getNodeMask() & KS_CAST_SHADOW_MASK) != 0, on);
        // Setting the cast bit on both sides takes it out of the comparison, which leaves the
        // remaining bits to be checked in either state.
        EXPECT_EQ(g->getNodeMask() | KS_CAST_SHADOW_MASK, ~0u) << "the other bits stay";
    }
}

// A group over a geode, each level dressed with the same state, so that a helper must reach
// the group's, the geode's and the drawable's state set. What the helper does not name stays.
TEST(StateRemoval, EachHelperTakesItsStateOffEveryLevelAndNothingElse)
{
    // A flag is true where the state must still be present after the helper has run. Every row has
    // exactly one false, the state its helper is meant to remove, so removing too much fails as
    // surely as removing too little. The helpers are captureless lambdas, which convert to the
    // plain function pointer.
    struct Case {
        const char* name;
        void (*run)(osg::Node&);
        bool lighting, fog;          // modes left
        bool materials, alphaFunc;   // attributes left
        bool tex2DUnit1, tex2DUnit0; // texture modes left
        bool texGenUnit1, texUnit1;  // texture attributes left
        bool ownBin;                 // render bin details left
    } cases[] = {
        {"mode", [](osg::Node& n) { KSAnimation::removeMode(n, GL_LIGHTING); },
         false, true, true, true, true, true, true, true, true},
        {"attribute", [](osg::Node& n) { KSAnimation::removeAttribute(n, osg::StateAttribute::MATERIAL); },
         true, true, false, true, true, true, true, true, true},
        {"texture mode", [](osg::Node& n) { KSAnimation::removeTextureMode(n, 1, GL_TEXTURE_2D); },
         true, true, true, true, false, true, true, true, true},
        {"texture attribute",
         [](osg::Node& n) { KSAnimation::removeTextureAttribute(n, 1, osg::StateAttribute::TEXGEN); },
         true, true, true, true, true, true, false, true, true},
        {"bin", [](osg::Node& n) { KSAnimation::setRenderBinToInherit(n); },
         true, true, true, true, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        osg::ref_ptr<osg::Geode> geode = anim_test::object("part");
        group->addChild(geode.get());
        // Plain pointers are enough, as the group, geode and drawable keep their state sets alive.
        std::vector<osg::StateSet*> levels{group->getOrCreateStateSet(), geode->getOrCreateStateSet(),
                                           geode->getDrawable(0)->getOrCreateStateSet()};
        for (osg::StateSet* ss : levels) {
            // OFF is a setting too and differs from INHERIT: the mode helper has to take the entry
            // out, not merely switch it off.
            ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
            ss->setMode(GL_FOG, osg::StateAttribute::ON);
            ss->setAttribute(new osg::Material);
            ss->setAttribute(new osg::AlphaFunc);
            ss->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::ON);
            ss->setTextureMode(1, GL_TEXTURE_2D, osg::StateAttribute::ON);
            // Two attributes of different types on one unit, so that removing the TexGen can be
            // seen to spare the texture beside it.
            ss->setTextureAttribute(1, new osg::TexGen);
            ss->setTextureAttribute(1, new osg::Texture2D);
            ss->setRenderBinDetails(11, "DepthSortedBin");
        }
        // The call gets the group alone and has to find its own way down to the geode and the
        // drawable.
        c.run(*group);
        for (size_t level = 0; level < levels.size(); ++level) {
            const osg::StateSet* ss = levels[level];
            const std::string where = std::string(c.name) + " at level " + std::to_string(level);
            const auto inherit = osg::StateAttribute::INHERIT;
            // getMode answers INHERIT for a mode that is not set, so a difference from it means
            // the entry is still there.
            EXPECT_EQ(ss->getMode(GL_LIGHTING) != inherit, c.lighting) << where;
            EXPECT_EQ(ss->getMode(GL_FOG) != inherit, c.fog) << where;
            EXPECT_EQ(ss->getAttribute(osg::StateAttribute::MATERIAL) != nullptr, c.materials) << where;
            EXPECT_EQ(ss->getAttribute(osg::StateAttribute::ALPHAFUNC) != nullptr, c.alphaFunc) << where;
            EXPECT_EQ(ss->getTextureMode(1, GL_TEXTURE_2D) != inherit, c.tex2DUnit1) << where;
            EXPECT_EQ(ss->getTextureMode(0, GL_TEXTURE_2D) != inherit, c.tex2DUnit0) << where;
            EXPECT_EQ(ss->getTextureAttribute(1, osg::StateAttribute::TEXGEN) != nullptr, c.texGenUnit1) << where;
            EXPECT_EQ(ss->getTextureAttribute(1, osg::StateAttribute::TEXTURE) != nullptr, c.texUnit1) << where;
            EXPECT_EQ(ss->getRenderBinMode() != osg::StateSet::INHERIT_RENDERBIN_DETAILS, c.ownBin) << where;
            // Going back to inheriting also clears the bin number 11 and the bin's name, not just
            // the mode.
            if (!c.ownBin) {
                EXPECT_EQ(ss->getBinNumber(), 0) << where;
                EXPECT_EQ(ss->getBinName(), "") << where;
            }
        }
    }
}

} // namespace
