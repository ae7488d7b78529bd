// rvx-dump FILE [--elements=N] [--rewrite=OUT]: prints an RVX file as the reader sees it:
// the version, the bounding sphere, the list sizes, every group's kind, material and index
// counts and the first N entries of each list and group (8 by default). --rewrite writes
// the object read to OUT with the writer. A file that cannot be read (or written) prints
// its error and exits with status 1.

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/misc/path.hpp"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>

namespace {

// Prints one line per non-empty list and nothing at all for an empty one, so a group shows only
// the lists it carries. The number in brackets is the full size even when entries are cut: ten
// indices with first = 8 give "(10):", eight values and " ...". With first = 0 only the size and
// the dots remain.
void printIndices(const char* what, const int_list& list, size_t first)
{
    if (list.empty())
        return;
    std::cout << "    " << what << " (" << list.size() << "):";
    for (size_t k = 0; k < std::min(first, list.size()); ++k)
        std::cout << ' ' << list[k];
    std::cout << (list.size() > first ? " ...\n" : "\n");
}

// The vertex list sets the number of groups, and the other lists are indexed with the same g
// without a check. They must therefore be parallel to it: one entry per group, an empty one where
// the group has no such indices.
void printGroups(const char* kind, const group_list& vertices, const group_list& normals, const group_list& colors,
                 const group_tci_list& texcoords, const string_list& materials, size_t first)
{
    for (size_t g = 0; g < vertices.size(); ++g) {
        std::cout << kind << " group " << g << " material \"" << materials[g] << "\"\n";
        printIndices("vertices", vertices[g], first);
        printIndices("normals", normals[g], first);
        printIndices("colors", colors[g], first);
        // Each group has four texture coordinate sets here; unused ones are empty and printIndices
        // skips them.
        for (size_t s = 0; s < 4; ++s) {
            const std::string name = "texcoords " + std::to_string(s);
            printIndices(name.c_str(), texcoords[g][s], first);
        }
    }
}

} // namespace

// Exit status 2 stands for a bad command line, 1 for a failed read or write and 0 for success, so
// a script can tell them apart.
int main(int argc, char** argv)
{
    std::string file, rewrite;
    size_t first = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // offsets 11 and 10 below are the lengths of the two prefixes and must change with them.
        // Text that is not a number makes strtoul return 0, which leaves only sizes and headings.
        if (arg.rfind("--elements=", 0) == 0)
            first = size_t(std::strtoul(arg.c_str() + 11, nullptr, 10));
        else if (arg.rfind("--rewrite=", 0) == 0)
            rewrite = arg.substr(10);
        else if (file.empty() && arg.rfind("--", 0) != 0)
            file = arg;
        else {
            std::cerr << "rvx-dump: unknown argument " << arg << "\n";
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << "usage: rvx-dump FILE [--elements=N] [--rewrite=OUT]\n";
        return 2;
    }
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    KSBinObject obj;
    // A failed read arrives as an exception. It is caught before main has printed anything to
    // standard output, so the error never follows half a dump.
    try {
        obj.read_bin(KSPath(file));
    } catch (const ks_exception& e) {
        std::cerr << "rvx-dump: " << file << ": " << e.getFormattedMessage() << "\n";
        return 1;
    }
    // The default of six significant digits would show 6378137.25 as 6.37814e+06. The setting
    // stays in force for all numbers printed below.
    std::cout << std::setprecision(10);
    std::cout << "version " << obj.version << "\n";
    std::cout << "bounding sphere centre " << obj.gbs_center << " radius " << obj.gbs_radius << "\n";
    std::cout << "vertices " << obj.nodes.size() << "\nnormals " << obj.normals.size() << "\ntexcoords "
              << obj.texcoords.size() << "\ncolors " << obj.colors.size() << "\nfloat attributes "
              << obj.va_floats.size() << "\ninteger attributes " << obj.va_ints.size() << "\n";
    // These four numbers count groups, not indices or single triangles.
    std::cout << "points " << obj.pt_vertices.size() << "\ntriangles " << obj.tri_vertices.size() << "\nstrips "
              << obj.strip_vertices.size() << "\nfans " << obj.fan_vertices.size() << "\n";
    for (size_t k = 0; k < std::min(first, obj.nodes.size()); ++k)
        std::cout << "vertex " << k << ' ' << obj.nodes[k] << "\n";
    for (size_t k = 0; k < std::min(first, obj.normals.size()); ++k)
        std::cout << "normal " << k << ' ' << obj.normals[k] << "\n";
    for (size_t k = 0; k < std::min(first, obj.texcoords.size()); ++k)
        std::cout << "texcoord " << k << ' ' << obj.texcoords[k] << "\n";
    // All six lists of a call must belong to the same kind, since printGroups walks them with one
    // group number.
    printGroups("points", obj.pt_vertices, obj.pt_normals, obj.pt_colors, obj.pt_texcoords, obj.pt_materials, first);
    printGroups("triangles", obj.tri_vertices, obj.tri_normals, obj.tri_colors, obj.tri_texcoords, obj.tri_materials,
                first);
    printGroups("strips", obj.strip_vertices, obj.strip_normals, obj.strip_colors, obj.strip_texcoords,
                obj.strip_materials, first);
    printGroups("fans", obj.fan_vertices, obj.fan_normals, obj.fan_colors, obj.fan_texcoords, obj.fan_materials,
                first);
    // The writer reports failure by returning false, unlike the reader. It runs after the dump, so
    // the listing is complete even when OUT cannot be written.
    if (!rewrite.empty() && !obj.write_file(KSPath(rewrite))) {
        std::cerr << "rvx-dump: cannot write " << rewrite << "\n";
        ksShutdownLogging();
        return 1;
    }
    return 0;
}
