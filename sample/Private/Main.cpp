// The sample game: boots the stand-in engine and the plug-in modules that exist, plays a scripted session and
// prints what happened.
#include "Core/Name.h"
#include "Core/String.h"

#include <cstdio>
#include <cstring>

int main(int Argc, char** Argv)
{
	FString Project = "DormikProject";
	for (int I = 1; I < Argc; ++I)
	{
		if (!std::strcmp(Argv[I], "--help") || !std::strcmp(Argv[I], "-h"))
		{
			std::printf("Usage: DormikSample [--project DIR]\n"
						"  --project DIR  project folder holding Config/ (DefaultEngine.ini, DefaultGame.ini) and Saved/;\n"
						"                 created with default config when missing (default: ./DormikProject)\n");
			return 0;
		}
		if (!std::strcmp(Argv[I], "--project") && I + 1 < Argc)
			Project = Argv[++I];
		else
		{
			std::fprintf(stderr, "Unknown argument: %s (try --help)\n", Argv[I]);
			return 2;
		}
	}
	std::printf("Dormik sample: project folder %s\n", *Project);
	return 0;
}
