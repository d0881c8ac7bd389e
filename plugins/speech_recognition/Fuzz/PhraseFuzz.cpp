// Fuzz target over the keyword path's text work: the dictionary reader, the phrase check against it and the
// keyword-file lines. Any input must pass without a crash, and every accepted phrase must give exactly one line.
//
// Input: the dictionary text, a NUL byte, then the phrases one per line (a tolerance byte before each).
// Seeds: run once with -write_seeds=DIR.
#include "Core/Log.h"
#include "SpeechText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
int WriteSeeds(const char* Dir)
{
	const char* const Seeds[] = {
	    "door D AO R\nthe DH AH\nthe(2) DH IY\n\0\x04open the door\n\x08the(2)\n\x02  \n",
	    "hello HH AH L OW\nhello(2) HH EH L OW\n\0\x05hello(3)\n\x00\n\x09Hello\tdoor\n",
	    "<s> SIL\n</s> SIL\n(x) A\n\0\x01</s>\n\x0b(x)\n",
	};
	int32 Index = 0;
	for (const char* Seed : Seeds)
	{
		const size_t Head = std::strlen(Seed);
		const size_t Tail = std::strlen(Seed + Head + 1);
		std::ofstream Out(std::string(Dir) + "/seed" + std::to_string(Index++), std::ios::binary);
		Out.write(Seed, std::streamsize(Head + 1 + Tail));
	}
	return 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv)
{
	FLog::SetConsoleVerbosity(ELogVerbosity::NoLogging);
	for (int I = 1; I < *Argc; ++I)
		if (std::strncmp((*Argv)[I], "-write_seeds=", 13) == 0)
			std::exit(WriteSeeds((*Argv)[I] + 13));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const std::string Input(reinterpret_cast<const char*>(Data), Size);
	const size_t Split = Input.find('\0');
	std::istringstream Dictionary(Input.substr(0, Split));
	const UE::Speech::FDictionaryTable Table = UE::Speech::ReadDictionary(Dictionary);
	if (Split == std::string::npos)
		return 0;

	std::istringstream Phrases(Input.substr(Split + 1));
	std::string Line;
	std::string File;
	int32 Accepted = 0;
	while (std::getline(Phrases, Line))
	{
		const auto Tolerance = EPhraseRecognitionTolerance(Line.empty() ? 0 : uint8(Line[0]));
		const std::string Phrase = Line.empty() ? Line : Line.substr(1);
		if (!UE::Speech::CheckPhrase(Table, Phrase))
			continue;
		const std::string Written = UE::Speech::FormatKeywordLine(Phrase, UE::Speech::ThresholdText(Tolerance));
		if (Written.find('\n') != std::string::npos || Written.empty() || Written.back() != '/')
			std::abort();
		File += Written + "\n";
		++Accepted;
	}
	int32 Lines = 0;
	for (char C : File)
		Lines += C == '\n';
	if (Lines != Accepted)
		std::abort();
	return 0;
}
