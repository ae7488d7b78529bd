/*
 * Turns text arriving on sockets into property writes and run control. AVInput::Load creates an
 * input and stores its settings, ResetToStart opens its socket, and from then on AVInput::Run
 * calls each input's Run every frame, which puts Read between the pre and post functions. The TCP
 * Read collects text in receivedText and hands complete lines to HandleLine, which answers through
 * the socket; the UDP Read parses one datagram of numbers and writes them to the properties found
 * at load. Until the first reset there is no socket, and Read returns at once. Run returns true
 * when a frame was skipped and false when the inputs were run.
 */
#include "src/FDM/Tessim/io/input.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/strutils.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Tessim {

namespace {

// The longest command line kept while its end has not arrived.
constexpr size_t kMaxLine = 4096;

// Every property path below `node` (relative to the root) that contains `text`.
void catalog(const KSPropertyNode* node, const std::string& prefix, const std::string& text, std::string& out)
{
    // Goes depth first and tests leaves only, each against its whole path, so a text that names a
    // branch lists all the leaves below it.
    for (int i = 0; i < node->nChildren(); ++i) {
        const KSPropertyNode* child = node->getChild(i);
        std::string path = prefix.empty() ? child->getNameString() : prefix + "/" + child->getNameString();
        // The index is written only where the name alone is ambiguous: a sibling pair becomes
        // unit[0] and unit[1], while a single unit stays plain.
        if (child->getIndex() > 0 || (node->getChild(child->getNameString(), 1) != nullptr))
            path += "[" + std::to_string(child->getIndex()) + "]";
        if (child->nChildren() == 0) {
            if (path.find(text) != std::string::npos)
                out += path + "\n";
        } else {
            catalog(child, path, text, out);
        }
    }
}

} // namespace

// ---- AVInputType ------------------------------------------------------------------------

AVInputType::AVInputType(AVFDMExec* exec) : AVModel(exec)
{
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVInputType" << std::endl;
}

AVInputType::~AVInputType()
{
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVInputType" << std::endl;
}

bool AVInputType::Load(Element* el)
{
    if (!MergeModelElement(el, true))
        return false;
    LoadPostFunctions(el, FDMExec, "");
    return true;
}

bool AVInputType::ResetToStart()
{
    const bool ok = AVModel::ResetToStart();
    PrintDebug(2);
    return ok;
}

bool AVInputType::Run(bool holding)
{
    // A true result from the base class, like a disabled input, ends the call before anything is
    // read; false is returned only after Read has run.
    if (AVModel::Run(holding))
        return true;
    if (!enabled)
        return true;
    EvaluatePreFunctions();
    // Both Read overrides ignore the holding flag, so commands and datagrams are also taken during
    // a hold.
    Read(holding);
    EvaluatePostFunctions();
    PrintDebug(4);
    return false;
}

void AVInputType::PrintDebug(int code)
{
    // Only codes 0 and 1 have a text; the codes 2 and 4 passed by ResetToStart and Run print
    // nothing.
    if (DebugLevel > 0 && (DebugLevel & 2)) {
        if (code == 0)
            std::cout << "Instantiated: AVInputType" << std::endl;
        if (code == 1)
            std::cout << "Destroyed:    AVInputType" << std::endl;
    }
}

// ---- AVInputSocket: the command server --------------------------------------------------

AVInputSocket::~AVInputSocket() = default;

bool AVInputSocket::Load(Element* el)
{
    if (!AVInputType::Load(el))
        return false;
    // Text without a leading number converts to 0, which the range check then refuses together
    // with negative and too large ports.
    socketPort = std::atoi(el->GetAttribute("port").c_str());
    if (socketPort <= 0 || socketPort > 65535) {
        std::cerr << "\nNo port assigned in input element" << std::endl;
        return false;
    }
    if (keelson::strutils::uppercase(el->GetAttribute("action")) == "BLOCKING_INPUT")
        blockingInput = true;
    return true;
}

bool AVInputSocket::ResetToStart()
{
    if (!AVInputType::ResetToStart())
        return false;
    // The old socket must be gone before the new one is made, since both use the same port and the
    // new bind could fail while the old one holds it.
    socket.reset();
    // The old client went with its socket, so its half-received line must not be joined to the
    // text of the next one.
    receivedText.clear();
    socket = std::make_unique<AVfdmSocket>(socketPort, socketProtocol);
    return socket->IsConnected();
}

KSPropertyNode* AVInputSocket::ClientNode(const std::string& given)
{
    std::string path = given;
    // An absolute path is taken only when it lies below the root.
    if (!path.empty() && path.front() == '/') {
        // With the root "/fdm/tessim", "/fdm/tessim/a/b" becomes "a/b". "/fdm/tessimx/a" is
        // refused because the character after the root is not a slash, and the root itself becomes
        // an empty path, which gives null below.
        const std::string root = GetFullPath(FDMExec->GetPropertyRoot());
        if (path.compare(0, root.size(), root) != 0 || (path.size() > root.size() && path[root.size()] != '/'))
            return nullptr;
        path = path.substr(std::min(path.size(), root.size() + 1));
    }
    // A step upward could leave the executive's root, so a path with such a part is refused
    // whether it was given as absolute or relative.
    for (const std::string& part : SplitText(path, '/'))
        if (part == ".." || part == ".")
            return nullptr;
    if (path.empty())
        return nullptr;
    try {
        // HasNode is asked first, so GetNode runs only for a path that exists. An exception from
        // either counts as an unknown property and does not reach the frame loop.
        return PropertyManager->HasNode(path) ? PropertyManager->GetNode(path) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Splits the line at spaces and uses at most three words; the rest is ignored. The result steers
// the loop in Read: false, returned for a faulty get, set or iterate, discards the complete lines
// that arrived behind it, while true goes on with the next line.
bool AVInputSocket::HandleLine(const std::string& line)
{
    const std::vector<std::string> words = SplitText(line, ' ');
    if (words.empty())
        return true;
    const std::string command = keelson::strutils::lowercase(words[0]);
    const std::string argument = words.size() > 1 ? words[1] : std::string();
    const std::string value = words.size() > 2 ? words[2] : std::string();
    char buffer[64];

    if (command == "set" || command == "get") {
        if (argument.empty()) {
            socket->Reply("No property argument supplied.\n");
            return false;
        }
        KSPropertyNode* node = ClientNode(argument);
        if (!node) {
            socket->Reply("Unknown property\n");
            return false;
        }
        if (command == "set") {
            // The checks run from the node to the value, and the first that fails sends its own
            // reply. Nothing is written until all have passed.
            if (!node->hasValue()) {
                socket->Reply("Not a leaf property\n");
                return false;
            }
            if (value.empty()) {
                socket->Reply("No value supplied.\n");
                return false;
            }
            if (!IsNumber(value)) {
                socket->Reply("The value must be a number.\n");
                return false;
            }
            const double number = ToNumber(value);
            if (!std::isfinite(number)) {
                // No flight survives an infinite control or state.
                socket->Reply("The value " + value + " for " + argument + " is not a finite number.\n");
                return false;
            }
            // The node itself can still refuse the write, which is reported as not writable.
            if (!node->setDoubleValue(number)) {
                socket->Reply("Property is not writable\n");
                return false;
            }
            socket->Reply("set successful\n");
            return true;
        }
        if (node->hasValue()) {
            // Six significant digits, padded to 12 characters: a value of 1234567 is shown as
            // 1.23457e+06.
            std::snprintf(buffer, sizeof buffer, "%12.6g", node->getDoubleValue());
            socket->Reply(argument + " = " + buffer + "\n");
        } else if (FDMExec->Holding()) {
            // For a branch, the argument serves as search text over the whole tree below the root
            // and matches anywhere in a path. The walk visits every node, and it is offered only
            // during a hold.
            std::string out;
            catalog(FDMExec->GetPropertyRoot(), "", argument, out);
            socket->Reply(out.empty() ? std::string("No matches found\n") : out);
        } else {
            socket->Reply("Must be in HOLD to search properties\n");
        }
        return true;
    }
    if (command == "hold") {
        FDMExec->Hold();
        socket->Reply("Holding\n");
        return true;
    }
    if (command == "resume") {
        FDMExec->Resume();
        socket->Reply("Resuming\n");
        return true;
    }
    if (command == "iterate") {
        if (argument.empty()) {
            socket->Reply("No argument supplied for number of iterations.\n");
            return false;
        }
        // Conversion stops at the first character that is no digit: "12abc" counts as 12, while
        // "abc" gives 0 and is refused.
        const long n = std::strtol(argument.c_str(), nullptr, 10);
        if (n < 1) {
            socket->Reply("Required argument must be a positive Integer.\n");
            return false;
        }
        // The cap of 1000000000 keeps the cast within a 32-bit int, even where long is wider.
        FDMExec->RequestSteps(static_cast<int>(std::min(n, 1000000000L)));
        socket->Reply("Iterations performed\n");
        return true;
    }
    if (command == "quit") {
        // The reply must go out before Close, because Reply needs the client handle. Read then
        // sees that the client is gone and stops.
        socket->Reply("Closing connection\n");
        socket->Close();
        return true;
    }
    if (command == "info") {
        std::snprintf(buffer, sizeof buffer, "%8.3g", FDMExec->GetSimTime());
        socket->Reply("Tessim version: " + FDMExec->GetVersion() + "\n" + "Config File version: " +
                      FDMExec->GetConfigFileVersion() + "\n" + "Aircraft simulated: " + FDMExec->GetAircraftName() +
                      "\n" + "Simulation time: " + buffer + "\n");
        return true;
    }
    if (command == "help") {
        socket->Reply(" Tessim Server commands:\n\n"
                      "   get {property name}\n"
                      "   set {property name} {value}\n"
                      "   hold\n"
                      "   resume\n"
                      "   iterate {value}\n"
                      "   help\n"
                      "   quit\n"
                      "   info\n\n");
        return true;
    }
    // The command is echoed as typed, not in lower case. Returning true lets the lines behind an
    // unknown command still run.
    socket->Reply("Unknown command: " + words[0] + "\n");
    return true;
}

void AVInputSocket::Read(bool)
{
    if (!socket || !socket->IsConnected())
        return;
    // The wait covers only a client that is already connected; without one it returns at once, and
    // the frame goes on.
    if (blockingInput)
        socket->WaitUntilReadable(IOSettings().blockingWaitMs);
    // Must be noted before Receive, which may itself accept or drop a client.
    const bool hadClient = socket->HasClient();
    std::string text = socket->Receive();
    if (!hadClient || !socket->HasClient())
        receivedText.clear();  // a new client, or the client left: nothing carries over
    if (text.empty())
        return;
    receivedText += text;
    size_t pos = 0;
    const size_t size = receivedText.size();
    // Handles each complete line and leaves the unfinished tail. If "get a\r\nse" arrives, "get a"
    // is handled and pos stops at 7, so "se" stays; when "t b 1\n" follows, the line becomes "set
    // b 1".
    while (pos < size) {
        // Skipping runs of line-end characters makes CR, LF and CR LF equal and passes over empty
        // lines.
        pos = receivedText.find_first_not_of("\r\n", pos);
        if (pos == std::string::npos) {
            pos = size;
            break;
        }
        const size_t end = receivedText.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            break;  // unfinished: kept until its end arrives
        const bool goOn = HandleLine(receivedText.substr(pos, end - pos));
        pos = end;
        if (!goOn) {
            // The rest of what arrived with it is dropped, up to and including complete lines.
            const size_t last = receivedText.find_last_of("\r\n");
            // With "get\nhold\nres", the failed get drops "hold" but keeps "res", whose line end
            // has yet to come.
            pos = last == std::string::npos ? size : last + 1;
            break;
        }
        // After quit there is nobody left to answer, so everything still in the buffer is
        // discarded.
        if (!socket->HasClient()) {
            pos = size;
            break;
        }
    }
    receivedText.erase(0, pos);
    // Measured after the handled lines are erased, so the limit applies to an unfinished line and
    // not to a large batch of complete ones. It keeps a client that never sends a line end from
    // growing the buffer without bound.
    if (receivedText.size() > kMaxLine) {
        receivedText.clear();
        socket->Reply("Line too long\n");
    }
}

// ---- AVUDPInputSocket -------------------------------------------------------------------

AVUDPInputSocket::AVUDPInputSocket(AVFDMExec* exec) : AVInputSocket(exec)
{
    // The base class passes this protocol to the socket at reset; its own default is TCP.
    socketProtocol = AVfdmSocket::ptUDP;
    socketPort = 5139;
}

bool AVUDPInputSocket::Load(Element* el)
{
    if (!AVInputSocket::Load(el))
        return false;
    if (el->HasAttribute("sender")) {
        sender = el->GetAttribute("sender");
        // A sender that is not allowed does not fail the load; the input goes on with the loopback
        // address.
        if (!IOSettings().HostAllowed(sender)) {
            std::cerr << el->SourceLocation() << "  The sender " << sender
                      << " is not allowed by the user's settings; only 127.0.0.1 is heard." << std::endl;
            sender = "127.0.0.1";
        }
    }
    udpRate = std::atoi(el->GetAttribute("rate").c_str());
    const double dt = FDMExec->GetDeltaT();
    // Without a usable rate the input reads every frame, at the executive's own rate.
    if (udpRate > 0 && dt > 0.0) {
        // Rounds the number of frames between two reads to the nearest whole. A rate of 20 with a
        // step of 1/120 s gives 6; a rate of 500 gives 0.24, which rounds to 0 and is raised to 1.
        // The upper bound keeps the result within a 32-bit unsigned.
        const double frames = static_cast<double>(static_cast<long long>(1.0 / (udpRate * dt) + 0.5));
        rate = frames < 1.0 ? 1u : static_cast<unsigned>(std::min(frames, 4.0e9));
    } else {
        rate = 1;
    }
    // The order kept here is the order of the datagram: the first property found takes the first
    // value after the time stamp. An unknown path is reported and takes no place in the list.
    for (Element* p = el->FindChild("property"); p; p = el->FindNextChild("property")) {
        const std::string path = p->GetDataLine();
        KSPropertyNode* node = PropertyManager->HasNode(path) ? PropertyManager->GetNode(path) : nullptr;
        if (!node) {
            std::cerr << "\n  No property by the name " << path << " can be found." << std::endl;
            continue;
        }
        inputProperties.emplace_back(node);
    }
    // One place more than the properties, for the time stamp, so a datagram of the expected length
    // needs no allocation in the frame.
    values.reserve(inputProperties.size() + 1);
    return true;
}

bool AVUDPInputSocket::ResetToStart()
{
    // A sender that starts its clock again at zero after a reset would otherwise be dropped as too
    // old.
    lastTimeStamp = 0.0;
    const bool ok = AVInputSocket::ResetToStart();
    // Must follow the base reset, which creates a new socket that hears only the loopback address.
    // If the configured host cannot be set, that address is set again.
    if (socket && !socket->SetAllowedSender(sender))
        socket->SetAllowedSender("127.0.0.1");
    return ok;
}

void AVUDPInputSocket::Read(bool)
{
    if (!socket || !socket->IsConnected())
        return;
    const std::string text = socket->Receive();
    if (text.empty())
        return;
    // Splits at commas: "1.5,2,," gives 1.5, 2 and 0, since an empty field between commas counts
    // as 0 while nothing after the last comma adds no value.
    values.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            if (start < text.size())
                values.push_back(std::atof(text.c_str() + start));
            break;
        }
        values.push_back(std::atof(std::string(text, start, comma - start).c_str()));
        start = comma + 1;
    }
    if (values.empty())
        return;
    // A stamp or value that is no finite number would poison the stamps or the flight.
    for (double v : values)
        if (!std::isfinite(v)) {
            std::cerr << "\nA UDP input datagram holds a value that is not finite; it is dropped." << std::endl;
            return;
        }
    // Datagrams can overtake one another, so one older than the last stamp is dropped without a
    // message: after 2.0, a stamp of 1.9 is ignored, but a second 2.0 is taken.
    if (values[0] < lastTimeStamp)
        return;
    lastTimeStamp = values[0];
    if (values.size() != inputProperties.size() + 1) {
        std::cerr << "\nMismatch between UDP input property and value counts." << std::endl;
        return;
    }
    // Starts at 1 because values[0] is the time stamp. All checks lie before this loop, so a
    // refused datagram changes no property.
    for (size_t i = 1; i < values.size(); ++i)
        inputProperties[i - 1]->setDoubleValue(values[i]);
}

// ---- AVInput ----------------------------------------------------------------------------

AVInput::AVInput(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVInput";
    PrintDebug(0);
}

AVInput::~AVInput()
{
    inputTypes.clear();
    PrintDebug(1);
}

void AVInput::PrintDebug(int code)
{
    if (DebugLevel > 0 && (DebugLevel & 2)) {
        if (code == 0)
            std::cout << "Instantiated: AVInput" << std::endl;
        if (code == 1)
            std::cout << "Destroyed:    AVInput" << std::endl;
    }
}

bool AVInput::Load(Element* el)
{
    AVIncludeLoader loader(this);
    Element* document = loader.Open(el);
    if (!document)
        return false;
    LoadPreFunctions(document, FDMExec, "");
    const std::string type = keelson::strutils::uppercase(document->GetAttribute("type"));
    if (DebugLevel > 0)
        std::cout << "\n  Input data set: " << inputTypes.size() << "  " << std::endl;
    // Owns the new input until it joins the list; each early return below destroys it.
    std::unique_ptr<AVInputType> input;
    if (type == "SOCKET")
        input = std::make_unique<AVInputSocket>(FDMExec);
    else if (type == "QTTESSIM")
        input = std::make_unique<AVUDPInputSocket>(FDMExec);
    else if (type == "NONE")
        return false;
    else {
        std::cerr << document->SourceLocation() << "Unknown type of input specified in config file" << std::endl;
        return false;
    }
    // The index is the place the input will take in the list. If its load fails, the next input
    // gets the same number.
    input->SetIndex(static_cast<int>(inputTypes.size()));
    // An input whose own element is unusable (a socket without a port) is not kept: it would
    // serve on a port of the system's choosing that no client knows.
    if (!input->Load(document))
        return false;
    LoadPostFunctions(document, FDMExec, "");
    inputTypes.push_back(std::move(input));
    return true;
}

bool AVInput::SetDirectivesFile(const KSPath& file)
{
    AVXMLParse parser;
    Element_ptr root;
    if (file.isNull())
        std::cerr << "No filename given." << std::endl;
    // Stays false for a missing name, an unreadable document, a refused element and a caught
    // exception alike, so all of them end in the message below.
    bool ok = false;
    if (!file.isNull()) {
        // A file that is no XML document, or whose element a model refuses by throwing, is
        // refused with the reader's message.
        try {
            root = LoadTessimDocument(file, parser, true);
            ok = root && Load(root.get());
        } catch (const ks_exception& e) {
            std::cerr << e.getFormattedMessage() << std::endl;
        }
    }
    if (!ok)
        std::cerr << "\nAircraft input element has problems in file " << file.utf8Str() << std::endl;
    return ok;
}

bool AVInput::ResetToStart()
{
    bool ok = AVModel::ResetToStart();
    for (auto& input : inputTypes)
        ok = input->ResetToStart() && ok;
    return ok;
}

[[gnu::hot]] bool AVInput::Run(bool holding)
{
    // Tested before the base class runs, so a trim neither reads input nor advances anything in
    // AVModel::Run.
    if (FDMExec->GetTrimStatus())
        return true;
    if (AVModel::Run(holding))
        return true;
    if (!enabled)
        return true;
    // The results are ignored: an input that skips this frame or is switched off does not hold
    // back the others.
    for (auto& input : inputTypes)
        input->Run(holding);
    return false;
}

std::string AVInput::GetInputName(unsigned index) const
{
    return index < inputTypes.size() ? inputTypes[index]->GetInputName() : std::string();
}

bool AVInput::SetInputName(unsigned index, const std::string& name)
{
    if (index >= inputTypes.size())
        return false;
    inputTypes[index]->SetInputName(name);
    return true;
}

bool AVInput::Toggle(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= inputTypes.size())
        return false;
    // Returns the new state, so false can mean that the input is now off as well as that the index
    // was out of range.
    return inputTypes[size_t(index)]->Toggle();
}

} // namespace Tessim
