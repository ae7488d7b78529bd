#pragma once
// What the archive benchmarks share: a tree of text-like files to pack, a fresh output
// folder per run, and the reference extraction: libarchive writing to disk with its checks
// against ".." and links on and absolute entry names refused, as ours are.

#include "keelson/misc/dir.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace keelson::bench {

/// `folders` folders of `filesPerFolder` files of `fileSize` bytes each, compressing about
/// as aircraft and scenery files do.
inline void makeTextTree(const std::string& tree, int folders, int filesPerFolder, size_t fileSize)
{
    uint32_t x = 2463534242u;
    std::string data(fileSize, ' ');
    for (int d = 0; d < folders; ++d) {
        const std::string folder = tree + "/d" + std::to_string(d);
        keelson::Dir(KSPath(folder)).create();
        for (int f = 0; f < filesPerFolder; ++f) {
            for (char& c : data) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>("etaoinshrdlu 0123456789\n"[x % 24]);
            }
            std::ofstream(folder + "/f" + std::to_string(f) + ".dat", std::ios::binary) << data;
        }
    }
}

/// An empty folder at `path`, whatever was there.
inline void freshFolder(const std::string& path)
{
    keelson::Dir old{KSPath(path)};
    if (old.exists())
        old.remove(true);
    keelson::Dir(KSPath(path)).create();
}

/// Extracts every entry of an opened archive below `out`; the number of entries written.
inline int libarchiveExtract(archive* in, const std::string& out)
{
    int written = 0;
    archive* disk = archive_write_disk_new();
    // The target names are made absolute below `out`, so libarchive's own absolute-path check
    // would refuse every entry: the archive's names are checked here instead.
    archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_entry* entry;
    while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (!name || name[0] == '/')
            continue;
        const std::string target = out + "/" + name;
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(disk, entry) != ARCHIVE_OK)
            continue;
        const void* block;
        size_t size;
        la_int64_t offset;
        while (archive_read_data_block(in, &block, &size, &offset) == ARCHIVE_OK)
            archive_write_data_block(disk, block, size, offset);
        archive_write_finish_entry(disk);
        ++written;
    }
    archive_write_free(disk);
    return written;
}

} // namespace keelson::bench
