// A child program writing two slots through every kind of save is killed at random moments, again and again in the
// same folder. After each kill every file is the one it was before that child started or a whole file of one
// generation the child started; no backup is newer than its file; no temporary file shows as a slot or a user.
#include "Core/FileHelper.h"
#include "Core/FileManager.h"
#include "QVLActionFixture.h"
#include "QVLCrashWorld.h"
#include "QVLFunctionLibrary.h"
#include "Testing/TestScale.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child program again and again on one save folder, kills it after a random delay and
// judges what it left on disk. FChildRun owns the process and the pipe on which the child reports
// each generation and phase it begins; those reports bound what a changed file may hold. The
// fixture reads files back through the plugin's own loaders and boils each down to one number: a
// generation, Missing or Torn. A round compares the folder before and after the kill, and the next
// child starts above the highest generation reported.
extern char** environ;

namespace
{
constexpr int32 Kills = RoundsForBuild(100, 15);

// A file that is not there reads as this; a damaged one, or one whose records disagree, as Torn.
constexpr int32 Missing = -1;
// Both marks are negative, so a test for >= 0 is enough to tell a whole file. Torn is the lower
// one, which SlotInfoGeneration relies on when it clamps.
constexpr int32 Torn = -2;

// One child and the read end of its standard output. Start comes first, then as many Reads as
// wanted, then one Kill, which reaps the process and closes the pipe.
struct FChildRun
{
	pid_t Pid = -1;
	int Out = -1;
	// Output after the last newline. A line the kill cut short stays here and is never parsed.
	std::string Pending;
	TArray<FString> Lines;

	bool Start(const FString& Folder, int32 FirstGeneration)
	{
		int Pipe[2];
		if (::pipe(Pipe) != 0)
			return false;
		posix_spawn_file_actions_t Actions;
		posix_spawn_file_actions_init(&Actions);
		// The write end becomes the child's standard output; the read end is closed in the child
		// because only the test reads.
		posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
		posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
		const std::string Path = QVL_CRASH_CHILD;
		const std::string Dir = *Folder;
		const std::string First = std::to_string(FirstGeneration);
		// posix_spawn wants non-const argument pointers ended by a null. The three strings are
		// locals, so they outlive the call.
		char* Args[] = {const_cast<char*>(Path.c_str()), const_cast<char*>(Dir.c_str()),
		                const_cast<char*>(First.c_str()), nullptr};
		const int Result = posix_spawn(&Pid, Path.c_str(), &Actions, nullptr, Args, environ);
		// The test's own copy of the write end has to go right after the spawn: while it is open,
		// read would never see the end of the output once the child is dead.
		posix_spawn_file_actions_destroy(&Actions);
		::close(Pipe[1]);
		Out = Pipe[0];
		return Result == 0;
	}
	// Reads what the child wrote, for up to Milliseconds; false once its output has closed.
	bool Read(int Milliseconds)
	{
		// A timeout and a failed poll both count as "nothing yet" and return true; only a read
		// that gets no bytes ends the stream.
		pollfd Poll{Out, POLLIN, 0};
		if (::poll(&Poll, 1, Milliseconds) <= 0)
			return true;
		char Buffer[4096];
		const ssize_t Got = ::read(Out, Buffer, sizeof(Buffer));
		if (Got <= 0)
			return false;
		Pending.append(Buffer, size_t(Got));
		// One read can bring several lines or part of one: "3 A x\n4 A" adds "3 A x" to Lines and
		// leaves "4 A" until its newline arrives.
		for (size_t End; (End = Pending.find('\n')) != std::string::npos;)
		{
			Lines.Add(FString(Pending.substr(0, End).c_str()));
			Pending.erase(0, End + 1);
		}
		return true;
	}
	// SIGKILL cannot be caught, so the child finishes and flushes nothing. Waiting for its death
	// before draining means that no further line can arrive after the last read.
	void Kill()
	{
		::kill(Pid, SIGKILL);
		int Status = 0;
		::waitpid(Pid, &Status, 0);
		// Lines still in the pipe may name a newer generation; were they dropped, a file of that
		// generation would count as torn. Read also returns true when nothing came, so the poll
		// inside the loop is what stops it on an empty pipe.
		while (Read(0) && Lines.Num() < 1000000)
		{
			pollfd Poll{Out, POLLIN, 0};
			if (::poll(&Poll, 1, 0) <= 0)
				break;
		}
		::close(Out);
	}
};

// A file as it stood at one moment. The bytes are kept so that a round can tell an untouched file
// from a rewritten one.
struct FEntry
{
	FString Path;
	TArray<uint8> Bytes;
};
} // namespace

class FQVLCrashSafetyTest : public FQVLActionTest
{
protected:
	void SetUp() override
	{
		// The base fixture has to run first: it makes the engine, world and game instance that are
		// used and partly replaced below.
		FQVLActionTest::SetUp();
		// The child's world: records are read back as those of its level.
		Engine.DestroyWorld(World);
		World = Engine.CreateWorld(QVLCrash::WorldName);
		World->SetGameInstance(GameInstance);
		GameInstance->SetWorld(World);
		BuildWorld();
		Settings->FileSaveMethod = FM_Desktop;
		Settings->bAutoBackup = true;
		Settings->MultiLevelSaving = ML_Stream;
		// Folder goes to the child as its argument, and SaveDir below it is what the snapshots
		// list, so both sides work on the same files.
		Folder = Engine.GetProjectFolder().GetDir();
		SaveDir = Folder + "Saved/SaveGames/";
	}

	TArray<FEntry> FilesOf(const FString& Dir) const
	{
		TArray<FString> Found;
		// Files only, from all subfolders, so backups and leftover temporary files are in the
		// snapshot too.
		IFileManager::Get().FindFilesRecursive(Found, Dir, "*", true, false);
		TArray<FEntry> Out;
		for (const FString& Path : Found)
		{
			FEntry& Entry = Out.AddDefaulted_GetRef();
			Entry.Path = Path;
			FFileHelper::LoadFileToArray(Entry.Bytes, Path);
		}
		return Out;
	}
	// Null when the path is absent. The pointer leads into Entries and holds only while that array
	// is unchanged.
	static const FEntry* FindEntry(const TArray<FEntry>& Entries, const FString& Path)
	{
		return Entries.FindByPredicate([&Path](const FEntry& E) { return E.Path == Path; });
	}

	// The generation every record of a level file carries.
	int32 LevelGeneration(const FString& SaveName)
	{
		if (!Exists(SaveName))
			return Missing;
		// Records held from the file read before must go, or they could pass for the content of
		// this one.
		Save->ClearMultiLevelSave();
		Save->SavedGameMode = FGameObjectSaveData();
		Save->SavedGameState = FGameObjectSaveData();
		if (!Save->LoadSaveFile(DATA_Level, SaveName, nullptr, false))
			return Torn;
		TArray<int32> Seen;
		// The live actors are marked first: a record that restores nothing leaves -1 behind, which
		// Agreed turns into Torn.
		Mode->Round = Missing;
		State->Clock = Missing;
		Save->LoadActorData(Mode, Save->SavedGameMode);
		Save->LoadActorData(State, Save->SavedGameState);
		Seen.Add(Mode->Round);
		Seen.Add(State->Clock);
		int32 Records = 0;
		for (const FActorSaveData& Record : Save->SavedActors)
		{
			// A fresh actor for each record, so that no value carries over from the record before;
			// it is destroyed again to keep the world from filling up.
			auto* Probe = static_cast<AQVLSaveActor*>(World->SpawnActor(AQVLSaveActor::StaticClass()));
			Probe->Health = Missing;
			Save->ApplyActorSaveData(Probe, Record);
			Seen.Add(Probe->Health);
			Probe->Destroy();
			++Records;
		}
		// Records that agree are not enough: a file that lost some of them is torn as well.
		if (Records != QVLCrash::Boxes + QVLCrash::Crates)
			return Torn;
		return Agreed(Seen);
	}
	// The generation of the controller, pawn and player state records of a player file (of a slot or custom).
	int32 PlayerGeneration(const FString& SaveName, bool bCustom)
	{
		if (!Exists(SaveName))
			return Missing;
		// Read again and again into the same player: the marks of the last restore go first.
		TArray<AActor*> Targets = {Controller, Pawn};
		if (auto* PlayerState = Cast<AQVLTestPlayerState>(Controller->PlayerState))
		{
			PlayerState->Score = Missing;
			Targets.Add(PlayerState);
		}
		for (AActor* Target : Targets)
			Target->Tags.Remove(FName("QVL_HasLoaded"));
		// Reset for the same reason as in LevelGeneration: a value that was not restored must not
		// look like the last file's generation.
		Controller->Gold = Missing;
		Pawn->Ammo = Missing;
		if (bCustom)
		{
			if (!UQVLFunctionLibrary::LoadPlayerActorsCustom(Controller, QVLCrash::PlayerFile))
				return Torn;
		}
		else
		{
			if (!Save->LoadSaveFile(DATA_Player, SaveName, nullptr, false))
				return Torn;
			Save->RestorePlayer(Controller);
		}
		TArray<int32> Seen = {Controller->Gold, Pawn->Ammo};
		if (auto* PlayerState = Cast<AQVLTestPlayerState>(Controller->PlayerState))
			Seen.Add(PlayerState->Score);

		return Agreed(Seen);
	}
	int32 SlotInfoGeneration(const FString& SaveName)
	{
		if (!Exists(SaveName))
			return Missing;
		UQVLInfoSaveGame* Info = Save->LoadSlotInfoObject(SaveName, Save->GetSlotInfoClassPath());
		// The generation is carried in the time stamp. The clamp turns anything below -2 into
		// Torn, so callers see no other negative number.
		return Info ? std::max(Torn, QVLCrash::GenerationOf(Info->SlotInfo.TimeStamp)) : Torn;
	}
	template <typename T>
	int32 CustomGeneration(const FString& SaveName)
	{
		if (!Exists(SaveName))
			return Missing;
		// The cast gives null for an object of another class as well as for none at all, and both
		// read as Torn.
		auto* Object = Cast<T>(Save->LoadCustomSaveObject(SaveName, T::StaticClass()->GetPathName()));
		return Object ? Object->Generation : Torn;
	}
	// {7, 7, 7} gives 7. {7, 7, 8} gives Torn, and so do {-1, -1}, where nothing was restored, and
	// an empty list.
	static int32 Agreed(const TArray<int32>& Seen)
	{
		for (const int32 Generation : Seen)
			if (Generation != Seen[0] || Generation < 0)
				return Torn;
		return Seen.IsEmpty() ? Torn : Seen[0];
	}

	FString Folder;
	FString SaveDir;
};

TEST_F(FQVLCrashSafetyTest, AChildKilledMidSaveLeavesEveryFileOldOrWholeAndNoBackupNewer)
{
	// Every file the child writes, by save name, with how it is read back.
	struct FKind
	{
		FString SaveName;
		std::function<int32(const FString&)> Generation;
		// False for the slot info and the custom saves, which the backup check below then passes
		// over.
		bool bBackedUp;
	};
	TArray<FKind> Kinds;
	for (const char* Slot : QVLCrash::Slots)
	{
		Kinds.Add(
		    {Save->MakeSlotFileName(Slot, "Level"), [this](const FString& N) { return LevelGeneration(N); }, true});
		Kinds.Add({Save->MakeSlotFileName(Slot, "Player"),
		           [this](const FString& N) { return PlayerGeneration(N, false); }, true});
		Kinds.Add(
		    {Save->MakeSlotFileName(Slot, "Slot"), [this](const FString& N) { return SlotInfoGeneration(N); }, false});
		Kinds.Add({Save->MakeCustomFileName(true, Slot, "Journal"),
		           [this](const FString& N) { return CustomGeneration<UQVLCrashJournal>(N); }, false});
	}
	Kinds.Add({Save->MakeCustomFileName(false, FString(), "Settings"),
	           [this](const FString& N) { return CustomGeneration<UQVLCrashSettings>(N); }, false});
	Kinds.Add({Save->MakeCustomPlayerFileName(QVLCrash::PlayerFile),
	           [this](const FString& N) { return PlayerGeneration(N, true); }, true});
	for (const FKind& Kind : Kinds)
		ASSERT_FALSE(Kind.SaveName.IsEmpty());

	// The fixed seed repeats the same delays in each run; where in a save the kill lands still
	// depends on the machine.
	std::mt19937 Random(20261219);
	std::uniform_int_distribution<int> Delay(0, 120);
	std::map<std::string, int32> Phases;
	int32 TornFiles = 0, NewerBackups = 0, StrayTemporaries = 0, MostStray = 0, MixedSlots = 0, Generations = 0;
	int32 NextGeneration = 1;
	for (int32 KillIndex = 0; KillIndex < Kills; ++KillIndex)
	{
		const TArray<FEntry> Before = FilesOf(SaveDir);
		FChildRun Child;
		ASSERT_TRUE(Child.Start(Folder, NextGeneration)) << "could not start " << QVL_CRASH_CHILD;
		// The kill comes a random moment after the child's first phase began.
		for (int32 Wait = 0; Wait < 400 && Child.Lines.IsEmpty(); ++Wait)
			if (!Child.Read(50))
				break;
		// Up to 400 reads of 50 ms, about 20 seconds, were allowed for the first line.
		ASSERT_FALSE(Child.Lines.IsEmpty()) << "the child reported nothing";
		ASSERT_FALSE(Child.Lines[0].Contains("failed")) << *Child.Lines[0];
		const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Delay(Random));
		// Reading goes on during the delay so that the child does not stall on a full pipe. It
		// stops early if the child closes its output.
		while (std::chrono::steady_clock::now() < Until && Child.Read(1))
		{
		}
		Child.Kill();
		// An empty range to begin with: if no line parses, no generation counts as this child's
		// and the next child starts at the same number.
		int32 LastStarted = NextGeneration - 1;
		std::string LastPhase = "boot";
		for (const FString& Line : Child.Lines)
		{
			ASSERT_FALSE(Line.Contains("failed")) << *Line;
			int Generation = 0;
			char Slot[32] = {}, Phase[32] = {};
			// Lines without all three fields are skipped. The width of 31 leaves room for the
			// terminator in the 32-byte arrays.
			if (std::sscanf(*Line, "%d %31s %31s", &Generation, Slot, Phase) == 3)
			{
				LastStarted = std::max(LastStarted, Generation);
				LastPhase = Phase;
			}
		}
		++Phases[LastPhase];
		// With a first generation of 5 and a last one of 7 this adds 3.
		Generations += LastStarted - NextGeneration + 1;

		const TArray<FEntry> After = FilesOf(SaveDir);
		const auto IsThisChilds = [&](int32 Generation)
		{ return Generation >= NextGeneration && Generation <= LastStarted; };
		TMap<FString, int32> Read;
		for (const FKind& Kind : Kinds)
		{
			const FString Path = UQVLObject::GetSaveFilePath(Kind.SaveName);
			const FEntry* Old = FindEntry(Before, Path);
			const FEntry* Now = FindEntry(After, Path);
			// Read even when the file turns out unchanged, because the backup and mixed-slot
			// checks below need the number.
			const int32 Generation = Kind.Generation(Kind.SaveName);
			Read.Add(Kind.SaveName, Generation);
			// Absent both times or the same bytes is fine. Anything else must be there and belong
			// to this child: with generations 12..14, a changed file reading 13 passes, while one
			// reading 11 or one that vanished fails.
			if ((!Old && !Now) || (Old && Now && Old->Bytes == Now->Bytes))
				continue;
			if (!Now || !IsThisChilds(Generation))
			{
				++TornFiles;
				ADD_FAILURE() << "kill " << KillIndex << " in " << LastPhase << ": " << *Kind.SaveName << " reads as "
				              << Generation << ", generations " << NextGeneration << ".." << LastStarted;
			}
		}
		// A backup is whole and never newer than its file.
		for (const FKind& Kind : Kinds)
		{
			const FString Backup = Save->GetBackupFileName(Kind.SaveName);
			if (!Kind.bBackedUp || Backup.IsEmpty() || !Exists(Backup))
				continue;
			const int32 Generation = Kind.Generation(Backup);
			const int32 Main = *Read.Find(Kind.SaveName);
			// The backup exists here, so a negative number means it is damaged. Beside a file of
			// generation 9, a backup of 8 passes and one of 10 fails; with no readable file there
			// is nothing to compare.
			if (Generation < 0 || (Main >= 0 && Generation > Main))
			{
				++NewerBackups;
				ADD_FAILURE() << "kill " << KillIndex << ": backup " << *Backup << " reads as " << Generation
				              << ", its file as " << Main;
			}
		}
		for (const char* Slot : QVLCrash::Slots)
		{
			const int32 Level = *Read.Find(Save->MakeSlotFileName(Slot, "Level"));
			const int32 Player = *Read.Find(Save->MakeSlotFileName(Slot, "Player"));
			// Counted for the printed tally only, not failed: a kill between the two writes leaves
			// each file whole but of different generations.
			MixedSlots += Level >= 0 && Player >= 0 && Level != Player;
		}
		int32 Stray = 0;
		for (const FEntry& Entry : After)
			Stray += Entry.Path.Contains(".tmp");
		StrayTemporaries += Stray;
		MostStray = std::max(MostStray, Stray);
		for (const FString& Slot : Save->GetSortedSaveSlots())
			EXPECT_TRUE(Slot == QVLCrash::Slots[0] || Slot == QVLCrash::Slots[1]) << *Slot;
		EXPECT_TRUE(Save->GetAllSaveUsers().IsEmpty());
		// A generation that was begun is never reused, even if little of it was written; otherwise
		// files of two children could carry the same number.
		NextGeneration = LastStarted + 1;
	}
	EXPECT_EQ(TornFiles, 0);
	EXPECT_EQ(NewerBackups, 0);
	// Guards against an empty success: children that never report a generation would leave nothing
	// to find torn.
	EXPECT_GT(Generations, 0) << "the children never got past their first generation";
	FString Tally;
	for (const auto& [Phase, Count] : Phases)
		Tally += FString::Printf("%s %d, ", Phase.c_str(), Count);
	std::printf(
	    "crash safety: %d kills over %d generations; last phase begun: %s torn files %d, newer backups %d, "
	    "stray temporary files seen after kills %d, at most %d at once (the next write into their folder sweeps "
	    "them), slots with player and level files of different generations %d\n",
	    Kills, Generations, *Tally, TornFiles, NewerBackups, StrayTemporaries, MostStray, MixedSlots);
	// They do not pile up: each write sweeps its folder's leftovers.
	EXPECT_LE(MostStray, 8);
}
