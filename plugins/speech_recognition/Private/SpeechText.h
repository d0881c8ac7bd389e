// The worker's text work that needs no decoder: the pronunciation dictionary table and the phrase check against
// it, the keyword-file lines, the volume of a block and the word list of an utterance. Kept apart so tests and the
// fuzz target reach it directly.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "SpeechRecognitionTypes.h"

#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace UE::Speech
{
// Base word -> the dictionary's entry words for it ("the" -> {"the", "the(2)"}).
using FDictionaryTable = std::map<std::string, std::set<std::string>>;

// Line by line while the stream is good; the read that meets the end also yields a line (empty after a final
// line break), so "" is usually a base word.
FDictionaryTable ReadDictionary(std::istream& Stream);

// Words by white-space runs (none for a phrase of white space only); a phrase without white space is one word.
std::vector<std::string> SplitPhrase(const std::string& Phrase);
// Without "(", ")", digits, "<" and ">": "the(2)" -> "the", "</s>" -> "/s".
std::string CleanWord(const std::string& Word);
// Every word checked (all of them, logging as it goes); false when one is not in the dictionary.
bool CheckPhrase(const FDictionaryTable& Dictionary, const std::string& Phrase);

// The threshold text of a tolerance ("1e-30/"); out-of-range values give "1e-2/".
const char* ThresholdText(EPhraseRecognitionTolerance Tolerance);
// One line of the keyword file: the phrase's words joined by single spaces, "/", the threshold text's number, "/".
std::string FormatKeywordLine(const std::string& Phrase, const std::string& Threshold);

// The mean of the block's closed peaks, or Previous when it has none.
int16 ComputeVolume(const int16* Samples, int32 Count, int16 Previous);

struct FSegment
{
	std::string Word;
	int32 StartFrame = 0;
};
// The utterance's words in time order (the first word of a start time wins), cleaned and filtered by mode.
TArray<FString> BuildWordList(ESpeechRecognitionMode Mode, const std::vector<FSegment>& Segments,
                              int32 FramesPerSecond);

// A grammar or language-model name stays inside its folder: not empty, not absolute, no "\\", no ".." component,
// no control character.
bool IsSafeModelName(const std::string& Name);
} // namespace UE::Speech
