#pragma once
// AVModel: the base of every model the executive runs (and of the input and output types).
// It gives a model its name, the links to the executive and its property manager, a rate
// divider that lets it run only every N-th frame, the standard reading of its element of the
// aircraft definition (including an element that only names another file), and a reset that
// restores its declared properties. AVModelFunctions, the part shared with the engines, holds
// the pre- and post-functions, the registration of template functions and the property
// declarations.
//
// Hot path: Run and the function evaluations walk fixed lists; nothing allocates.
// Errors: a malformed function or declaration throws AVElementError out of the loading
// calls; a file that cannot be read or has the wrong root makes MergeModelElement false.
// Threads: the executive's thread.

#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/xml/declared_properties.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <string>
#include <vector>

namespace Tessim {

class AVFDMExec;
class AVPropertyManager;

class AVModelFunctions : public AVTesBase
{
public:
    AVModelFunctions() = default;
    ~AVModelFunctions() override;

    virtual bool ResetToStart();
    bool LoadPropertiesAndFunctions(Element* el, AVFDMExec* exec, const std::string& prefix);
    void LoadPreFunctions(Element* el, AVFDMExec* exec, const std::string& prefix);
    void LoadPostFunctions(Element* el, AVFDMExec* exec, const std::string& prefix);
    // Most models have neither: the lists are looked at in place.
    void EvaluatePreFunctions()
    {
        if (!PreFunctions.empty())
            CacheAll(PreFunctions);
    }
    void EvaluatePostFunctions()
    {
        if (!PostFunctions.empty())
            CacheAll(PostFunctions);
    }
    std::string GetFunctionNames(const std::string& delimiter) const;
    std::string GetFunctionValues(const std::string& delimiter) const;
    AVFunction* FindPreFunction(const std::string& name) const;
    size_t NumPreFunctions() const { return PreFunctions.size(); }
    size_t NumPostFunctions() const { return PostFunctions.size(); }

protected:
    static void CacheAll(const std::vector<AVFunction_ptr>& functions);

    std::vector<AVFunction_ptr> PreFunctions;
    std::vector<AVFunction_ptr> PostFunctions;
    AVDeclaredProperties DeclaredProperties;
};

class AVModel : public AVModelFunctions, public AVIncludeOwner
{
public:
    explicit AVModel(AVFDMExec* exec);
    ~AVModel() override;

    bool ResetToStart() override;
    /// The rate divider: true when the model is to skip this frame. Every model's own Run
    /// asks it first, so the usual case (every frame, no trace) is answered in place.
    virtual bool Run(bool holding)
    {
        if (rate == 1 && !(DebugLevel & 4)) [[likely]]
            return false;
        return RateDivider(holding);
    }
    /// The file in the aircraft folder (".xml" added), empty when there is none.
    KSPath ResolveModelPath(const KSPath& file) const override;
    /// The aircraft folder, the systems folder and the host's readable folders.
    std::vector<KSPath> AllowedFolders() const override;
    /// Reads the model's element (following its "file" attribute); false when the file
    /// cannot be read or its root element has another name.
    virtual bool MergeModelElement(Element* el, bool loadDeclarations = true);
    virtual void PrintDebug(int code);

    const std::string& GetName() const { return Name; }
    void SetName(const std::string& name) { Name = name; }
    unsigned GetRate() const { return rate; }
    void SetRate(unsigned r) { rate = r; }
    AVFDMExec* GetExec() const { return FDMExec; }
    AVPropertyManager* GetPropertyManager() const { return PropertyManager; }

protected:
    /// The trace and the divider's count, for a model not run every frame or traced.
    bool RateDivider(bool holding);
    unsigned exe_ctr = 1;
    unsigned rate = 1;
    std::string Name;
    AVFDMExec* FDMExec;
    AVPropertyManager* PropertyManager;
};

} // namespace Tessim
