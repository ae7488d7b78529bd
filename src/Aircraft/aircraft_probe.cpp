// aircraft-probe: runs the control inputs or the performance model on their own, for checking
// a clamp or a figure by hand.
//
//   aircraft-probe controls [--set <path>=<value>]... [--dump]
//       binds the controls to a fresh tree, writes each value through the tree and prints
//       what each path reads back; --dump lists /controls with type, value and attributes.
//   aircraft-probe perf [--category <letter> | --tags <tag,tag>] <query> <numbers>
//       queries: mach <kias> <ft>, gs <ft>, radius <ft>, distance <from-ft> <to-ft>,
//       time <from-ft> <to-ft>, climb <metres> <from-ft>, descent <metres> <to-ft>,
//       bracket <ft>, brackets.

#include "src/Aircraft/aircraft_performance.hpp"
#include "src/Aircraft/controls.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns the exit status for a bad command line, so callers can end with "return usage()". A
// refused --set gives 1 instead.
int usage()
{
    std::fprintf(stderr,
                 "usage: aircraft-probe controls [--set <path>=<value>]... [--dump]\n"
                 "       aircraft-probe perf [--category <letter> | --tags <tag,tag>] <query> <numbers>\n"
                 "       queries: mach <kias> <ft> | gs <ft> | radius <ft> | distance <from> <to> |\n"
                 "                time <from> <to> | climb <m> <from> | descent <m> <to> | bracket <ft> | brackets\n");
    return 2;
}

bool number(const char* text, double* out)
{
    char* end = nullptr;
    *out = std::strtod(text, &end);
    // The whole text must be a number: "12ft" fails on the leftover letters and an empty text
    // because nothing was read.
    return end != text && *end == '\0';
}

void dump(const KSPropertyNode* node)
{
    for (const KSPropertyNode_ptr& child : node->getChildrenList()) {
        // A node without a value prints no line, but its children are still visited below.
        if (child->getType() != KSPropertyNode::NONE) {
            std::printf("%s %s %s%s%s%s\n", child->getPath(true).c_str(), getTypeName(child->getType()),
                        child->getStringValue(), child->isTied() ? " tied" : "",
                        child->getAttribute(KSPropertyNode::ARCHIVE) ? " archive" : "",
                        child->getAttribute(KSPropertyNode::WRITE) ? "" : " read-only");
        }
        dump(child.get());
    }
}

int controls(int argc, char** argv)
{
    AVGlobals globals;
    // Set before the controls are made, since both their constructor and bind find the tree
    // through this pointer. It points at a local object, so each way out of this function clears
    // it.
    theGlobalState = &globals;
    KSSharedPtr<AVControls> c(new AVControls);
    c->bind();
    bool wantDump = false;
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dump") {
            wantDump = true;
        } else if (arg == "--set" && i + 1 < argc) {
            const std::string set = argv[++i];
            // Splits at the first '=', so the value may itself contain one. Without an '=' there
            // is no node, and the argument is reported as an error.
            const size_t eq = set.find('=');
            KSPropertyNode* node = eq == std::string::npos ? nullptr : avGetNode(set.substr(0, eq));
            if (!node) {
                std::fprintf(stderr, "aircraft-probe: not a control: %s\n", set.c_str());
                status = 1;
                // A refused argument sets the exit status but does not stop the ones after it.
                continue;
            }
            node->setStringValue(set.substr(eq + 1));
            // Reads the node again rather than echoing the argument, which shows the value after
            // the control has taken it.
            std::printf("%s\n", node->getStringValue());
        } else {
            // Reached by an unknown argument and by a --set with nothing after it; it needs the
            // same clean-up as the normal end.
            c->unbind();
            theGlobalState = nullptr;
            return usage();
        }
    }
    // Runs after the loop, so --dump shows the final values wherever it stands on the command
    // line, and before unbind, while the nodes are still tied.
    if (wantDump)
        dump(avGetNode("/controls"));
    c->unbind();
    theGlobalState = nullptr;
    return status;
}

int perf(int argc, char** argv)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    int i = 0;
    // Options are taken in pairs until the first word that is not one. A lone --category has no
    // value, so it is taken as the query and ends in the usage text.
    for (; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--category") {
            root->setStringValue("aircraft/performance/icao-category", argv[i + 1]);
        } else if (option == "--tags") {
            // "jet,ga" becomes tag[0] and tag[1], which selects category A. When --category is
            // given too, its letter wins, because the model reads the tags just when no letter is
            // found.
            std::stringstream tags(argv[i + 1]);
            std::string tag;
            for (int n = 0; std::getline(tags, tag, ','); ++n)
                root->getNode("sim/tags/tag", n, true)->setStringValue(tag);
        } else {
            break;
        }
    }
    if (i >= argc)
        return usage();
    const std::string query = argv[i++];
    std::vector<double> v;
    for (; i < argc; ++i) {
        double x = 0;
        if (!number(argv[i], &x)) {
            std::fprintf(stderr, "aircraft-probe: not a number: %s\n", argv[i]);
            return 2;
        }
        v.push_back(x);
    }
    // Built after the options are stored, since the constructor reads the tree once. Passing the
    // root avoids the global state, which this command does not set up. The tree has no bracket
    // nodes, so a built-in table is used.
    const AircraftPerformance model(root.get());
    // The count must match exactly; otherwise the chain falls through to the usage text.
    auto need = [&](size_t n) { return v.size() == n; };
    if (query == "mach" && need(2))
        std::printf("%.3f\n", computeMachFromIAS(int(v[0]), int(v[1])));
    else if (query == "gs" && need(1))
        std::printf("%.0f\n", model.groundSpeedKnotsAt(int(v[0])));
    else if (query == "radius" && need(1))
        std::printf("%.1f\n", model.turnRadiusMetresAt(int(v[0])));
    else if (query == "distance" && need(2))
        std::printf("%.3f\n", model.distanceNmForAltitudeChange(int(v[0]), int(v[1])));
    else if (query == "time" && need(2))
        std::printf("%.1f\n", model.timeSecondsForAltitudeChange(int(v[0]), int(v[1])));
    else if (query == "climb" && need(2))
        std::printf("%d\n", model.altitudeAfterClimb(v[0], int(v[1])));
    else if (query == "descent" && need(2))
        std::printf("%d\n", model.altitudeBeforeDescent(v[0], int(v[1])));
    else if (query == "bracket" && need(1)) {
        const PerformanceBracket& b = model.bracketAt(int(v[0]));
        std::printf("%d %d %d %g%s\n", b.atOrBelowAltitudeFt, b.climbRateFPM, b.descentRateFPM, b.speedIASOrMach,
                    b.speedIsMach ? " mach" : " kias");
    } else if (query == "brackets" && need(0)) {
        for (const PerformanceBracket& b : model.brackets())
            std::printf("%d %d %d %g%s\n", b.atOrBelowAltitudeFt, b.climbRateFPM, b.descentRateFPM, b.speedIASOrMach,
                        b.speedIsMach ? " mach" : " kias");
    } else
        return usage();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // Skips the program name and the command, so index 0 in the handlers is the first argument of
    // their own.
    if (command == "controls")
        return controls(argc - 2, argv + 2);
    if (command == "perf")
        return perf(argc - 2, argv + 2);
    return usage();
}
