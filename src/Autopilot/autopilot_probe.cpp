// autopilot-probe: runs one autopilot component on its own on a driven clock, for checking
// a controller's response or a flip-flop's truth table by hand.
//
//   autopilot-probe element FILE [--set PATH=VALUE@T]... [--dt SECONDS] [--steps N]
//                   [--print PATH]... [--log-level LEVEL]
//   autopilot-probe run FILE [the same options]
//
// With `element`, FILE is a property list whose first element is the component
// (<pid-controller>, <filter>, <flipflop>, ...), configured against the global tree. With
// `run`, FILE is a whole autopilot file, run as the autopilot of /sim/systems/autopilot. Each --set writes VALUE (a number,
// true or false, or a text) to PATH before the first step that starts at or after T
// seconds. Every step updates the component by --dt (default 0.01) and prints one CSV row:
// the time at the end of the step and each --print property. The header row names them.
// Errors go to standard error with exit status 1; bad usage gives 2.

#include "src/Autopilot/autopilot.hpp"
#include "src/Autopilot/component.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props_io.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: autopilot-probe element|run FILE [--set PATH=VALUE@T]... [--dt SECONDS]\n"
                         "                       [--steps N] [--print PATH]... [--log-level LEVEL]\n");
    return 2;
}

bool number(const std::string& text, double* out)
{
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

struct Setting
{
    std::string path;
    std::string value;
    double time = 0;
    bool done = false;
};

void apply(const Setting& s)
{
    KSPropertyNode* node = avGetNode(s.path, true);
    double v;
    if (s.value == "true" || s.value == "false")
        node->setBoolValue(s.value == "true");
    else if (number(s.value, &v))
        node->setDoubleValue(v);
    else
        node->setStringValue(s.value);
}

std::string shortest(double v)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

std::string cell(const KSPropertyNode* node)
{
    switch (node->getType()) {
    case KSPropertyNode::BOOL:
        return node->getBoolValue() ? "1" : "0";
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG:
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE:
        return shortest(node->getDoubleValue());
    default:
        return node->getStringValue();
    }
}

/// Reads the file and builds its autopilot, bound and initialised.
KSSharedPtr<KSSubsystem> loadAutopilot(const std::string& file)
{
    KSSharedPtr<KSPropertyNode> document(new KSPropertyNode);
    readProperties(KSPath(file), document.get());
    KSSharedPtr<AVXMLAutopilot::Autopilot> autopilot =
        new AVXMLAutopilot::Autopilot(avGetNode("/sim/systems/autopilot", true), document.get());
    autopilot->setName("probe");
    autopilot->bind();
    autopilot->init();
    return autopilot;
}

/// Reads the file and configures its first element; null after a message.
KSSharedPtr<KSSubsystem> load(const std::string& file)
{
    KSSharedPtr<KSPropertyNode> document(new KSPropertyNode);
    readProperties(KSPath(file), document.get());
    const KSPropertyNode* element = document->getChild(0);
    if (!element) {
        std::fprintf(stderr, "autopilot-probe: %s holds no element\n", file.c_str());
        return nullptr;
    }
    AVXMLAutopilot::FunctorBase<AVXMLAutopilot::Component>* factory =
        AVXMLAutopilot::componentFactory(element->getNameString());
    if (!factory) {
        std::fprintf(stderr, "autopilot-probe: not an autopilot component: %s\n", element->getName());
        return nullptr;
    }
    return factory->create(avGetNode("/", true), element);
}

int drive(bool whole, int argc, char** argv)
{
    if (argc < 1)
        return usage();
    const std::string file = argv[0];
    std::vector<Setting> settings;
    std::vector<std::string> prints;
    double dt = 0.01;
    long steps = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos && arg != "--set") {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return usage();
        }
        double v;
        if (arg == "--set") {
            const size_t assign = value.find('=');
            const size_t at = value.rfind('@');
            Setting s;
            if (assign == std::string::npos || assign == 0)
                return usage();
            s.path = value.substr(0, assign);
            if (at != std::string::npos && at > assign) {
                if (!number(value.substr(at + 1), &s.time))
                    return usage();
                s.value = value.substr(assign + 1, at - assign - 1);
            } else {
                s.value = value.substr(assign + 1);
            }
            settings.push_back(s);
        } else if (arg == "--dt" && number(value, &v) && v > 0) {
            dt = v;
        } else if (arg == "--steps" && number(value, &v) && v >= 0 && v == std::floor(v)) {
            steps = long(v);
        } else if (arg == "--print") {
            prints.push_back(value);
        } else if (arg == "--log-level") {
            try {
                ksLogStream().setLogPriority(logstream::priorityFromString(value));
            } catch (const std::exception&) {
                return usage();
            }
        } else {
            return usage();
        }
    }

    KSSharedPtr<KSSubsystem> component;
    try {
        component = whole ? loadAutopilot(file) : load(file);
    } catch (const ks_throwable& e) {
        std::fprintf(stderr, "autopilot-probe: %s\n", e.getFormattedMessage().c_str());
    } catch (const std::string& e) {
        std::fprintf(stderr, "autopilot-probe: %s\n", e.c_str());
    }
    if (!component)
        return 1;

    std::vector<KSPropertyNode*> printed;
    std::cout << "time";
    for (const std::string& path : prints) {
        printed.push_back(avGetNode(path, true));
        std::cout << ',' << path;
    }
    std::cout << '\n';
    for (long k = 0; k < steps; ++k) {
        const double start = double(k) * dt;
        for (Setting& s : settings)
            if (!s.done && s.time <= start + dt * 1e-9) {
                apply(s);
                s.done = true;
            }
        component->update(dt);
        char time[32];
        std::snprintf(time, sizeof time, "%.9g", double(k + 1) * dt);
        std::cout << time;
        for (const KSPropertyNode* node : printed)
            std::cout << ',' << cell(node);
        std::cout << '\n';
    }
    std::cout.flush();
    if (whole)
        component->unbind();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    AVGlobals globals;
    theGlobalState = &globals;
    int status;
    if (std::strcmp(argv[1], "element") == 0 || std::strcmp(argv[1], "run") == 0)
        status = drive(argv[1][0] == 'r', argc - 2, argv + 2);
    else
        status = usage();
    theGlobalState = nullptr;
    ksShutdownLogging();
    return status;
}
