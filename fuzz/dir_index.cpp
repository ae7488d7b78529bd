// A mirrored folder's own files as a server or an earlier run left them: the input up to a
// line "%%" is the folder's ".dirindex", the rest its ".dirhash". The folder object reads
// both; no entry it keeps may name the folder itself, its parent, the mirror's own files or
// a path below, and the hash cache written back reads in again record for record.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/io/http_repository_private.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/filesystem.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kp = keelson::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find("\n%%\n");
    const KSPath folder = fuzz::scratchFolder() / "mirror";
    keelson::Dir(folder).remove(true);
    if (kp::makeDirectory(folder.utf8Str(), 0700) != 0)
        std::abort();
    fuzz::writeScratchFile("mirror/.dirindex", data, cut == std::string::npos ? size : cut);
    if (cut != std::string::npos)
        fuzz::writeScratchFile("mirror/.dirhash", data + cut + 4, size - cut - 4);

    std::unordered_map<std::string, keelson::HashRecord> written;
    {
        keelson::HTTPRepoPrivate repo(nullptr, folder, nullptr);
        keelson::HTTPDirectory& dir = *repo.rootDirectory;
        for (const keelson::IndexEntry& e : dir.children) {
            const std::string& n = e.name;
            if (n.empty() || n == "." || n == ".." || n == ".dirindex" || n == ".dirhash" ||
                n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
                n.find('\0') != std::string::npos || !e.localPath.isWithin(folder))
                std::abort();
            try {
                if (!dir.entryLocalHash(e).empty())
                    std::abort(); // nothing of it exists
            } catch (const ks_exception&) {
            }
        }
        written = dir.hashCache;
        dir.hashCacheDirty = true;
        if (!dir.writeHashCache())
            std::abort();
    }
    keelson::HTTPRepoPrivate again(nullptr, folder, nullptr);
    const auto& read = again.rootDirectory->hashCache;
    if (read.size() != written.size())
        std::abort();
    for (const auto& [path, r] : written) {
        const auto it = read.find(path);
        if (it == read.end() || it->second.modTime != r.modTime || it->second.size != r.size || it->second.hash != r.hash)
            std::abort();
    }
    return 0;
}
