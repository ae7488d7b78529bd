// addon-check FOLDER...                 the metadata record of each add-on folder
// addon-check --language=fr-FR FOLDER... the same, translated for that language
// addon-check --sort-versions FILE       the add-on versions of FILE (one a line), in order
//
// Exit status: 0 when everything was read, 1 when a folder or a version was refused,
// 2 for a wrong command line. Refusals are written to the standard error.

#include "src/Addons/metadata_parser.hpp"

#include "keelson/debug/exception.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace aerovane::addons;

namespace {

void printContact(const char* kind, const Contact& c)
{
    std::cout << kind << ": " << c.getName();
    if (!c.getEmail().empty())
        std::cout << " <" << c.getEmail() << ">";
    if (!c.getUrl().empty())
        std::cout << " " << c.getUrl();
    std::cout << "\n";
}

void printRecord(const AddonMetadata& m)
{
    std::cout << "id: " << m.id << "\n"
              << "name: " << m.name << "\n"
              << "version: " << m.version << "\n";
    for (const auto& a : m.authors)
        printContact("author", *a);
    for (const auto& a : m.maintainers)
        printContact("maintainer", *a);
    std::cout << "short-description: " << m.shortDescription << "\n"
              << "long-description: " << m.longDescription << "\n"
              << "license-designation: " << m.licenseDesignation << "\n"
              << "license-file: " << m.licenseFile.utf8Str() << "\n"
              << "license-url: " << m.licenseUrl << "\n";
    for (const auto& t : m.tags)
        std::cout << "tag: " << t << "\n";
    std::cout << "min-AV-version: " << m.minAVVersionRequired << "\n"
              << "max-AV-version: " << m.maxAVVersionRequired << "\n"
              << "home-page: " << m.homePage << "\n"
              << "download: " << m.downloadUrl << "\n"
              << "support: " << m.supportUrl << "\n"
              << "code-repository: " << m.codeRepositoryUrl << "\n";
}

int sortVersions(const std::string& file)
{
    std::ifstream in(file);
    if (!in) {
        std::cerr << "addon-check: cannot read '" << file << "'\n";
        return 1;
    }
    std::vector<AddonVersion> versions;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        try {
            versions.emplace_back(line);
        } catch (const ks_exception& e) {
            std::cerr << "addon-check: " << file << ":" << number << ": " << e.getFormattedMessage() << "\n";
            return 1;
        }
    }
    std::stable_sort(versions.begin(), versions.end());
    for (const auto& v : versions)
        std::cout << v << "\n";
    return 0;
}

int usage()
{
    std::cerr << "usage: addon-check [--language=LANG] FOLDER...\n"
                 "       addon-check --sort-versions FILE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--sort-versions")
        return sortVersions(args[1]);

    std::vector<std::string> languages;
    bool languageGiven = false;
    std::vector<std::string> folders;
    for (const std::string& a : args) {
        if (a.rfind("--language=", 0) == 0) {
            languages.push_back(a.substr(11));
            languageGiven = true;
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            folders.push_back(a);
        }
    }
    if (folders.empty())
        return usage();

    int status = 0;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0)
            std::cout << "\n";
        try {
            const KSPath folder = KSPath::fromUtf8(folders[i]);
            printRecord(languageGiven ? AddonMetadataParser::parseMetadataFile(folder, languages)
                                      : AddonMetadataParser::parseMetadataFile(folder));
        } catch (const ks_exception& e) {
            std::cerr << "addon-check: " << e.getFormattedMessage() << "\n";
            status = 1;
        }
    }
    std::cout.flush();
    return status;
}
