// The worker's text work without a decoder: splitting and cleaning words, the dictionary check, the keyword file's
// lines, the volume of a block and the word list of an utterance.
#include "SpeechText.h"
#include "SpeechRecognition.h"
#include "SpeechRecognitionWorker.h"

#include "Core/Log.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace UE::Speech;

// The results depend on the input text alone: both helpers are called on the class, with no worker
// object.
TEST(SpeechText, PhrasesSplitAtWhiteSpaceRunsAndWordsLoseMarkersAndVariantNumbers)
{
	using FWords = std::vector<std::string>;
	// An empty phrase gives one empty word, while a phrase of white space alone gives no words.
	// Callers that count or look up words see a difference between the two.
	const std::pair<const char*, FWords> Splits[] = {
	    {"open the door", {"open", "the", "door"}},
	    {"  go \t forward\n", {"go", "forward"}},
	    {"door", {"door"}},
	    {"", {""}},
	    {" \t ", {}},
	};
	for (const auto& [Phrase, Words] : Splits)
		EXPECT_EQ(FSpeechRecognitionWorker::SplitPhrase(Phrase), Words) << "'" << Phrase << "'";

	// Digits, parentheses and angle brackets go wherever they stand, so "r2d2" becomes "rd".
	// Square brackets and the slash stay, which keeps "[NOISE]" whole and "/s" distinct from "s".
	const std::pair<const char*, const char*> Cleans[] = {{"the(2)", "the"}, {"<s>", "s"},           {"</s>", "/s"},
	                                                      {"<sil>", "sil"},  {"[NOISE]", "[NOISE]"}, {"r2d2", "rd"}};
	for (const auto& [Word, Clean] : Cleans)
		EXPECT_EQ(FSpeechRecognitionWorker::CleanWord(Word), Clean) << Word;
}

TEST(SpeechText, ThePhraseCheckFollowsTheDictionaryAndItsPronunciationVariants)
{
	// The text ends with a line break, so one more read follows "solo" and meets the end with
	// nothing in it.
	std::istringstream Dictionary("door D AO R\n"
	                              "the DH AH\n"
	                              "the(2) DH IY\n"
	                              "read R EH D\n"
	                              "read(2) R IY D\n"
	                              "solo\n");
	const FDictionaryTable Table = ReadDictionary(Dictionary);
	ASSERT_TRUE(Table.count("")) << "the read that meets the end yields an empty line";
	// A variant is filed under its bare word, so one lookup of "the" finds every spelling the
	// dictionary has for it.
	EXPECT_EQ(Table.at("the"), (std::set<std::string>{"the", "the(2)"}));
	EXPECT_TRUE(Table.count("solo")) << "a line without a space is its own entry";

	struct FCase
	{
		const char* Phrase;
		bool bAccepted;
		// Counts words written with a variant number, not words that have variants: "the door"
		// expects 0 although "the" has two, and "the(3) door" expects 1 although it is refused.
		int32 MultipleDefinitionLines;
	};
	const FCase Cases[] = {
	    {"the door", true, 0},   {"the(2) door", true, 1},    {"the(3) door", false, 1},
	    {"the doors", false, 0}, {"read(2) the(2)", true, 2}, {"", true, 0},
	    {"  \t", true, 0},       {"solo", true, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Phrase);
		// A new capture for each case keeps the counts from adding up across the loop.
		FLogCapture Log;
		EXPECT_EQ(CheckPhrase(Table, Case.Phrase), Case.bAccepted);
		EXPECT_EQ(Log.Count("has multiple definitions"), Case.MultipleDefinitionLines);
		EXPECT_EQ(Log.Contains(std::string("The phrase '") + Case.Phrase +
		                       "' can not be added, as it contains words that are not in the dictionary."),
		          !Case.bAccepted);
	}
	// Every word is examined, so each variant's line shows even after a missing word.
	FLogCapture Log;
	EXPECT_FALSE(CheckPhrase(Table, "nope the(2) read(2)"));
	EXPECT_EQ(Log.Count("has multiple definitions"), 2);
}

TEST(SpeechText, KeywordLinesJoinTheWordsWithSingleSpacesBeforeTheThreshold)
{
	// The threshold text brings its own closing slash, so only the slash between phrase and
	// threshold is added. A phrase without words leaves that slash at the start of the line.
	const std::pair<std::pair<const char*, const char*>, const char*> Cases[] = {
	    {{"door", "1e-30/"}, "door/1e-30/"},
	    {{"go  forward", "1e-10/"}, "go forward/1e-10/"},
	    {{" go forward ", "1e-10/"}, "go forward/1e-10/"},
	    {{"open\nthe door", "1e-2/"}, "open the door/1e-2/"},
	    {{"", "1e-4/"}, "/1e-4/"},
	    {{"\t", "1e-4/"}, "/1e-4/"},
	};
	for (const auto& [In, Line] : Cases)
		EXPECT_EQ(FormatKeywordLine(In.first, In.second), Line) << "'" << In.first << "'";
	EXPECT_STREQ(ThresholdText(EPhraseRecognitionTolerance::VE_1), "1e-60/");
	// A tolerance cast from a raw number must still yield a threshold text, here 1e-2/.
	EXPECT_STREQ(ThresholdText(EPhraseRecognitionTolerance(200)), "1e-2/");
}

// A positive sample counts once a negative one follows it; zero opens no peak. For 10, -5, 21, -5,
// 5, -1 the sum is 36 over 3 peaks, so 12.
TEST(SpeechText, TheVolumeIsTheMeanOfClosedPeaks)
{
	struct FCase
	{
		std::vector<int16> Samples;
		// Handed back unchanged when the block closes no peak, as the cases with 7, 9 and 42 show.
		int16 Previous;
		int16 Expected;
	};
	const FCase Cases[] = {
	    {{100, 200, 300}, 7, 7},                // all positive: no peak closes
	    {{100, -1, 300}, 7, 100},               // the last peak, with no negative after it, is dropped
	    {{10, -5, 21, -5, 5, -1}, 0, 12},       // (10 + 21 + 5) / 3, integer division
	    {{-5, -6, 0, -1}, 9, 9},                // negatives with no peak before them
	    {{32767, -32768, 32767, -1}, 0, 32767}, // no overflow
	    {{}, 42, 42},
	};
	// The empty vector's data() may be null, so a count of 0 must keep the function from reading a
	// sample.
	for (const FCase& Case : Cases)
		EXPECT_EQ(ComputeVolume(Case.Samples.data(), int32(Case.Samples.size()), Case.Previous), Case.Expected);
}

TEST(SpeechText, TheWordListIsOrderedByStartTimeAndFilteredByMode)
{
	using M = ESpeechRecognitionMode;
	// Listed out of time order on purpose, with "open" and "echo" sharing start 50, so the sort
	// and the tie both show in the result.
	const std::vector<FSegment> Segments = {{"door", 120}, {"<s>", 0},    {"<sil>", 40},    {"open", 50},  {"echo", 50},
	                                        {"Door", 200}, {"</s>", 260}, {"[NOISE]", 230}, {"the(2)", 90}};
	const auto Words = [&](M Mode)
	{
		std::string Out;
		for (const FString& W : BuildWordList(Mode, Segments, 100))
			Out += (Out.empty() ? "" : " ") + W.Str();
		return Out;
	};
	// "echo" starts with "open" and loses; keyword mode drops the second "Door" whatever its case.
	EXPECT_EQ(Words(M::VE_KEYWORD), "s sil open the door [NOISE] /s");
	// Both spellings of "door" remain here, as the repeat check belongs to keyword mode; "sil" is
	// dropped.
	EXPECT_EQ(Words(M::VE_GRAMMAR), "s open the door Door [NOISE] /s");
	// This mode drops the opening "s" as well, yet "/s" and "[NOISE]" remain in all three modes.
	EXPECT_EQ(Words(M::VE_LANGUAGE_MODEL), "open the door Door [NOISE] /s");
	EXPECT_TRUE(BuildWordList(M::VE_GRAMMAR, {}, 100).IsEmpty());
}

TEST(SpeechText, ModelNamesMustStayInsideTheirFolder)
{
	// Dots are refused only when ".." is a whole path component, so "..a" and "a/..." pass, as do
	// subfolders and non-ASCII letters.
	for (const char* Name : {"commands", "menus/main", "a.b", "..a", "a..", "a/...", "ü"})
		EXPECT_TRUE(IsSafeModelName(Name)) << Name;
	// Besides absolute paths and parent steps, a backslash or a control character, 0x7f included,
	// refuses the name.
	for (const char* Name : {"", "/abs", "..", "../x", "a/../x", "a/..", "a\\b", "x\n", "x\x7f", "\tx"})
		EXPECT_FALSE(IsSafeModelName(Name)) << Name;
}
