/*
 * Gives speech tests a microphone made of software: a private PulseAudio server whose source reads
 * samples from a named pipe, and a feeder thread that writes recorded or synthesised speech into
 * that pipe. The server is started first, since the feeder can open the pipe only once something
 * reads it. Start also sets PULSE_SERVER and PULSE_SOURCE in this process, so clients that connect
 * later reach the private server. The remaining functions load or synthesise samples and lay out a
 * model folder in the form the recogniser expects.
 */
#include "SpeechTestSupport/SpeechTestAudio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace SpeechTest
{
namespace
{
namespace fs = std::filesystem;

// Tries the folders of PATH in order and returns the first executable match, or an empty string.
// With "/a:/b" Start goes 0, 3, 6, and 6 is past the length of 5, which ends the loop.
std::string FindOnPath(const char* Program)
{
	const char* Path = std::getenv("PATH");
	std::string Dirs = Path ? Path : "/usr/bin:/bin";
	size_t Start = 0;
	while (Start <= Dirs.size())
	{
		const size_t End = std::min(Dirs.find(':', Start), Dirs.size());
		const std::string Candidate = Dirs.substr(Start, End - Start) + "/" + Program;
		if (::access(Candidate.c_str(), X_OK) == 0)
			return Candidate;
		Start = End + 1;
	}
	return {};
}
} // namespace

FAudioServer::FAudioServer() = default;

FAudioServer::~FAudioServer()
{
	// The server is stopped before its folder goes, because its socket, pipe and log are in there.
	Stop();
	if (!Folder.empty())
	{
		std::error_code Ignored;
		fs::remove_all(Folder, Ignored);
	}
}

bool FAudioServer::Start()
{
	if (Pid > 0)
		return true;
	// The folder outlives Stop and Kill, so a restarted server has the same socket and pipe paths
	// as before and clients can find it again.
	if (Folder.empty())
	{
		char Template[] = "/tmp/dormik-audio-XXXXXX";
		if (!::mkdtemp(Template))
		{
			Error = "cannot make the server folder";
			return false;
		}
		Folder = Template;
		::chmod(Folder.c_str(), 0700);
	}
	const std::string Program = FindOnPath("pulseaudio");
	if (Program.empty())
	{
		Error = "pulseaudio is not installed (run scripts/setup)";
		return false;
	}
	std::error_code Ignored;
	// Readiness is judged below by these two files existing. Ones left by a killed server would
	// make the new one look ready too early.
	fs::remove(GetSocketPath(), Ignored);
	fs::remove(GetPipePath(), Ignored);

	// Everything the child needs is made before the fork: only async-signal-safe calls happen after it.
	std::vector<std::string> Args = {
	    Program,
	    "-n",
	    "--daemonize=no",
	    "--exit-idle-time=-1",
	    "--use-pid-file=no",
	    "--disable-shm=yes",
	    "--load=module-native-protocol-unix auth-anonymous=1 socket=" + GetSocketPath(),
	    "--load=module-pipe-source source_name=mic file=" + GetPipePath() + " format=s16le rate=16000 channels=1",
	};
	std::vector<std::string> Env;
	// The two variables are left out here and added below with the private folder, so the server
	// does not touch the user's own PulseAudio files.
	for (char** E = environ; *E; ++E)
		if (std::strncmp(*E, "XDG_RUNTIME_DIR=", 16) && std::strncmp(*E, "HOME=", 5))
			Env.push_back(*E);
	Env.push_back("XDG_RUNTIME_DIR=" + Folder);
	Env.push_back("HOME=" + Folder);
	// These pointers lead into the strings of Args and Env, so neither vector may change from here
	// to the execve.
	std::vector<char*> Argv, Envp;
	for (std::string& A : Args)
		Argv.push_back(A.data());
	Argv.push_back(nullptr);
	for (std::string& E : Env)
		Envp.push_back(E.data());
	Envp.push_back(nullptr);
	const std::string LogPath = Folder + "/server.log";
	const pid_t Parent = ::getpid();

	const pid_t Child = ::fork();
	if (Child < 0)
	{
		Error = "fork failed";
		return false;
	}
	if (Child == 0)
	{
		::setsid();
		::prctl(PR_SET_PDEATHSIG, SIGTERM);
		// If the parent died before prctl took effect, the death signal would never arrive. A
		// changed parent id reveals that case, and the child leaves.
		if (::getppid() != Parent)
			::_exit(127);
		const int Log = ::open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (Log >= 0)
		{
			::dup2(Log, 1);
			::dup2(Log, 2);
		}
		::execve(Argv[0], Argv.data(), Envp.data());
		::_exit(127);
	}
	Pid = Child;

	// Ready when its socket and its pipe exist (about 30 ms); bounded so a broken install fails the test.
	for (int32_t I = 0; I < 5000; ++I)
	{
		if (fs::exists(GetSocketPath()) && fs::exists(GetPipePath()))
		{
			::setenv("PULSE_SERVER", ("unix:" + GetSocketPath()).c_str(), 1);
			::setenv("PULSE_SOURCE", "mic", 1);
			return true;
		}
		int Status = 0;
		// WNOHANG lets the loop go on while the server lives. Once the child has been reaped its
		// id may be reused, so Pid is cleared to keep Stop from signalling it.
		if (::waitpid(Pid, &Status, WNOHANG) == Pid)
		{
			Pid = -1;
			Error = "the audio server exited at start (see " + LogPath + ")";
			return false;
		}
		::usleep(2000);
	}
	Stop();
	Error = "the audio server did not become ready";
	return false;
}

// A suspended process does not act on SIGTERM until it is continued, so SIGCONT is sent too;
// without it the wait below could block for good.
void FAudioServer::Stop()
{
	if (Pid <= 0)
		return;
	::kill(Pid, SIGCONT);
	::kill(Pid, SIGTERM);
	int Status = 0;
	::waitpid(Pid, &Status, 0);
	Pid = -1;
}

// Ends the server as a crash would. SIGKILL also works on a suspended process, but the server gets
// no chance to remove its socket and pipe.
void FAudioServer::Kill()
{
	if (Pid <= 0)
		return;
	::kill(Pid, SIGKILL);
	int Status = 0;
	::waitpid(Pid, &Status, 0);
	Pid = -1;
}

// The frozen server keeps its connections open and answers nothing, so clients meet a stall and
// not a disconnect.
void FAudioServer::Suspend()
{
	if (Pid > 0)
		::kill(Pid, SIGSTOP);
}

void FAudioServer::Resume()
{
	if (Pid > 0)
		::kill(Pid, SIGCONT);
}

// Points clients at a socket path where nothing listens, so that connecting fails.
void FAudioServer::UseMissingServer(const std::string& InFolder)
{
	::setenv("PULSE_SERVER", ("unix:" + InFolder + "/no-server-here").c_str(), 1);
	::setenv("PULSE_SOURCE", "mic", 1);
}

void FAudioServer::UseSource(const char* Source)
{
	::setenv("PULSE_SOURCE", Source, 1);
}

// Begins feeding from the first sample, after ending an earlier feed. Returns false if the pipe
// cannot be opened.
bool FAudioFeeder::Start(const std::string& PipePath, std::vector<int16_t> Samples, EPace InPace)
{
	Stop();
	// A server that goes away must not take the test with it.
	::signal(SIGPIPE, SIG_IGN);
	// Opened without blocking, a pipe that nobody reads gives an error at once, where a blocking
	// open would hang the test.
	Fd = ::open(PipePath.c_str(), O_WRONLY | O_NONBLOCK);
	if (Fd < 0)
		return false;
	Pace = InPace;
	{
		std::lock_guard Guard(Mutex);
		Pending = std::move(Samples);
		Written = 0;
		BlockTimes.clear();
	}
	bStop = false;
	Thread = std::thread([this] { Loop(); });
	return true;
}

void FAudioFeeder::Append(const std::vector<int16_t>& Samples)
{
	std::lock_guard Guard(Mutex);
	// Written samples stay in Pending and Written is an index into it, so appending works in the
	// middle of a feed.
	Pending.insert(Pending.end(), Samples.begin(), Samples.end());
}

void FAudioFeeder::Stop()
{
	// The thread is joined before the descriptor is closed, so the loop cannot write to a closed
	// or reused one. Calling this again, or before Start, is harmless.
	bStop = true;
	if (Thread.joinable())
		Thread.join();
	if (Fd >= 0)
		::close(Fd);
	Fd = -1;
}

// Tells that the samples have left this feeder, not that the recogniser has heard them. It is true
// from the outset when there was nothing to send.
bool FAudioFeeder::IsDrained() const
{
	std::lock_guard Guard(Mutex);
	return Written >= Pending.size();
}

std::vector<std::chrono::steady_clock::time_point> FAudioFeeder::GetBlockTimes() const
{
	std::lock_guard Guard(Mutex);
	return BlockTimes;
}

// Copies out a block, waits for its time, writes it and records when it was done. Once the samples
// run out it sends silence or idles, as bSilenceWhenDrained says.
void FAudioFeeder::Loop()
{
	using Clock = std::chrono::steady_clock;
	constexpr size_t BlockSamples = 1024;
	const std::vector<int16_t> Silence(BlockSamples, 0);
	Clock::time_point NextBlock = Clock::now();
	while (!bStop)
	{
		std::vector<int16_t> Block;
		{
			std::lock_guard Guard(Mutex);
			if (Written < Pending.size())
			{
				// 2500 samples go out as 1024, 1024 and 452. The copy lets the lock go before the
				// slow write, during which Append may move the storage.
				const size_t Count = std::min(BlockSamples, Pending.size() - Written);
				Block.assign(Pending.begin() + Written, Pending.begin() + Written + Count);
			}
		}
		const bool bAudio = !Block.empty();
		if (!bAudio && !bSilenceWhenDrained)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			// The schedule restarts from now; otherwise samples appended after a pause would go
			// out in a burst to catch up.
			NextBlock = Clock::now();
			continue;
		}
		const std::vector<int16_t>& Out = bAudio ? Block : Silence;
		if (Pace == EPace::RealTime && bAudio)
			std::this_thread::sleep_until(NextBlock);
		const char* Bytes = reinterpret_cast<const char*>(Out.data());
		size_t Left = Out.size() * sizeof(int16_t);
		while (Left > 0 && !bStop)
		{
			// The pipe may take only part of the block, so the position is counted in bytes and
			// the rest is offered again.
			const ssize_t Step = ::write(Fd, Bytes, Left);
			if (Step > 0)
			{
				Bytes += Step;
				Left -= size_t(Step);
				continue;
			}
			if (Step < 0 && errno != EAGAIN && errno != EINTR)
			{
				// The server is gone: drop this block and keep trying, it may come back.
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
				break;
			}
			// The pipe is full: wait for room, but no more than 10 ms at a time, so that a stop
			// request is noticed.
			pollfd P{Fd, POLLOUT, 0};
			::poll(&P, 1, 10);
		}
		if (bAudio)
		{
			std::lock_guard Guard(Mutex);
			// Counts a dropped block as written too, so IsDrained still becomes true while the
			// server is away.
			Written += Block.size();
			BlockTimes.push_back(Clock::now());
			// 1024 samples at 16000 a second last 64000 microseconds; a PaceFactor of 2 halves
			// that to 32000. Adding to the planned time, not to the current one, keeps small
			// delays from piling up.
			NextBlock += std::chrono::microseconds(int64_t(64000.0 / PaceFactor));
		}
		else
		{
			// Shorter than the 64 ms a silent block lasts, so the source does not run dry between
			// blocks.
			std::this_thread::sleep_for(std::chrono::milliseconds(30));
			NextBlock = Clock::now();
		}
	}
}

std::vector<int16_t> LoadRawFile(const std::string& Path)
{
	std::ifstream In(Path, std::ios::binary);
	if (!In)
		return {};
	const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
	// An odd last byte is dropped: 5 bytes give 2 samples. The bytes are taken in the machine's
	// own order, and a file that cannot be opened gives an empty list.
	std::vector<int16_t> Samples(Bytes.size() / 2);
	std::memcpy(Samples.data(), Bytes.data(), Samples.size() * 2);
	return Samples;
}

std::string FixturePath(const std::string& FileName)
{
	return std::string(DORMIK_SPEECH_FIXTURES_DIR) + "/" + FileName;
}

std::vector<int16_t> LoadFixture(const std::string& Name)
{
	return LoadRawFile(FixturePath(Name + ".raw"));
}

// Runs the fixture script in a child process and waits for it. Text is passed as an argument of
// its own, so spaces and quotes in it need no escaping.
bool SynthesisePhrase(const std::string& Text, const std::string& OutBase)
{
	const pid_t Child = ::fork();
	if (Child < 0)
		return false;
	if (Child == 0)
	{
		const char* Argv[] = {"bash", DORMIK_SPEECH_FIXTURE_SCRIPT, "--say", Text.c_str(), OutBase.c_str(), nullptr};
		::execvp("bash", const_cast<char**>(Argv));
		::_exit(127);
	}
	int Status = 0;
	::waitpid(Child, &Status, 0);
	// A child that was killed by a signal, or could not run bash and left with 127, counts as a
	// failure.
	return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

std::string CommittedModelDir()
{
	return std::string(DORMIK_SPEECH_CONTENT_DIR) + "/model/en";
}

// Builds under ProjectDir the layout that InitConfig and the Enable methods look for. Large
// packaged models are linked and the small committed files are copied.
bool MakeModelTree(const std::string& ProjectDir, EDictionary Dictionary)
{
	const std::string Packaged = "/usr/share/pocketsphinx/model/en-us";
	const fs::path Root = fs::path(ProjectDir) / "Content" / "model" / "en";
	const fs::path Committed = CommittedModelDir();
	std::error_code Error;
	fs::create_directories(Root / "grammars", Error);
	fs::create_directories(Root / "language_models", Error);
	if (Error)
		return false;
	const auto Link = [&](const fs::path& Target, const fs::path& At)
	{
		std::error_code E;
		// An existing entry would make create_symlink fail, so it is removed first; that takes
		// away the link and not its target. The exists test follows the new link, so a model
		// package that is not installed gives false.
		fs::remove(At, E);
		fs::create_symlink(Target, At, E);
		return !E && fs::exists(At);
	};
	const auto Copy = [&](const fs::path& From, const fs::path& To)
	{
		std::error_code E;
		fs::copy_file(From, To, fs::copy_options::overwrite_existing, E);
		return !E;
	};
	bool bOk = Link(Packaged + "/en-us", Root / "en");
	// &= evaluates its right side even when bOk is already false, so one missing piece does not
	// keep the others from being made.
	bOk &= Dictionary == EDictionary::Full ? Link(Packaged + "/cmudict-en-us.dict", Root / "en.dict")
	                                       : Copy(Committed / "commands.dict", Root / "en.dict");
	bOk &= Copy(Committed / "grammars" / "commands.gram", Root / "grammars" / "commands.gram");
	bOk &= Copy(Committed / "language_models" / "commands.lm", Root / "language_models" / "commands.lm");
	// The link ends in ".lm" although its target is a binary model, because EnableLanguageModel
	// adds that ending to the name.
	bOk &= Link(Packaged + "/en-us.lm.bin", Root / "language_models" / "en-us.lm");
	return bOk;
}
} // namespace SpeechTest
