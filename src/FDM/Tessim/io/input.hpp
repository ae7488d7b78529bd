#pragma once
// The executive's input model and its inputs. AVInput holds one input per "input" element:
// "SOCKET" a command server on a TCP port (AVInputSocket: get, set, hold, resume, iterate,
// info, help, quit, each reply ending with the "Tessim> " prompt), "QTTESSIM" a receiver of
// "time,value,value..." datagrams that writes the values into configured properties
// (AVUDPInputSocket). Inputs run every frame, also while the executive holds, so a client can
// hold and resume the run; no input runs during a trim.
//
// Safety: servers bind the address of the user's settings (127.0.0.1 by default). The
// command server reads and writes only below the executive's root ("/fdm/tessim" in the
// simulator); a line split over several packets is kept until its line end; with blocking
// input a silent client holds the frame for AVIOSettings::blockingWaitMs at most. The UDP
// input takes datagrams only from its sender (127.0.0.1 unless the element names another that
// the user's settings allow), forgets the last time stamp at every reset, and reads every
// frame when it has no usable rate.
//
// Errors: malformed commands, unknown properties and bad datagrams get their message (or are
// dropped) and change nothing else. Threads: the executive's thread.

#include "src/FDM/Tessim/io/fdm_socket.hpp"
#include "src/FDM/Tessim/models/model.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Tessim {

class AVInputType : public AVModel
{
public:
    explicit AVInputType(AVFDMExec* exec);
    ~AVInputType() override;

    bool ResetToStart() override;
    bool Run(bool holding) override;
    void PrintDebug(int code) override;
    virtual bool Load(Element* el);
    virtual void Read(bool holding) = 0;
    virtual void SetInputName(const std::string& name) { Name = name; }
    virtual std::string GetInputName() const { return Name; }
    void SetIndex(int index) { inputIndex = index; }
    bool IsEnabled() const { return enabled; }
    bool Toggle() { return enabled = !enabled; }

protected:
    int inputIndex = 0;
    bool enabled = true;
};

class AVInputSocket : public AVInputType
{
public:
    explicit AVInputSocket(AVFDMExec* exec) : AVInputType(exec) {}
    ~AVInputSocket() override;

    bool ResetToStart() override;
    bool Load(Element* el) override;
    void Read(bool holding) override;
    /// The port the server listens on (the system's choice when the element names port 0
    /// through the settings' test hook).
    int GetLocalPort() const { return socket ? socket->GetLocalPort() : 0; }
    AVfdmSocket* GetSocket() const { return socket.get(); }

protected:
    int socketPort = 0;
    std::unique_ptr<AVfdmSocket> socket;
    int socketProtocol = AVfdmSocket::ptTCP;
    std::string receivedText;
    bool blockingInput = false;

private:
    /// Handles one command line; false when the reply ends the handling of this text.
    bool HandleLine(const std::string& line);
    /// The node a client names, below the executive's root only; null when there is none.
    KSPropertyNode* ClientNode(const std::string& path);
};

class AVUDPInputSocket : public AVInputSocket
{
public:
    explicit AVUDPInputSocket(AVFDMExec* exec);

    bool ResetToStart() override;
    bool Load(Element* el) override;
    void Read(bool holding) override;
    double GetLastTimeStamp() const { return lastTimeStamp; }

private:
    int udpRate = 20;
    double lastTimeStamp = 0.0;
    std::string sender = "127.0.0.1";
    std::vector<KSPropertyNode_ptr> inputProperties;
    std::vector<double> values;
};

class AVInput : public AVModel
{
public:
    explicit AVInput(AVFDMExec* exec);
    ~AVInput() override;

    /// Creates the input an element describes; false for none or an unknown type.
    bool Load(Element* el);
    /// Reads the named file and loads its root element.
    bool SetDirectivesFile(const KSPath& file);
    bool ResetToStart() override;
    bool Run(bool holding) override;
    void PrintDebug(int code) override;

    std::string GetInputName(unsigned index) const;
    bool SetInputName(unsigned index, const std::string& name);
    bool Toggle(int index);
    size_t NumInputs() const { return inputTypes.size(); }
    AVInputType* GetInput(size_t i) const { return i < inputTypes.size() ? inputTypes[i].get() : nullptr; }

private:
    std::vector<std::unique_ptr<AVInputType>> inputTypes;
    bool enabled = true;
};

} // namespace Tessim
