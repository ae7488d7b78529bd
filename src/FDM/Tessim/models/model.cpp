/*
 * Loads a model's element of the aircraft definition, keeps its functions and declared properties,
 * and decides on which frames the model runs. MergeModelElement opens the element or the file it
 * names, loads declarations and pre-functions from that document, then moves the document's
 * children into the element. Post-functions are not loaded there, so a caller that wants them
 * calls LoadPostFunctions on the merged element afterwards. On each frame the model's functions
 * are cached through CacheAll, and a reset restores the declared values and restarts the rate
 * count.
 */
#include "src/FDM/Tessim/models/model.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/host_hooks.hpp"

#include <iostream>
#include <sstream>

namespace Tessim {

AVModelFunctions::~AVModelFunctions()
{
    PreFunctions.clear();
    PostFunctions.clear();
    if (DebugLevel & 2)
        std::cout << "Destroyed:    AVModelFunctions" << std::endl;
}

bool AVModelFunctions::ResetToStart() { return DeclaredProperties.RestoreInitialValues(); }

bool AVModelFunctions::LoadPropertiesAndFunctions(Element* el, AVFDMExec* exec, const std::string& prefix)
{
    // The declarations are loaded before the functions, so a property declared in this element is
    // already there when a function that names it is built.
    DeclaredProperties.Load(el, exec->GetPropertyManager(), false);
    LoadPreFunctions(el, exec, prefix);
    return true;
}

void AVModelFunctions::LoadPreFunctions(Element* el, AVFDMExec* exec, const std::string& prefix)
{
    for (Element* f = el->FindChild("function"); f; f = el->FindNextChild("function")) {
        const std::string type = f->GetAttribute("type");
        // A function with no type counts as "pre". Templates go to the executive under their name
        // instead of into a list, and "post" functions are passed over here.
        if (type.empty() || type == "pre") {
            PreFunctions.emplace_back(new AVFunction(exec, f, prefix));
        } else if (type == "template") {
            const std::string name = f->GetAttribute("name");
            exec->AddTemplateFunc(name, new AVTemplateFunc(exec, f));
        }
    }
}

void AVModelFunctions::LoadPostFunctions(Element* el, AVFDMExec* exec, const std::string& prefix)
{
    for (Element* f = el->FindChild("function"); f; f = el->FindNextChild("function"))
        if (f->GetAttribute("type") == "post")
            PostFunctions.emplace_back(new AVFunction(exec, f, prefix));
}

void AVModelFunctions::CacheAll(const std::vector<AVFunction_ptr>& functions)
{
    // Calling this again takes fresh values: a function holds the value of the last call until the
    // next one, whatever its inputs do in between.
    for (const AVFunction_ptr& f : functions)
        f->SetCaching(true);
}

std::string AVModelFunctions::GetFunctionNames(const std::string& delimiter) const
{
    std::string names;
    for (const auto* list : {&PreFunctions, &PostFunctions})
        for (const AVFunction_ptr& f : *list) {
            if (!names.empty())
                names += delimiter;
            names += f->GetName();
        }
    return names;
}

std::string AVModelFunctions::GetFunctionValues(const std::string& delimiter) const
{
    std::ostringstream values;
    bool first = true;
    for (const auto* list : {&PreFunctions, &PostFunctions})
        for (const AVFunction_ptr& f : *list) {
            if (!first)
                values << delimiter;
            values << f->GetValue();
            first = false;
        }
    return values.str();
}

AVFunction* AVModelFunctions::FindPreFunction(const std::string& name) const
{
    for (const AVFunction_ptr& f : PreFunctions)
        if (f->GetName() == name)
            return f.get();
    return nullptr;
}

AVModel::AVModel(AVFDMExec* exec) : FDMExec(exec), PropertyManager(exec->GetPropertyManager())
{
    if (DebugLevel & 2)
        std::cout << "              AVModel Base Class" << std::endl;
}

AVModel::~AVModel()
{
    if (DebugLevel & 2)
        std::cout << "Destroyed:    AVModel" << std::endl;
}

bool AVModel::ResetToStart()
{
    // One, not zero, is the count at which RateDivider lets a model run, so the first call after a
    // reset runs.
    exe_ctr = 1;
    return AVModelFunctions::ResetToStart();
}

bool AVModel::RateDivider(bool)
{
    if (DebugLevel & 4)
        std::cout << "Entering Run() for model " << Name << std::endl;
    if (rate == 1)
        return false;
    if (exe_ctr >= rate)
        exe_ctr = 0;
    // The count is compared before it is advanced. With rate 3 it goes 1 (run), 2 (skip), then 3
    // wraps to 0 (skip) and back to 1, so calls 1, 4 and 7 run. With rate 0 each call wraps the
    // count to 0 and the model never runs.
    return exe_ctr++ != 1;
}

KSPath AVModel::ResolveModelPath(const KSPath& file) const
{
    KSPath found = ResolveXMLFilePath(FDMExec->GetFullAircraftPath(), file.utf8Str());
    // The host's hook is asked only when the aircraft folder has no such file, so an aircraft's
    // own file takes precedence.
    if (found.isNull() && HostHooks().resolveResource)
        found = HostHooks().resolveResource(file.utf8Str());
    return found;
}

std::vector<KSPath> AVModel::AllowedFolders() const
{
    std::vector<KSPath> folders{FDMExec->GetFullAircraftPath(), FDMExec->GetSystemsPath()};
    for (const KSPath& extra : HostHooks().readableFolders)
        folders.push_back(extra);
    return folders;
}

bool AVModel::MergeModelElement(Element* el, bool loadDeclarations)
{
    AVIncludeLoader loader(this);
    Element* document = loader.Open(el);
    if (!document)
        return false;
    if (document->GetName() != el->GetName()) {
        std::cerr << el->SourceLocation() << " Read model '" << document->GetName() << "' while expecting model '"
                  << el->GetName() << "'" << std::endl;
        return false;
    }
    bool result = true;
    if (loadDeclarations)
        result = LoadPropertiesAndFunctions(document, FDMExec, "");
    // An element that is its own document must stop here: the loop below would append its children
    // to itself while GetNumChildren keeps growing.
    if (document == el)
        return result;
    el->InheritAttributes(document);
    // The element's own declarations come after the file's, so where both give a value for a
    // property the aircraft's value stands.
    if (loadDeclarations)
        DeclaredProperties.Load(el, PropertyManager, true);
    // The file's root is held for the time of the move: the elements keep their own handles.
    Element_ptr keep(document);
    for (unsigned i = 0; i < document->GetNumChildren(); ++i) {
        Element* child = document->GetChild(i);
        el->AddChild(child);
        // The parent link is set by hand so that searches upward from a moved child reach the
        // aircraft's element and not the file's root.
        child->SetParent(el);
    }
    return result;
}

void AVModel::PrintDebug(int code)
{
    if (DebugLevel > 0 && (DebugLevel & 2)) {
        if (code == 0)
            std::cout << "Instantiated: AVModel" << std::endl;
        else if (code == 1)
            std::cout << "Destroyed:    AVModel" << std::endl;
    }
}

} // namespace Tessim
