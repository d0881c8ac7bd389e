// The sample game: boots the stand-in engine and the plug-in modules that exist, plays a scripted session and
// prints what happened.
#include "Async/Async.h"
#include "Async/TaskGraph.h"
#include "Containers/Ticker.h"
#include "Core/ConfigCacheIni.h"
#include "Core/FileHelper.h"
#include "Core/FileManager.h"
#include "Core/Paths.h"
#include "Framework/PlatformFeaturesModule.h"
#include "Framework/SaveGameSystem.h"
#include "Modules/ModuleManager.h"
#include "SampleCamera.h"
#include "SampleMissions.h"
#include "SampleNet.h"
#include "SampleNetStateMachine.h"
#include "SampleSave.h"
#include "SampleSlotMemory.h"
#include "SampleSpeech.h"
#include "SampleStateMachine.h"
#include "SampleTimelines.h"
#include "SampleWorld.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char* const DefaultEngineIni = "; Engine settings of the Dormik sample project.\n"
                                     "[/Script/Engine.Engine]\n"
                                     "GameName=Dormik\n";
// In these files a leading + adds an entry to an array setting, so each such line contributes one
// key and value pair.
const char* const DefaultGameIni = "; Game settings of the Dormik sample project.\n"
                                   "[/Script/EngineSettings.GeneralProjectSettings]\n"
                                   "ProjectName=Dormik Sample\n"
                                   "\n"
                                   "[/Script/GlobalVarSystem.GlobalVarSettings]\n"
                                   "+DefaultInts=(Value=3,Key=(TagName=\"Game.Score\"))\n"
                                   "+DefaultStrings=(Value=\"intro\",Key=(TagName=\"Game.Stage\"))\n";

// A project folder the user did not prepare gets the default configuration.
bool PrepareProject(const FString& Dir)
{
	IFileManager& FM = IFileManager::Get();
	const FString Config = FPaths::Combine(Dir, "Config");
	// The true argument also creates missing parent folders, so Dir itself need not exist yet.
	if (!FM.MakeDirectory(Config, true) || !FM.MakeDirectory(FPaths::Combine(Dir, "Saved"), true))
		return false;
	const std::pair<const char*, const char*> Files[] = {{"DefaultEngine.ini", DefaultEngineIni},
	                                                     {"DefaultGame.ini", DefaultGameIni}};
	for (const auto& [Name, Text] : Files)
	{
		const FString Path = FPaths::Combine(Config, Name);
		// Only missing files are written, so a configuration the user has edited survives. A
		// folder that has just DefaultEngine.ini gets DefaultGame.ini added and nothing else
		// changed.
		if (!FPaths::FileExists(Path) && !FFileHelper::SaveStringToFile(FString(Text), Path))
			return false;
	}
	return true;
}

void PrintUsage()
{
	std::printf(
	    "Usage: DormikSample [--project DIR] [--say TEXT]\n"
	    "       DormikSample --server PORT | --client 127.0.0.1:PORT [--seconds S] [--loss PCT] [--seed N]\n"
	    "       DormikSample --machines --server PORT | --client 127.0.0.1:PORT [--seconds S] [--loss PCT] [--seed N]\n"
	    "  --server PORT  serve the networked game on 127.0.0.1 (0 picks a free port and prints it)\n"
	    "  --client ADDR  play a client of the server at ADDR (loopback addresses only)\n"
	    "  --seconds S    stop after S seconds (default 30); --loss PCT --seed N condition the socket\n"
	    "  --machines     serve or play the networked state machines (a door, the player's pawn) instead\n"
	    "  --project DIR  project folder holding Config/ (DefaultEngine.ini, DefaultGame.ini) and Saved/;\n"
	    "                 created with the default configuration when missing (default: ./DormikProject)\n"
	    "  --say TEXT     a further phrase for the speech recogniser, synthesised at run time\n");
}
} // namespace

// Parses the options, then either hands over to one of the four network modes or plays the whole
// local session section by section. The exit code is 0 when the checked sections succeed, 1 when
// one fails or the project folder cannot be prepared, and 2 for an unknown argument. The network
// modes return their own code.
int main(int Argc, char** Argv)
{
	FString Project = "DormikProject";
	const char* SayText = nullptr;
	FSampleNetOptions NetOptions;
	bool bServer = false, bClient = false, bMachines = false;
	for (int I = 1; I < Argc; ++I)
	{
		// Help ends the run as soon as it is reached, so arguments after it are not checked, while
		// an unknown argument before it still gives exit code 2.
		if (!std::strcmp(Argv[I], "--help") || !std::strcmp(Argv[I], "-h"))
		{
			PrintUsage();
			return 0;
		}
		if (!std::strcmp(Argv[I], "--project") && I + 1 < Argc)
			Project = Argv[++I];
		else if (!std::strcmp(Argv[I], "--say") && I + 1 < Argc)
			SayText = Argv[++I];
		else if (!std::strcmp(Argv[I], "--server") && I + 1 < Argc)
		{
			bServer = true;
			NetOptions.Port = std::atoi(Argv[++I]);
		}
		else if (!std::strcmp(Argv[I], "--client") && I + 1 < Argc)
		{
			bClient = true;
			NetOptions.ServerAddress = Argv[++I];
		}
		else if (!std::strcmp(Argv[I], "--machines"))
			bMachines = true;
		else if (!std::strcmp(Argv[I], "--seconds") && I + 1 < Argc)
			NetOptions.Seconds = std::atof(Argv[++I]);
		else if (!std::strcmp(Argv[I], "--loss") && I + 1 < Argc)
			NetOptions.LossPercent = std::atof(Argv[++I]);
		else if (!std::strcmp(Argv[I], "--seed") && I + 1 < Argc)
			NetOptions.Seed = std::strtoull(Argv[++I], nullptr, 10);
		else
		{
			std::fprintf(stderr, "Unknown argument: %s (try --help)\n", Argv[I]);
			return 2;
		}
	}

	// The machine modes are tested first because the plain server and client checks below would
	// match the same flags. If both --server and --client are given, the server runs. All four
	// modes return before the project folder is touched or the modules are started.
	if (bMachines && bServer)
		return RunSampleNetMachinesServer(NetOptions.Port, NetOptions.Seconds, NetOptions.LossPercent, NetOptions.Seed);
	if (bMachines && bClient)
		return RunSampleNetMachinesClient(NetOptions.ServerAddress, NetOptions.Seconds, NetOptions.LossPercent,
		                                  NetOptions.Seed);
	if (bServer)
		return RunSampleNetServer(NetOptions);
	if (bClient)
		return RunSampleNetClient(NetOptions);

	// The order matters from here: the path is made absolute, the folder and its files are
	// created, and only then is it set as the project directory, so the configuration read below
	// finds its files in place.
	Project = FPaths::ConvertRelativePathToFull(Project);
	if (!PrepareProject(Project))
	{
		std::fprintf(stderr, "Cannot prepare the project folder %s\n", *Project);
		return 1;
	}
	FPaths::SetProjectDir(Project);
	std::printf("Project folder: %s\n", *FPaths::ProjectDir());

	FString GameName;
	FConfigCacheIni::Get().GetString("/Script/Engine.Engine", "GameName", GameName,
	                                 FConfigCacheIni::GetConfigFilename("Engine"));
	std::printf("Engine config: game name \"%s\"\n", *GameName);

	// Comes after the project directory is set and before the sections that use the modules;
	// ShutdownAll is its counterpart after the last section.
	FModuleManager::Get().StartupAllRegistered();

	// A few frames of the engine loop: the core ticker, then the game-thread queue fed by a background worker.
	std::atomic<int32> BackgroundDone{0};
	// A plain integer is enough because TasksRun is changed and read only on the game thread.
	// BackgroundDone is atomic because several workers may increment it at once.
	int32 TasksRun = 0;
	int32 Ticks = 0;
	// A ticker stays registered while its callback returns true. The 299th call returns true and
	// the 300th returns false, so it removes itself on the last of the 300 frames below.
	FTSTicker::GetCoreTicker().AddTicker([&Ticks](float) { return ++Ticks < 300; });
	for (int32 I = 0; I < 8; ++I)
		AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask,
		          [&BackgroundDone, &TasksRun]
		          {
			          // The game-thread task is queued before BackgroundDone is raised, so a count
			          // of 8 means that all eight hand-overs are already in the queue.
			          AsyncTask(ENamedThreads::GameThread, [&TasksRun] { ++TasksRun; });
			          ++BackgroundDone;
		          });
	for (int32 Frame = 0; Frame < 300; ++Frame)
	{
		// The step is a fixed 1/60 s whatever the loop's real speed, so 300 frames amount to 5 s
		// of ticker time and may pass much faster on the clock.
		FTSTicker::GetCoreTicker().Tick(1.0f / 60.0f);
		FTaskGraph::ProcessGameThreadTasks();
	}
	// The loop above does not wait for the workers, so some may still be running. Pumping until
	// both counts reach 8 makes the printed numbers final and runs the tasks still queued.
	FTaskGraph::PumpGameThreadUntil([&] { return BackgroundDone.load() == 8 && TasksRun == 8; });
	std::printf("Ran 300 frames: core ticker ticked %d times, %d background jobs handed %d tasks to the game thread\n",
	            Ticks, BackgroundDone.load(), TasksRun);

	std::printf("World session:\n");
	const FSampleWorldSummary World = RunSampleWorld(300);
	std::printf("  %d frames at 60 Hz: game time %.2f s, real time %.2f s\n", World.Frames, World.GameTime,
	            World.RealTime);
	// %lld expects long long, and the counters' integer type may be a different one of the same
	// width on some platforms, hence the casts.
	std::printf("  %d actors with %d components; %lld actor ticks, %lld rotor ticks, a 1 s timer fired %d times\n",
	            World.Actors, World.Components, (long long)World.ActorTicks, (long long)World.ComponentTicks,
	            World.TimerFirings);
	if (!World.bHasPlayer)
		std::printf("  no player was spawned\n");

	std::printf("State machine: a door on an actor, 320 frames:\n");
	const int32 DoorChanges = RunSampleStateMachine(320);
	std::printf("  %d state changes\n", DoorChanges);

	std::printf("Networked state machines: a dedicated server and a client in this process; the server drives a door,\n"
	            "the client the machine on its pawn:\n");
	// From here on, results are kept in flags instead of returning early, so a failed section does
	// not stop the later ones and the output covers the whole session.
	const bool bMachinesAgree = RunSampleNetStateMachine(150);

	std::printf("Save game: the world into a slot, then loaded into a fresh game:\n");
	const bool bWorldSaved = RunSampleSave();

	std::printf("Save-game slots in memory: an object to bytes and back, then through a slot:\n");
	const bool bSlotMemory = RunSampleSlotMemory();

	std::printf("Timelines: a lamp's script component fades it through a timeline:\n");
	const bool bFaded = RunSampleTimelines();

	std::printf("Camera: a character with a camera asset of eleven modifiers walks, jumps, sprints and is filmed:\n");
	// The plot goes into the Saved folder that PrepareProject created.
	const FSampleCameraResult CameraRun = RunSampleCamera(FPaths::Combine(FPaths::ProjectSavedDir(), "CameraPlot.png"));
	std::printf("  %d frames, %d wall hits, plot at %s\n", CameraRun.Frames, CameraRun.WallHits, *CameraRun.PlotPath);

	std::printf("Missions: a harbour mission on the player's missions manager, saved in mid-mission:\n");
	const bool bMissionsDone = RunSampleMissions();
	std::printf("Missions on a listen server with one client in this process:\n");
	const bool bMissionsSame = RunSampleListenMissions(20261219);

	std::printf("Network: a dedicated server and two clients in this process, over a lossy seeded link:\n");
	// The seed is a constant, so the link's conditioning is seeded alike in each run and a failure
	// can be replayed.
	const bool bNetSame = RunSampleNet(20261219);

	ISaveGameSystem* Saves = IPlatformFeaturesModule::Get().GetSaveGameSystem();
	const TArray<uint8> Bytes = {'D', 'o', 'r', 'm', 'i', 'k'};
	TArray<uint8> Loaded;
	// Without a save-game system the && stops here, and bSaved being false also keeps the load
	// below from using the null pointer.
	const bool bSaved = Saves && Saves->SaveGame(false, "Sample/Hello", 0, Bytes);
	// Loading is tried only after a successful save, so a slot left by an earlier run cannot pass
	// for this one. The bytes read back must also equal the six written.
	const bool bLoaded = bSaved && Saves->LoadGame(false, "Sample/Hello", 0, Loaded) && Loaded == Bytes;
	std::printf("Save-game service: wrote Sample/Hello (%s), read it back (%s)\n", bSaved ? "ok" : "failed",
	            bLoaded ? "identical" : "failed");

	std::printf("Speech recognition: a game state starts it, then a grammar hears synthesised speech:\n");
	// SayText is null unless --say was given. It points into Argv, which stays valid until main
	// returns.
	const bool bSpeech = RunSampleSpeech(SayText);

	FModuleManager::Get().ShutdownAll();
	// The world session and the single door are left out: a missing player or the number of door
	// changes is printed but does not alter the exit code.
	const bool bAllRan = bLoaded && bWorldSaved && bSlotMemory && bSpeech && bFaded && CameraRun.bOk && bMissionsDone &&
	                     bMissionsSame && bNetSame && bMachinesAgree;
	return bAllRan ? 0 : 1;
}
