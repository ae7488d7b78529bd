// Reading a model XML file through the model reader, against the floor of parsing the same
// file with expat alone and against the property-list reader, which the model reader runs
// first: a model of about 2000 elements with 200 rotate animations over 20 objects of one
// AC geometry and 10 submodels. The geometry comes from the object cache and the submodels
// from the properties kept from their first read, as when a simulator loads a model again;
// the model's own file is parsed in every round, as the property-list reader's is.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/model_xml.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <expat.h>

#include <osgDB/Registry>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kObjects = 20;
constexpr int kAnimations = 200;
constexpr int kSubmodels = 10;

// The model folder: geometry.ac with 20 triangles named obj0..obj19, part.ac, the
// submodels sub0..sub9.xml (each part.ac) and model.xml.
struct ModelFiles {
    ModelFiles() : dir(fs::temp_directory_path() / ("model-xml-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(dir);
        std::ofstream ac(dir / "geometry.ac");
        ac << "AC3Db\nMATERIAL \"grey\" rgb 0.5 0.5 0.5  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  shi 0  trans 0\n"
           << "OBJECT world\nkids " << kObjects << "\n";
        for (int i = 0; i < kObjects; ++i)
            ac << "OBJECT poly\nname \"obj" << i << "\"\nnumvert 3\n" << i << " 0 0\n" << i << " 1 0\n" << i
               << " 0 1\nnumsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 1 0\n2 0 1\nkids 0\n";
        // Submodels are parts of their own (instruments, say), with names the animations of
        // the main model do not match.
        std::ofstream(dir / "part.ac") << "AC3Db\nMATERIAL \"grey\" rgb 0.5 0.5 0.5  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  shi 0  trans 0\n"
                                       << "OBJECT world\nkids 1\nOBJECT poly\nname \"part\"\nnumvert 3\n0 0 0\n1 0 0\n0 1 0\n"
                                       << "numsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 1 0\n2 0 1\nkids 0\n";
        for (int i = 0; i < kSubmodels; ++i)
            std::ofstream(dir / ("sub" + std::to_string(i) + ".xml"))
                << "<PropertyList><path>part.ac</path></PropertyList>\n";

        std::ofstream xml(dir / "model.xml");
        xml << "<PropertyList>\n<path>geometry.ac</path>\n"
            << "<offsets><x-m>0.5</x-m><y-m>0</y-m><z-m>0.1</z-m><heading-deg>0</heading-deg></offsets>\n";
        for (int i = 0; i < kSubmodels; ++i)
            xml << "<model><name>sub" << i << "</name><path>sub" << i << ".xml</path>"
                << "<offsets><x-m>" << i << "</x-m><y-m>1</y-m><z-m>0</z-m><pitch-deg>2</pitch-deg></offsets></model>\n";
        for (int i = 0; i < kAnimations; ++i)
            xml << "<animation><type>rotate</type><object-name>obj" << i % kObjects << "</object-name>"
                << "<property>/controls/c" << i << "</property><factor>" << 1 + i % 7 << "</factor>"
                << "<offset-deg>0</offset-deg>"
                << "<axis><x>0</x><y>1</y><z>0</z></axis></animation>\n";
        xml << "</PropertyList>\n";
        xml.close();
        // Dated an hour back, as installed model files are: the reader reads a file changed
        // in the last seconds every time.
        const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& entry : fs::directory_iterator(dir))
            fs::last_write_time(entry.path(), hourAgo);

        std::ifstream in(dir / "model.xml");
        std::stringstream text;
        text << in.rdbuf();
        modelText = text.str();
    }
    ~ModelFiles() { fs::remove_all(dir); }

    fs::path dir;
    std::string modelText;
};

const ModelFiles& files()
{
    static const ModelFiles made;
    return made;
}

// The model reader and the property-list reader are read from one loop (PairedRuns): each
// iteration runs one load of each, one right after the other, which of them first taking
// turns from one iteration to the next, each in the processor time of the thread, and the row
// is the median of the repetitions' own ratios. Run apart, each side's repetitions met a
// stretch of the machine of their own (the reader's side alone read 0.313-0.324 ms a
// repetition in one quiet run of the program), and the row, on its goal, flipped with them.
keelson::bench::PairedRuns& modelRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

double modelReaderSeconds(std::string& error)
{
    static const KSPath path((files().dir / "model.xml").string());
    static const osg::ref_ptr<keelson::KSReaderWriterOptions> options = [] {
        osg::ref_ptr<keelson::KSReaderWriterOptions> o = new keelson::KSReaderWriterOptions;
        o->setPropertyRoot(new KSPropertyNode);
        // The geometry is read once and then taken from the object cache, as a simulator does
        // when the same model loads again; what is measured is the XML, its submodels and the
        // animations.
        o->setObjectCacheHint(osgDB::Options::CACHE_ALL);
        return o;
    }();
    return keelson::bench::threadSeconds([&] {
        auto [count, node] = ksLoad3DModel(path, options.get());
        benchmark::DoNotOptimize(node.get());
        if (count != kAnimations)
            error = "the model did not load its animations";
    });
}

double propertyListReaderSeconds(std::string&)
{
    static const KSPath path((files().dir / "model.xml").string());
    return keelson::bench::threadSeconds([&] {
        KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
        readProperties(path, props.get());
        benchmark::DoNotOptimize(props.get());
    });
}

void BM_ModelReaderLoadsTheModel(benchmark::State& state)
{
    modelRuns().run(state, true, modelReaderSeconds, propertyListReaderSeconds);
}

void BM_PropertyListReaderReadsTheSameFile(benchmark::State& state)
{
    modelRuns().run(state, false, modelReaderSeconds, propertyListReaderSeconds);
}

// The floor, in the processor time of the thread as the two above.
void BM_ExpatParsesTheSameFile(benchmark::State& state)
{
    const std::string& text = files().modelText;
    for (auto _ : state) {
        state.SetIterationTime(keelson::bench::threadSeconds([&] {
            XML_Parser parser = XML_ParserCreate(nullptr);
            benchmark::DoNotOptimize(XML_Parse(parser, text.data(), int(text.size()), 1));
            XML_ParserFree(parser);
        }));
    }
}

} // namespace

// Five repetitions of 150 pairs: about as many runs of each side as the library chose for a
// tenth of a second a repetition under make bench (200 of the model, 430 of the reader).
BENCHMARK(BM_ModelReaderLoadsTheModel)->Unit(benchmark::kMillisecond)->Iterations(150)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_ExpatParsesTheSameFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_PropertyListReaderReadsTheSameFile)->Unit(benchmark::kMillisecond)->Iterations(150)->Repetitions(5)->UseManualTime();

int main(int argc, char** argv)
{
    // One untimed load of each first: the geometry goes into the object cache and the
    // submodels' properties are kept, so that no repetition pays for a first read.
    std::string error;
    modelReaderSeconds(error);
    propertyListReaderSeconds(error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_ModelReaderLoadsTheModel", "BM_PropertyListReaderReadsTheSameFile",
          "model XML read, 2000 elements, 200 animations, 10 submodels", "the property-list reader on the file", 2.0, {}, true},
         {"BM_ModelReaderLoadsTheModel", "BM_ExpatParsesTheSameFile",
          "model XML read, 2000 elements, 200 animations, 10 submodels", "expat alone on the file"}});
}
