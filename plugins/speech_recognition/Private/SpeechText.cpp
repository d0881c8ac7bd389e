/*
 * Turns text and samples into what the recogniser needs and its results back into words, with no
 * state kept between calls. A keyword phrase is checked word by word against the table
 * ReadDictionary builds, then written out by FormatKeywordLine with the text ThresholdText gives.
 * SplitPhrase and CleanWord are shared, so the check and the keyword line cut a phrase at the same
 * places. On the way back, BuildWordList orders and filters a decoder's segments.
 */
#include "SpeechText.h"

#include "SpeechRecognition.h"

#include <climits>

namespace UE::Speech
{
namespace
{
// The characters of "\s" in the library's regular-expression dialect.
bool IsSpace(char C)
{
	return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r';
}

bool IsCleanedAway(char C)
{
	return C == '(' || C == ')' || C == '<' || C == '>' || (C >= '0' && C <= '9');
}
} // namespace

FDictionaryTable ReadDictionary(std::istream& Stream)
{
	FDictionaryTable Table;
	std::string Line;
	while (Stream.good())
	{
		std::getline(Stream, Line);
		// Without a space find gives npos, so the whole line is the entry.
		const std::string Entry = Line.substr(0, Line.find(' '));
		const size_t Open = Entry.find('(');
		// "the(2)" is filed under "the" but stored whole, so a phrase can ask for that one
		// pronunciation.
		const bool bVariant = Open != std::string::npos && Entry.find(')') != std::string::npos;
		Table[bVariant ? Entry.substr(0, Open) : Entry].insert(Entry);
	}
	return Table;
}

std::vector<std::string> SplitPhrase(const std::string& Phrase)
{
	std::vector<std::string> Words;
	bool bHasSpace = false;
	for (char C : Phrase)
		bHasSpace |= IsSpace(C);
	// An empty phrase also takes this path and gives one empty word.
	if (!bHasSpace)
	{
		Words.push_back(Phrase);
		return Words;
	}
	std::string Word;
	for (char C : Phrase)
	{
		// The clear is needed because a moved-from string has an unspecified value.
		if (!IsSpace(C))
			Word.push_back(C);
		else if (!Word.empty())
			Words.push_back(std::move(Word)), Word.clear();
	}
	if (!Word.empty())
		Words.push_back(std::move(Word));
	return Words;
}

std::string CleanWord(const std::string& Word)
{
	std::string Clean;
	Clean.reserve(Word.size());
	for (char C : Word)
		if (!IsCleanedAway(C))
			Clean.push_back(C);
	return Clean;
}

bool CheckPhrase(const FDictionaryTable& Dictionary, const std::string& Phrase)
{
	bool bAllFound = true;
	for (const std::string& Word : SplitPhrase(Phrase))
	{
		const std::string Clean = CleanWord(Word);
		const auto Found = Dictionary.find(Clean);
		if (Found == Dictionary.end())
		{
			bAllFound = false;
			continue;
		}
		// A word that is itself a base word passes here. "the(2)" is not one, so the set under
		// "the" must hold exactly that entry; "the(9)" fails.
		if (Dictionary.count(Word))
			continue;
		if (Found->second.size() > 1)
			UE_LOG(
			    LogSpeechRecognition, Log,
			    "The word '%s' has multiple definitions, ensure multiple phrases (for each phonetic match) is added.",
			    Clean.c_str());
		if (!Found->second.count(Word))
			bAllFound = false;
	}
	if (!bAllFound)
		UE_LOG(LogSpeechRecognition, Warning,
		       "The phrase '%s' can not be added, as it contains words that are not in the dictionary.",
		       Phrase.c_str());
	return bAllFound;
}

const char* ThresholdText(EPhraseRecognitionTolerance Tolerance)
{
	// Indexed by the enumerator's value: VE_6 is 5 and gives "1e-20/".
	static const char* const Texts[] = {"1e-60/", "1e-55/", "1e-50/", "1e-40/", "1e-30/",
	                                    "1e-20/", "1e-10/", "1e-5/",  "1e-4/",  "1e-3/"};
	const uint32 Index = uint32(Tolerance);
	return Index < std::size(Texts) ? Texts[Index] : "1e-2/";
}

std::string FormatKeywordLine(const std::string& Phrase, const std::string& Threshold)
{
	std::string Line;
	for (const std::string& Word : SplitPhrase(Phrase))
	{
		if (!Line.empty())
			Line.push_back(' ');
		Line += Word;
	}
	const std::string Number = Threshold.substr(0, Threshold.find('/'));
	return Line + "/" + Number + "/";
}

int16 ComputeVolume(const int16* Samples, int32 Count, int16 Previous)
{
	// A peak closes at the first negative sample after it. For 3, 8, 5, -2, 4, 0, -1, 9 the peaks
	// 8 and 4 close, 9 stays open, and the result is 6.
	int64 Sum = 0;
	int64 Peaks = 0;
	int32 Peak = 0;
	for (int32 I = 0; I < Count; ++I)
	{
		const int32 Sample = Samples[I];
		if (Sample > Peak)
			Peak = Sample;
		else if (Sample < 0 && Peak != 0)
		{
			Sum += Peak;
			++Peaks;
			Peak = 0;
		}
	}
	return Sum > 0 ? int16(Sum / Peaks) : Previous;
}

TArray<FString> BuildWordList(ESpeechRecognitionMode Mode, const std::vector<FSegment>& Segments, int32 FramesPerSecond)
{
	std::map<float, std::string> ByTime;
	// With a rate of zero or less every time is 0, so just the first segment survives.
	const float SecondsPerFrame = FramesPerSecond > 0 ? 1.0f / float(FramesPerSecond) : 0.0f;
	for (const FSegment& Segment : Segments)
		ByTime.emplace(SecondsPerFrame * float(Segment.StartFrame), Segment.Word);

	TArray<FString> Words;
	for (const auto& [Time, Raw] : ByTime)
	{
		const FString Word(CleanWord(Raw));
		bool bKeep = true;
		switch (Mode)
		{
		case ESpeechRecognitionMode::VE_KEYWORD:
			for (const FString& Existing : Words)
				bKeep &= !Existing.Equals(Word, ESearchCase::IgnoreCase);
			break;
		case ESpeechRecognitionMode::VE_GRAMMAR:
			bKeep = !Word.Equals("sil", ESearchCase::IgnoreCase);
			break;
		case ESpeechRecognitionMode::VE_LANGUAGE_MODEL:
			// "<s>" was cleaned to "s" and is dropped, while "</s>" became "/s" and stays.
			bKeep = !Word.Equals("s", ESearchCase::IgnoreCase) && !Word.Equals("sil", ESearchCase::IgnoreCase);
			break;
		}
		if (bKeep)
			Words.Add(Word);
	}
	return Words;
}

bool IsSafeModelName(const std::string& Name)
{
	if (Name.empty() || Name[0] == '/')
		return false;
	// Unsigned, so UTF-8 bytes above 0x7f do not compare as below 0x20.
	for (unsigned char C : Name)
		if (C < 0x20 || C == 0x7f || C == '\\')
			return false;
	size_t Start = 0;
	while (Start <= Name.size())
	{
		const size_t End = std::min(Name.find('/', Start), Name.size());
		// Whole components are compared: "a/../b" is refused, "a..b" is not.
		if (Name.compare(Start, End - Start, "..") == 0)
			return false;
		Start = End + 1;
	}
	return true;
}
} // namespace UE::Speech
