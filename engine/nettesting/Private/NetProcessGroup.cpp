/*
 * Runs child processes under one shared deadline and collects what they print. Start gives each
 * child a pipe for stdout and stderr, and PumpOutput moves whatever has arrived into the child's
 * Output. WaitForLine and WaitAll keep pumping until they have their answer or time is up, and
 * KillAll ends what is left. The section functions at the end mark a block of text in one
 * process's output and find it again in another.
 */
#include "Testing/NetProcessGroup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The time runs from construction and is shared by all children and waits, not renewed for each.
FNetProcessGroup::FNetProcessGroup(double TimeoutSeconds)
    : Deadline(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(TimeoutSeconds)))
{
}

FNetProcessGroup::~FNetProcessGroup()
{
	KillAll();
}

// Returns the child's index for FindLine and WaitForLine, or -1 with the reason kept for Describe.
int32 FNetProcessGroup::Start(const FString& Name, const FString& Program, const std::vector<FString>& Args)
{
	int Fds[2];
	// Close-on-exec keeps these descriptors out of other children; a stray write end would hold
	// off the end of output. The dup2 copies lose the flag, so the child keeps its stdout and
	// stderr.
	if (::pipe2(Fds, O_CLOEXEC) != 0)
	{
		StartErrors += Name.Str() + ": pipe: " + std::strerror(errno) + "\n";
		return -1;
	}
	posix_spawn_file_actions_t Actions;
	posix_spawn_file_actions_init(&Actions);
	posix_spawn_file_actions_adddup2(&Actions, Fds[1], STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&Actions, Fds[1], STDERR_FILENO);
	std::vector<char*> Argv;
	Argv.push_back(const_cast<char*>(*Program));
	for (const FString& Arg : Args)
		Argv.push_back(const_cast<char*>(*Arg));
	Argv.push_back(nullptr);
	pid_t Pid = -1;
	// posix_spawn returns the error number instead of setting errno. The parent then closes its
	// own write end, or reading would never reach the end.
	const int Error = ::posix_spawn(&Pid, *Program, &Actions, nullptr, Argv.data(), environ);
	posix_spawn_file_actions_destroy(&Actions);
	::close(Fds[1]);
	if (Error != 0)
	{
		::close(Fds[0]);
		StartErrors += Name.Str() + ": cannot start " + Program.Str() + ": " + std::strerror(Error) + "\n";
		return -1;
	}
	::fcntl(Fds[0], F_SETFL, ::fcntl(Fds[0], F_GETFL, 0) | O_NONBLOCK);
	FChild Child;
	Child.Name = Name.Str();
	Child.Pid = Pid;
	Child.Pipe = Fds[0];
	Children.push_back(std::move(Child));
	return int32(Children.size()) - 1;
}

// Clamped at zero, since a negative timeout would make poll wait forever.
int FNetProcessGroup::RemainingMs() const
{
	const auto Left =
	    std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
	return Left.count() > 0 ? int(Left.count()) : 0;
}

// False means no pipe is open or poll failed. A timeout still returns true, so callers check the
// deadline themselves.
bool FNetProcessGroup::PumpOutput(int TimeoutMs)
{
	std::vector<pollfd> Fds;
	// Runs parallel to Fds. The pointers hold because no child is added during the call.
	std::vector<FChild*> Owners;
	for (FChild& Child : Children)
		if (Child.Pipe >= 0)
		{
			Fds.push_back({Child.Pipe, POLLIN, 0});
			Owners.push_back(&Child);
		}
	if (Fds.empty())
		return false;
	const int Ready = ::poll(Fds.data(), Fds.size(), TimeoutMs);
	if (Ready < 0 && errno != EINTR)
		return false;
	for (size_t I = 0; I < Fds.size(); ++I)
	{
		// A hangup may come without POLLIN, and it takes a read to see the end of output.
		if (!(Fds[I].revents & (POLLIN | POLLHUP | POLLERR)))
			continue;
		char Buffer[4096];
		// The pipe is non-blocking, so this empties it and stops at EAGAIN.
		for (;;)
		{
			const ssize_t Got = ::read(Fds[I].fd, Buffer, sizeof(Buffer));
			if (Got > 0)
			{
				Owners[I]->Output.append(Buffer, size_t(Got));
				continue;
			}
			if (Got < 0 && (errno == EAGAIN || errno == EINTR))
				break;
			// End of the output: the child closed it (it has exited, or is about to).
			::close(Owners[I]->Pipe);
			Owners[I]->Pipe = -1;
			break;
		}
	}
	return true;
}

// Does nothing for a child already reaped, whose pid the system may have reused. Without bBlock,
// waitpid returns 0 while the child runs and it stays unmarked.
void FNetProcessGroup::Reap(FChild& Child, bool bBlock)
{
	if (Child.bExited || Child.Pid < 0)
		return;
	int Status = 0;
	const pid_t Done = ::waitpid(Child.Pid, &Status, bBlock ? 0 : WNOHANG);
	if (Done != Child.Pid)
		return;
	Child.bExited = true;
	// A child ended by a signal has no exit code and gets -1.
	Child.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

namespace
{
// Whole lines from Scanned on; Scanned moves past what was looked at.
bool FindLineFrom(const std::string& Output, size_t& Scanned, const std::string& Prefix, FString* OutRest)
{
	for (;;)
	{
		// An unfinished last line leaves Scanned at its start, so it is matched whole once the
		// rest arrives.
		const size_t End = Output.find('\n', Scanned);
		if (End == std::string::npos)
			return false;
		const size_t Begin = Scanned;
		Scanned = End + 1;
		// With prefix "PORT ", the line "PORT 7777" yields "7777". The length test stops a prefix
		// from matching across the newline.
		if (Output.compare(Begin, Prefix.size(), Prefix) == 0 && End - Begin >= Prefix.size())
		{
			if (OutRest)
				*OutRest = Output.substr(Begin + Prefix.size(), End - Begin - Prefix.size());
			return true;
		}
	}
}
} // namespace

bool FNetProcessGroup::FindLine(int32 Index, const FString& Prefix, FString* OutRest) const
{
	size_t Scanned = 0;
	return FindLineFrom(Children[Index].Output, Scanned, Prefix.Str(), OutRest);
}

bool FNetProcessGroup::WaitForLine(int32 Index, const FString& Prefix, FString* OutRest)
{
	// Kept between pumps so that old output is not searched again. Each new call starts from the
	// top, so the same prefix finds the same line.
	size_t Scanned = 0;
	for (;;)
	{
		if (FindLineFrom(Children[Index].Output, Scanned, Prefix.Str(), OutRest))
			return true;
		// Tested after the search, so lines that came just before the pipe closed are still found.
		if (Children[Index].Pipe < 0 || PastDeadline())
			return false;
		PumpOutput(RemainingMs());
	}
}

bool FNetProcessGroup::WaitAll()
{
	// Output first (a child blocked on a full pipe would never exit), then the exit status.
	while (!PastDeadline() && PumpOutput(RemainingMs()))
	{
	}
	for (FChild& Child : Children)
	{
		while (!Child.bExited && !PastDeadline())
		{
			Reap(Child, false);
			if (!Child.bExited)
				::poll(nullptr, 0, 10);
		}
	}
	bool bAll = true;
	for (const FChild& Child : Children)
		bAll = bAll && Child.bExited;
	// One child that missed the deadline makes the result false, and all those still running are
	// killed.
	if (!bAll)
		KillAll();
	return bAll;
}

void FNetProcessGroup::KillAll()
{
	for (FChild& Child : Children)
	{
		if (!Child.bExited && Child.Pid > 0)
		{
			::kill(Child.Pid, SIGKILL);
			Child.bKilled = true;
			// SIGKILL cannot be caught, so this waits for the end and leaves no zombie.
			Reap(Child, true);
		}
		if (Child.Pipe >= 0)
		{
			char Buffer[4096];
			ssize_t Got;
			// Saves the last output for Describe before the pipe closes.
			while ((Got = ::read(Child.Pipe, Buffer, sizeof(Buffer))) > 0)
				Child.Output.append(Buffer, size_t(Got));
			::close(Child.Pipe);
			Child.Pipe = -1;
		}
	}
}

FString FNetProcessGroup::Describe() const
{
	std::string Out = StartErrors;
	for (const FChild& Child : Children)
	{
		Out += "--- " + Child.Name + " (pid " + std::to_string(Child.Pid) + ", ";
		if (Child.bKilled)
			Out += "killed at the deadline";
		else if (!Child.bExited)
			Out += "still running";
		else
			Out += "exit " + std::to_string(Child.ExitCode);
		Out += ")\n" + Child.Output;
		if (!Child.Output.empty() && Child.Output.back() != '\n')
			Out += "\n";
	}
	return FString(std::move(Out));
}

void PrintNetSection(const FString& Name, const FString& Text)
{
	std::printf("<<< %s\n%s", *Name, *Text);
	// The closing marker must start a line, or FindNetSection rejects the section.
	if (!Text.IsEmpty() && Text.Str().back() != '\n')
		std::printf("\n");
	std::printf(">>> %s\n", *Name);
	// Output to a pipe is buffered in blocks; flushing lets the reader see the section now.
	std::fflush(stdout);
}

bool FindNetSection(const FString& Output, const FString& Name, FString& OutText)
{
	const std::string& Text = Output.Str();
	const std::string Open = "<<< " + Name.Str() + "\n";
	const std::string Close = ">>> " + Name.Str() + "\n";
	// Searches from the back, so the latest section of that name wins. Its text keeps the final
	// newline: "x" printed comes back as "x\n".
	size_t Begin = Text.rfind(Open);
	if (Begin == std::string::npos || (Begin != 0 && Text[Begin - 1] != '\n'))
		return false;
	Begin += Open.size();
	const size_t End = Text.find(Close, Begin);
	if (End == std::string::npos || (End != 0 && Text[End - 1] != '\n'))
		return false;
	OutText = FString(Text.substr(Begin, End - Begin));
	return true;
}
