#pragma once
// One cloud type, read from a cloud definition node ("min-cloud-width-m", "num-sprites",
// "texture" ...): generate() makes the geode of one random cloud of that type, a
// CloudShaderGeometry of camera-facing sprites with the type's shared effect. The random
// numbers come from a state the caller owns, so a layer built from one seed is the same
// every time.
//
// Threads: main thread (the effect cache is not locked).

#include "keelson/math/random.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/material/effect.hpp"

#include <osg/Geode>
#include <osg/Object>
#include <osg/ref_ptr>

#include <string>

class KSCloudTemplate
{
public:
    KSCloudTemplate(const KSPath& texturePath, const KSPropertyNode* definition, KSMTState* random);

    osg::ref_ptr<osg::Geode> generate();

    float minWidth() const { return min_width; }
    float maxWidth() const { return max_width; }
    float minSpriteHeight() const { return min_sprite_height; }
    const std::string& texture() const { return texture_name; }

private:
    float rnd();

    float min_width, max_width, min_height, max_height;
    float min_sprite_width, max_sprite_width, min_sprite_height, max_sprite_height;
    float min_bottom_lighting_factor, max_bottom_lighting_factor;
    float min_middle_lighting_factor, max_middle_lighting_factor;
    float min_top_lighting_factor, max_top_lighting_factor;
    float min_shade_lighting_factor, max_shade_lighting_factor;
    float zscale, alpha_factor;
    bool height_map_texture;
    int num_sprites, num_textures_x, num_textures_y;
    std::string texture_name;
    osg::ref_ptr<keelson::Effect> effect;
    KSMTState* random;
};
