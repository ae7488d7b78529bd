/*
 * Reads the size, lighting and texture ranges of one kind of cloud from a property node, then
 * makes any number of differing clouds from them. The constructor fixes the ranges and finds or
 * builds the effect for the texture; each generate call draws random values within the ranges,
 * scatters sprites over an ellipsoid and wraps the drawable in a geode. The random state advances
 * with each draw, so the order of the rnd calls decides which cloud a given state yields.
 */
#include "keelson/scene/sky/cloud_template.hpp"

#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/sky/cloud_field.hpp"
#include "keelson/scene/sky/cloud_shader_geometry.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/observer_ptr>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Effects of cloud textures, shared by every template of the same texture while in use.
std::map<std::string, osg::observer_ptr<keelson::Effect>>& effectCache()
{
    // The observer pointers do not keep effects alive. An entry whose effect has gone stays in the
    // map until the constructor overwrites it. The key is the texture name alone.
    static std::map<std::string, osg::observer_ptr<keelson::Effect>> cache;
    return cache;
}

float readFloat(const KSPropertyNode* node, const char* key, float fallback)
{
    return node ? node->getFloatValue(key, fallback) : fallback;
}

} // namespace

KSCloudTemplate::KSCloudTemplate(const KSPath& texturePath, const KSPropertyNode* d, KSMTState* rs) : random(rs)
{
    min_width = readFloat(d, "min-cloud-width-m", 500.0f);
    // A missing maximum follows the minimum actually read: a minimum of 800 alone gives a range of
    // 800 to 1600.
    max_width = readFloat(d, "max-cloud-width-m", min_width * 2.0f);
    min_height = readFloat(d, "min-cloud-height-m", 400.0f);
    max_height = readFloat(d, "max-cloud-height-m", min_height * 2.0f);
    min_sprite_width = readFloat(d, "min-sprite-width-m", 200.0f);
    max_sprite_width = readFloat(d, "max-sprite-width-m", min_sprite_width * 1.5f);
    min_sprite_height = readFloat(d, "min-sprite-height-m", 150.0f);
    max_sprite_height = readFloat(d, "max-sprite-height-m", min_sprite_height * 1.5f);
    num_sprites = d ? d->getIntValue("num-sprites", 20) : 20;
    // At least one column and row, because the counts later act as divisors and as count - 1 for
    // the last cell.
    num_textures_x = std::max(1, d ? d->getIntValue("num-textures-x", 4) : 4);
    num_textures_y = std::max(1, d ? d->getIntValue("num-textures-y", 4) : 4);
    height_map_texture = d ? d->getBoolValue("height-map-texture", false) : false;
    min_bottom_lighting_factor = readFloat(d, "min-bottom-lighting-factor", 1.0f);
    // The default is 0.1 above the minimum but capped at full brightness: 0.5 gives 0.6, while
    // 0.95 gives 1.0.
    max_bottom_lighting_factor =
        readFloat(d, "max-bottom-lighting-factor", std::min(min_bottom_lighting_factor + 0.1f, 1.0f));
    min_middle_lighting_factor = readFloat(d, "min-middle-lighting-factor", 1.0f);
    max_middle_lighting_factor =
        readFloat(d, "max-middle-lighting-factor", std::min(min_middle_lighting_factor + 0.1f, 1.0f));
    min_top_lighting_factor = readFloat(d, "min-top-lighting-factor", 1.0f);
    max_top_lighting_factor = readFloat(d, "max-top-lighting-factor", std::min(min_top_lighting_factor + 0.1f, 1.0f));
    min_shade_lighting_factor = readFloat(d, "min-shade-lighting-factor", 0.5f);
    max_shade_lighting_factor =
        readFloat(d, "max-shade-lighting-factor", std::min(min_shade_lighting_factor + 0.1f, 1.0f));
    zscale = readFloat(d, "z-scale", 1.0f);
    alpha_factor = readFloat(d, "alpha-factor", 1.0f);
    texture_name = d ? d->getStringValue("texture", "cl_cumulus.png") : "cl_cumulus.png";

    auto& cache = effectCache();
    auto it = cache.find(texture_name);
    osg::ref_ptr<keelson::Effect> shared;
    // The lock takes a strong reference in one step, so the effect cannot vanish between the check
    // and its use.
    if (it != cache.end() && it->second.lock(shared)) {
        effect = shared;
        return;
    }
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    tree->setStringValue("inherits-from", "Effects/cloud");
    tree->getNode("parameters/texture/image", true)->setStringValue(texture_name);
    osg::ref_ptr<osgDB::Options> options = KSMakeFolderOptions(texturePath.utf8Str());
    effect = keelson::makeEffect(tree.get(), true, options.get());
    if (effect)
        cache[texture_name] = effect.get();
}

float KSCloudTemplate::rnd()
{
    return float(mtRandDouble(random));
}

osg::ref_ptr<osg::Geode> KSCloudTemplate::generate()
{
    // One sprite width is taken off because sprites reach beyond their centres. With the defaults,
    // a draw of 0.5 gives 250 + 500 - 200 = 550.
    const float cw = std::max(0.0f, rnd() * (max_width - min_width) + min_width - min_sprite_width);
    float ch = rnd() * (max_height - min_height) + min_height - min_sprite_height;
    // The height divides the sprite's z in the row choice below, so it must stay above zero.
    if (ch <= 0.0f)
        ch = 0.01f;
    const float top = rnd() * (max_top_lighting_factor - min_top_lighting_factor) + min_top_lighting_factor;
    const float middle = rnd() * (max_middle_lighting_factor - min_middle_lighting_factor) + min_middle_lighting_factor;
    const float bottom = rnd() * (max_bottom_lighting_factor - min_bottom_lighting_factor) + min_bottom_lighting_factor;
    const float shade = rnd() * (max_shade_lighting_factor - min_shade_lighting_factor) + min_shade_lighting_factor;

    // The box uses the largest sizes of the template, not the ones drawn here: by default 300 +
    // 1000 = 1300 wide.
    osg::ref_ptr<keelson::CloudShaderGeometry> sg = new keelson::CloudShaderGeometry(
        num_textures_x, num_textures_y, max_sprite_width + max_width, max_sprite_height + max_height, top, middle,
        bottom, shade, ch, zscale, alpha_factor);

    // Between half and one and a half times the nominal count: 20 sprites at density 1.0 with a
    // draw of 0.25 give 15. This is an upper bound, as placeSprite may refuse some.
    const int n = int(std::trunc(double(num_sprites) * KSCloudField::getDensity() * (rnd() + 0.5)));
    for (int i = 0; i < n; ++i) {
        KSVec3<float> pos;
        if (i == 0) {
            pos = KSVec3<float>(0.0f, 0.0f, ch / 2.0f);
        } else {
            const float a = rnd() * 2.0f * float(osg::PI);
            const float b = rnd() * float(osg::PI);
            // Centres lie on the surface of an ellipsoid standing on z = 0, with the first sprite
            // filling its middle. For cw 800, ch 400, a = 0 and b a quarter turn, the centre is
            // (400, 0, 200).
            pos = KSVec3<float>(std::cos(a) * cw / 2.0f * std::sin(b), std::sin(a) * cw / 2.0f * std::sin(b),
                                std::cos(b) * ch / 2.0f + ch / 2.0f);
        }
        float w = rnd() * (max_sprite_width - min_sprite_width) + min_sprite_width;
        float h = std::min(rnd() * (max_sprite_height - min_sprite_height) + min_sprite_height, w);
        if (i == 0) {
            w = max_sprite_width;
            h = max_sprite_height;
        }
        // Lifts the sprite so that its lower edge does not fall below z = 0. This must come before
        // the row choice, which reads the final height.
        pos[2] = std::max(pos.z(), h / 2.0f);
        const int column = std::min(int(std::floor(rnd() * float(num_textures_x))), num_textures_x - 1);
        // Drawn even when the height picks the row, so both modes use up the same random numbers.
        const float rowDraw = rnd();
        int row = height_map_texture ? int(std::floor(pos.z() / ch * float(num_textures_y)))
                                     : int(std::floor(rowDraw * float(num_textures_y)));
        // A centre at or above the top would index one row too many: z 400 of 400 with 4 rows
        // gives 4, cut to 3.
        row = std::min(row, num_textures_y - 1);
        // The limit is a squared distance: a minimum sprite height of 150 gives 2250, or about 47
        // m between centres.
        sg->placeSprite(pos, column, row, w, h, 0.1f * min_sprite_height * min_sprite_height);
    }
    sg->rebuildGeometry();

    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->setName("3D cloud");
    geode->addDrawable(sg.get());
    if (effect)
        geode->setEffect(effect.get());
    // Clears bits 2 and 13, so a traversal whose mask holds only those bits passes the cloud by.
    geode->setNodeMask(0xFFFFDFFB);
    return geode;
}
