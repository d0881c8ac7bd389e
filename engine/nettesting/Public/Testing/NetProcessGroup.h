// FNetProcessGroup: real peer processes for a networked test (a server and its clients over UDP on 127.0.0.1).
// Children are started with posix_spawn, their stdout and stderr captured through a pipe each; every wait is
// bounded by the group's deadline and blocks on the pipes (poll), never on a sleep. Past the deadline, and in the
// destructor, the group kills only the children it started, by pid.
//
// Peers report through their output: a line such as "listening 127.0.0.1:PORT" to hand over the port, and text
// sections (PrintNetSection) with their final state, which the test takes out with FindNetSection and compares.
#pragma once

#include "Core/String.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class FNetProcessGroup
{
public:
	explicit FNetProcessGroup(double TimeoutSeconds);
	~FNetProcessGroup();
	FNetProcessGroup(const FNetProcessGroup&) = delete;
	FNetProcessGroup& operator=(const FNetProcessGroup&) = delete;

	// Starts Program with Args (Program is not repeated in them); the child's index, or -1 with a message in the
	// output of Describe.
	int32 Start(const FString& Name, const FString& Program, const std::vector<FString>& Args);
	// Reads every child's output until child Index has printed a line starting with Prefix; OutRest gets the rest
	// of that line. False when the child ended without it or the deadline passed.
	bool WaitForLine(int32 Index, const FString& Prefix, FString* OutRest = nullptr);
	// A line already printed by child Index that starts with Prefix (no waiting).
	bool FindLine(int32 Index, const FString& Prefix, FString* OutRest = nullptr) const;
	// Until every child has exited. At the deadline the rest are killed and it returns false.
	bool WaitAll();
	// Kills (by pid) every child still running and reaps it.
	void KillAll();

	bool HasExited(int32 Index) const { return Children[Index].bExited; }
	// The exit status (-1 while running or when killed by a signal).
	int32 GetExitCode(int32 Index) const { return Children[Index].ExitCode; }
	FString GetOutput(int32 Index) const { return Children[Index].Output; }
	// Every child's name, how it ended and its whole output: a test's failure message.
	FString Describe() const;
	bool PastDeadline() const { return std::chrono::steady_clock::now() >= Deadline; }

private:
	struct FChild
	{
		std::string Name;
		pid_t Pid = -1;
		int Pipe = -1;
		bool bExited = false;
		bool bKilled = false;
		int32 ExitCode = -1;
		std::string Output;
	};
	// Waits for output on any pipe (at most until the deadline) and reads it; false when nothing is left to read.
	bool PumpOutput(int TimeoutMs);
	void Reap(FChild& Child, bool bBlock);
	int RemainingMs() const;

	std::chrono::steady_clock::time_point Deadline;
	std::vector<FChild> Children;
	std::string StartErrors;
};

// What a peer prints for the test: "<<< Name", the text, ">>> Name" (flushed at once).
void PrintNetSection(const FString& Name, const FString& Text);
// The text of section Name in Output; false when it is not there whole.
bool FindNetSection(const FString& Output, const FString& Name, FString& OutText);
