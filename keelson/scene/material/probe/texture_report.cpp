/*
 * Turns the probe's command line into a printed description of one texture or one material.
 * runTextureOrMaterial reads the arguments, registers the data folder with the resource manager
 * and hands over to probeTexture or probeMaterial, whose return value becomes the exit status.
 * probeTexture wraps its arguments in a small property tree and lets TextureBuilder build from it.
 * probeMaterial constructs a KSMaterial for each matching entry and passes it to describeMaterial,
 * which also serves callers that already hold a material. Results go to out and errors to err.
 */
#include "keelson/scene/material/probe/texture_report.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/pass.hpp"
#include "keelson/scene/material/texture_builder.hpp"

#include <osg/Texture3D>
#include <osg/TextureCubeMap>
#include <osgDB/WriteFile>

#include <cstring>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace keelson::probe {

namespace {

const char* formatName(GLenum format)
{
    // The caller prints the hex value after this name, so a format without a case can still be
    // identified: GL_RGB shows as "GL_RGB=0x1907", another one as "format=" and its number.
    switch (format) {
    case GL_ALPHA: return "GL_ALPHA";
    case GL_LUMINANCE: return "GL_LUMINANCE";
    case GL_LUMINANCE_ALPHA: return "GL_LUMINANCE_ALPHA";
    case GL_RGB: return "GL_RGB";
    case GL_RGBA: return "GL_RGBA";
    case GL_BGR: return "GL_BGR";
    case GL_BGRA: return "GL_BGRA";
    case GL_DEPTH_COMPONENT: return "GL_DEPTH_COMPONENT";
    default: return "format";
    }
}

std::string hex(unsigned value)
{
    std::ostringstream s;
    // setw holds for the next output only and the prefix is already written, so it pads the value:
    // 9729 gives 0x2601 and 10 gives 0x000A. The width is a minimum; a larger value is printed in
    // full.
    s << "0x" << std::hex << std::setw(4) << std::setfill('0') << std::uppercase << value;
    return s.str();
}

/// Level `level` of `image` as an image of its own.
osg::ref_ptr<osg::Image> levelImage(const osg::Image* image, unsigned level)
{
    // Each level halves the sizes, rounding down, but no size falls below 1: a 256 x 4 image is 32
    // x 1 at level 3, where 4 >> 3 alone would give 0.
    const int s = std::max(1, image->s() >> level), t = std::max(1, image->t() >> level);
    const int r = std::max(1, image->r() >> level);
    osg::ref_ptr<osg::Image> out = new osg::Image;
    // The new image has no mipmaps, so its total size is that of this one level and the copy below
    // ends with it. Format, type and packing must be the source's, because the rows are copied as
    // raw bytes, padding included.
    out->allocateImage(s, t, r, image->getPixelFormat(), image->getDataType(), image->getPacking());
    std::memcpy(out->data(), image->getMipmapData(level), out->getTotalSizeInBytes());
    return out;
}

// Prints a summary line and a line for each level; a non-empty dump base also writes each level as
// PNG. A failed write is only reported in the output and does not change the exit status, as
// nothing is returned.
void describeImage(const std::string& label, const osg::Image* image, const std::string& dump, std::ostream& out)
{
    // A texture can exist without an image, for instance a cube map with a face missing.
    if (!image) {
        out << label << ": no image\n";
        return;
    }
    // The count includes the base image, so an image without stored mipmaps has 1 level and only
    // level 0 is listed.
    const unsigned levels = image->getNumMipmapLevels();
    out << label << ": " << image->s() << "x" << image->t() << "x" << image->r() << " "
        << formatName(image->getPixelFormat()) << "=" << hex(image->getPixelFormat()) << " levels " << levels
        << (image->isMipmap() ? " (precomputed)" : " (made by the driver)") << "\n";
    for (unsigned level = 0; level < levels; ++level) {
        osg::ref_ptr<osg::Image> part = levelImage(image, level);
        out << "  level " << level << ": " << part->s() << "x" << part->t() << "x" << part->r() << "\n";
        if (dump.empty())
            continue;
        // A PNG holds a flat picture, so a volume's level is cut into slices, one file each; a
        // flat level passes once with z = 0.
        for (int z = 0; z < part->r(); ++z) {
            osg::ref_ptr<osg::Image> slice = new osg::Image;
            slice->allocateImage(part->s(), part->t(), 1, part->getPixelFormat(), part->getDataType(),
                                 part->getPacking());
            std::memcpy(slice->data(), part->data(0, 0, z), slice->getTotalSizeInBytes());
            std::string name = dump + "_" + label;
            // The depth of this level decides, not that of the whole volume. With the base "out"
            // and a volume 4 deep, level 0 gives out_volume_slice0_0.png to
            // out_volume_slice3_0.png, while level 2, of depth 1, gives out_volume_2.png.
            if (part->r() > 1)
                name += "_slice" + std::to_string(z);
            name += "_" + std::to_string(level) + ".png";
            if (osgDB::writeImageFile(*slice, name))
                out << "  wrote " << name << "\n";
            else
                out << "  could not write " << name << "\n";
        }
    }
}

// Describes the texture unit as property text and has it built from that. Returns 0 once there is
// a texture, 1 when the builder throws or gives none.
int probeTexture(const std::string& image, const std::string& type, const std::string& mipmap,
                 const std::string& dump, std::ostream& out, std::ostream& err)
{
    // A name the data folder does not know but a file of its own: read from its folder.
    std::string name = image;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // The data folder is asked first, so a texture known there wins over a file of the same name
    // in the working directory.
    if (findTextureFile(name).empty() && std::filesystem::is_regular_file(image)) {
        const std::filesystem::path path = std::filesystem::absolute(image);
        // The folder goes to the search list and only the file name into the image element:
        // /tmp/a/wood.png is split into /tmp/a and wood.png.
        options->getDatabasePathList().push_back(path.parent_path().string());
        name = path.filename().string();
    }
    std::string xml = "<PropertyList><texture-unit><type>" + type + "</type><image>" + name + "</image>";
    // One function serves all four channels. With an empty one the element is left out altogether
    // and the builder decides.
    if (!mipmap.empty())
        xml += "<mipmap-control><function-r>" + mipmap + "</function-r><function-g>" + mipmap +
               "</function-g><function-b>" + mipmap + "</function-b><function-a>" + mipmap +
               "</function-a></mipmap-control>";
    xml += "</texture-unit></PropertyList>";
    osg::ref_ptr<Effect> effect = new Effect;
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    readProperties(xml.data(), int(xml.size()), tree.get(), 0, true);
    // Must come before the build, which gets its texture-unit node through getRoot().
    effect->setRoot(tree);
    osg::ref_ptr<Pass> pass = new Pass;
    osg::ref_ptr<osg::Texture> texture;
    try {
        texture = TextureBuilder::buildByType(effect.get(), pass.get(), type, effect->getRoot()->getChild("texture-unit"),
                                              options.get());
    } catch (const ks_exception& e) {
        err << "texture " << image << ": " << e.getMessage() << "\n";
        return 1;
    }
    if (!texture) {
        err << "texture " << image << ": not built (see the log)\n";
        return 1;
    }
    out << "texture " << texture->className() << " type " << type << " min-filter "
        << hex(texture->getFilter(osg::Texture::MIN_FILTER)) << " mag-filter "
        << hex(texture->getFilter(osg::Texture::MAG_FILTER)) << "\n";
    if (auto* cube = dynamic_cast<osg::TextureCubeMap*>(texture.get())) {
        // The order is that of the face numbers of osg::TextureCubeMap, which getImage(i) takes.
        // The names also become part of the dump file names.
        static const char* const faces[6] = {"positive-x", "negative-x", "positive-y",
                                             "negative-y", "positive-z", "negative-z"};
        for (unsigned i = 0; i < 6; ++i)
            describeImage(faces[i], cube->getImage(i), dump, out);
    } else if (auto* volume = dynamic_cast<osg::Texture3D*>(texture.get())) {
        out << "slices " << (volume->getImage() ? volume->getImage()->r() : 0) << "\n";
        describeImage("volume", volume->getImage(), dump, out);
    } else {
        describeImage("image", texture->getImage(0), dump, out);
    }
    return 0;
}

// Describes each entry that carries the name, region by region, so a name defined in several
// regions is printed several times. Positions play no part here.
int probeMaterial(const std::string& file, const std::string& name, const std::string& data, std::ostream& out,
                  std::ostream& err)
{
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    try {
        readProperties(KSPath(file), tree.get());
    } catch (const ks_exception& e) {
        err << file << ": " << e.getFormattedMessage() << "\n";
        return 1;
    }
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // runTextureOrMaterial has already given this folder to the resource manager; here it also
    // joins the search list of the options the materials are built with.
    if (!data.empty())
        options->getDatabasePathList().push_back(data);
    int found = 0;
    for (const auto& region : tree->getChildren("region")) {
        // One list for each region, shared by the materials built from that region.
        KSSharedPtr<KSMaterialAreaList> areas = new KSMaterialAreaList;
        for (const auto& material : region->getChildren("material")) {
            // An entry may carry several names; one exact match is enough.
            bool named = false;
            for (const auto& n : material->getChildren("name"))
                named = named || name == n->getStringValue();
            if (!named)
                continue;
            out << "material " << name << " in region " << region->getStringValue("name", "(unnamed)") << " ("
                << material->getPath() << ")\n";
            KSSharedPtr<KSMaterial> m = new KSMaterial(options.get(), material.get(), root.get(), areas, {});
            describeMaterial(*m, out);
            ++found;
        }
    }
    // A file that reads well but has no such entry also ends with status 1.
    if (!found) {
        err << file << ": no material named " << name << "\n";
        return 1;
    }
    return 0;
}

} // namespace

static void printVec(std::ostream& out, const osg::Vec4f& v)
{
    out << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
}

void describeMaterial(KSMaterial& m, std::ostream& out)
{
    out << "effect " << m.get_effect_name() << "\n";
    for (size_t i = 0; i < m.get_num_texture_sets(); ++i) {
        const KSMaterial::TextureSetState& set = m.get_texture_set(i);
        out << "texture-set " << i << (set.effect ? "" : " (no effect)") << "\n";
        // The map goes from the texture's path to its index in the set.
        for (const auto& [path, index] : set.textures)
            out << "  texture[" << index << "] " << (path.empty() ? "(not found)" : path) << "\n";
    }
    out << "object-masks " << m.get_num_object_masks() << "\n";
    // A material may have no effect and an effect no parameters; the heading is then left out as
    // well.
    if (Effect* effect = m.getEffect(); effect && effect->getParameters()) {
        out << "parameters\n";
        std::ostringstream tree;
        writeProperties(tree, effect->getParameters().get(), true);
        out << tree.str();
    }
    out << "physics solid " << (m.get_solid() ? "true" : "false") << " friction-factor " << m.get_friction_factor()
        << " rolling-friction " << m.get_rolling_friction() << " bumpiness " << m.get_bumpiness()
        << " load-resistance " << m.get_load_resistance() << "\n";
    out << "ambient ";
    printVec(out, m.get_ambient());
    out << "\ndiffuse ";
    printVec(out, m.get_diffuse());
    out << "\nsize " << m.get_xsize() << " x " << m.get_ysize() << " light-coverage " << m.get_light_coverage()
        << " wood-coverage " << m.get_wood_coverage() << " building-coverage " << m.get_building_coverage() << "\n";
    for (size_t g = 0; g < m.get_object_group_count(); ++g) {
        const KSMatModelGroup* group = m.get_object_group(g);
        out << "object-group " << g << " range-m " << group->get_range_m() << "\n";
        for (int o = 0; o < group->get_object_count(); ++o) {
            const KSMatModel* model = group->get_object(o);
            out << "  object " << o << " coverage-m2 " << model->get_coverage_m2() << " spacing-m "
                << model->get_spacing_m() << " heading " << int(model->get_heading_type()) << "\n";
            for (const std::string& path : model->get_paths())
                out << "    path " << path << "\n";
        }
    }
}

// Looks for the two switches only and checks no values: a lone --texture at the end gives true
// here and then gets the usage text from runTextureOrMaterial.
bool wantsTextureOrMaterial(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--texture") == 0 || std::strcmp(argv[i], "--material") == 0)
            return true;
    return false;
}

int runTextureOrMaterial(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    std::string data, type = "2d", mipmap, dump, image, file, name;
    bool material = false;
    // Options may come in any order, and a repeated one replaces the earlier value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--data=", 0) == 0)
            data = arg.substr(7);
        else if (arg.rfind("--type=", 0) == 0)
            type = arg.substr(7);
        else if (arg.rfind("--mipmap=", 0) == 0)
            mipmap = arg.substr(9);
        else if (arg.rfind("--dump=", 0) == 0)
            dump = arg.substr(7);
        else if (arg == "--texture" && i + 1 < argc)
            image = argv[++i];
        else if (arg == "--material" && i + 2 < argc) {
            // Two more arguments are known to follow: with argc 4 and i = 1, 1 + 2 < 4 holds, and
            // argv[2] and argv[3] are taken. A switch that lacks its values falls to the usage
            // branch.
            material = true;
            file = argv[++i];
            name = argv[++i];
        } else {
            err << "usage: effect-probe --data=DIR --texture IMAGE [--type=2d|3d|cubemap] [--mipmap=F] [--dump=BASE]\n"
                   "       effect-probe --data=DIR --material FILE NAME\n";
            return 2;
        }
    }
    if (!data.empty())
        ResourceManager::instance()->addBasePath(KSPath(data));
    // A material request wins when both switches are given; the type, mipmap and dump options then
    // have no effect.
    if (material)
        return probeMaterial(file, name, data, out, err);
    // Reached when neither switch was given or the image name is empty.
    if (image.empty()) {
        err << "usage: effect-probe --data=DIR --texture IMAGE [--type=2d|3d|cubemap]\n";
        return 2;
    }
    return probeTexture(image, type, mipmap, dump, out, err);
}

} // namespace keelson::probe
