// Test support for speech: a private audio server with a pipe source standing in for a microphone, a feeder that
// writes audio into it, the synthesised fixtures and the model tree of a project folder. Used by the tests, the
// sample game and the benchmarks; nothing in the shipped paths calls it.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SpeechTest
{
// A private audio server in a folder of its own, with one source "mic" fed through a named pipe. Start sets
// PULSE_SERVER and PULSE_SOURCE, so the capture path of the process finds it as a desktop's would. Fork from the
// main thread: the server dies with the process that started it.
class FAudioServer
{
public:
	FAudioServer();
	~FAudioServer();
	FAudioServer(const FAudioServer&) = delete;
	FAudioServer& operator=(const FAudioServer&) = delete;

	// Starts the server and waits (bounded) for its socket and pipe; false with the reason in GetError().
	bool Start();
	// Ends the server (SIGTERM, then reaps it).
	void Stop();
	// Kills it at once (SIGKILL), as a crash would.
	void Kill();
	// A hung server: stopped and continued by signal.
	void Suspend();
	void Resume();
	bool IsRunning() const { return Pid > 0; }

	const std::string& GetFolder() const { return Folder; }
	std::string GetPipePath() const { return Folder + "/mic.fifo"; }
	std::string GetSocketPath() const { return Folder + "/native"; }
	const std::string& GetError() const { return Error; }

	// Points the environment at a socket where no server listens (the capture path then fails at once).
	static void UseMissingServer(const std::string& Folder);
	// A source name the server does not have.
	static void UseSource(const char* Source);

private:
	std::string Folder;
	std::string Error;
	pid_t Pid = -1;
};

// Writes audio into the server's pipe from a thread of its own: the given samples (as fast as the pipe takes them,
// or paced to real time), then silence blocks every 30 ms until stopped, so the reader never waits for data.
class FAudioFeeder
{
public:
	enum class EPace
	{
		AsFastAsRead,
		RealTime,
	};
	~FAudioFeeder() { Stop(); }

	// Opens the pipe and starts writing; false when the pipe cannot be opened.
	bool Start(const std::string& PipePath, std::vector<int16_t> Samples, EPace Pace = EPace::AsFastAsRead);
	// Writes more samples after the current ones (before the silence resumes).
	void Append(const std::vector<int16_t>& Samples);
	// With EPace::RealTime: how many times faster than real time the samples go (before Start).
	void SetPaceFactor(double Factor) { PaceFactor = Factor > 0 ? Factor : 1.0; }
	// Off: once drained, nothing more is written (a stalled device) until Append or until it is switched on.
	void SetSilenceWhenDrained(bool bSilence) { bSilenceWhenDrained = bSilence; }
	void Stop();
	// True once every given sample has been written.
	bool IsDrained() const;
	// When each 1024-sample block of the given samples was written (steady clock), in order.
	std::vector<std::chrono::steady_clock::time_point> GetBlockTimes() const;

private:
	void Loop();

	int Fd = -1;
	EPace Pace = EPace::AsFastAsRead;
	double PaceFactor = 1.0;
	mutable std::mutex Mutex;
	std::vector<int16_t> Pending;
	size_t Written = 0;
	std::vector<std::chrono::steady_clock::time_point> BlockTimes;
	std::atomic<bool> bStop{false};
	std::atomic<bool> bSilenceWhenDrained{true};
	std::thread Thread;
};

// Fixture audio made by the fixture script: 16 kHz mono signed 16-bit samples. Empty when the file is missing.
std::vector<int16_t> LoadFixture(const std::string& Name);
std::string FixturePath(const std::string& FileName);
// Reads raw s16le samples from any file.
std::vector<int16_t> LoadRawFile(const std::string& Path);
// Runs the fixture script on one phrase: OutBase.wav and OutBase.raw; false when it failed.
bool SynthesisePhrase(const std::string& Text, const std::string& OutBase);
// The folder of the committed model files (a grammar, a small dictionary, a hand-written language model).
std::string CommittedModelDir();

enum class EDictionary
{
	// The packaged pronunciation dictionary (134,723 entries).
	Full,
	// The few words of the commands.
	Small,
};
// Lays out Content/model/en/ under the project folder: the packaged acoustic model (a link), the dictionary, the
// grammar "commands" and the language model "commands". False when a piece is missing.
bool MakeModelTree(const std::string& ProjectDir, EDictionary Dictionary = EDictionary::Full);
} // namespace SpeechTest
