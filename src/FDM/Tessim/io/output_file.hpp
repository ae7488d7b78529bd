#pragma once
// The file outputs: AVOutputFile names the file and numbers the run files that a
// start-new-output reset begins (log.csv, log_0.csv, log_1.csv: the number goes before the
// last "." of the file name, never into a folder part); AVOutputTextFile writes a header line
// and one row per output step, columns separated by "," (type "CSV") or a tab ("TABULAR").
// Each row is flushed at once, so the file is complete after any step.
//
// Safety: file names come from aircraft files, which are downloaded: a name resolves below
// the output folder of the user's settings and must pass the host's write whitelist; an
// absolute name or one that climbs out with ".." is refused and the output disabled. The
// name "COUT" (any case) writes header and rows to standard output.
//
// Errors: a file that cannot be opened is reported and disables the output; a write error is
// reported once. Threads: the executive's thread.

#include "keelson/misc/path.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"

#include <cstdio>
#include <string>

namespace Tessim {

class AVOutputFile : public AVOutputType
{
public:
    explicit AVOutputFile(AVFDMExec* exec) : AVOutputType(exec) {}

    bool ResetToStart() override;
    void SetOutputName(const std::string& name) override;
    bool Load(Element* el) override;
    void StartNewOutput() override;
    /// The file written now (empty before the first reset, and when the name is refused).
    const KSPath& GetFileName() const { return fileName; }

protected:
    virtual bool OpenFile() = 0;
    virtual void CloseFile() {}
    /// Whether rows go to standard output.
    bool ToStandardOutput() const { return toCout; }

    KSPath fileName;
    int runCounter = -1;

private:
    std::string refusal;
    KSPath resolved;
    bool toCout = false;
};

class AVOutputTextFile : public AVOutputFile
{
public:
    explicit AVOutputTextFile(AVFDMExec* exec) : AVOutputFile(exec) {}
    ~AVOutputTextFile() override;

    bool Load(Element* el) override;
    void Print() override;
    const std::string& GetDelimiter() const { return delimiter; }
    void SetDelimiter(const std::string& d) { delimiter = d; }

protected:
    bool OpenFile() override;
    void CloseFile() override;

private:
    void Write(const std::string& text);
    void Header(std::string& line);
    void Row(std::string& line);

    std::string delimiter = ",";
    std::FILE* stream = nullptr;
    KSPath openName;
    std::string line;
    bool writeErrorReported = false;
};

} // namespace Tessim
