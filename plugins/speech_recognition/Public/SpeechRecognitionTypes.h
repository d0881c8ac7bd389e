// The speech module's reflected enumerations and structures, and the delegate types of the subsystem's events.
#pragma once

#include "UObject/ClassBuilder.h"
#include "UObject/DelegateMacros.h"

// The language decides which model folder the worker reads: the tests expect a path with
// model/zn/zn for Chinese. The macro below takes each name and value again, so a new language has
// to be added in both places.
enum class ESpeechRecognitionLanguage : uint8
{
	VE_English = 0,
	VE_Chinese = 1,
	VE_French = 2,
	VE_Spanish = 3,
	VE_Russian = 4,
};
DECLARE_ENUM(ESpeechRecognitionLanguage, SpeechRecognition, {"VE_English", ESpeechRecognitionLanguage::VE_English},
             {"VE_Chinese", ESpeechRecognitionLanguage::VE_Chinese},
             {"VE_French", ESpeechRecognitionLanguage::VE_French},
             {"VE_Spanish", ESpeechRecognitionLanguage::VE_Spanish},
             {"VE_Russian", ESpeechRecognitionLanguage::VE_Russian})

enum class ESpeechRecognitionParamType : uint8
{
	// A parameter's value travels as text whatever its type; the tests pass "-beam" as VE_FLOAT
	// with the text "1e-45".
	VE_FLOAT = 0,
	VE_BOOLEAN = 1,
	VE_STRING = 2,
	VE_INTEGER = 3,
};
DECLARE_ENUM(ESpeechRecognitionParamType, SpeechRecognition, {"VE_FLOAT", ESpeechRecognitionParamType::VE_FLOAT},
             {"VE_BOOLEAN", ESpeechRecognitionParamType::VE_BOOLEAN},
             {"VE_STRING", ESpeechRecognitionParamType::VE_STRING},
             {"VE_INTEGER", ESpeechRecognitionParamType::VE_INTEGER})

enum class ESpeechRecognitionMode : uint8
{
	// Besides choosing the decoder's search, the mode selects the filter in BuildWordList: keyword
	// mode drops repeats, the other two drop silence markers.
	VE_KEYWORD = 0,
	VE_GRAMMAR = 1,
	VE_LANGUAGE_MODEL = 2,
};
DECLARE_ENUM(ESpeechRecognitionMode, SpeechRecognition, {"VE_KEYWORD", ESpeechRecognitionMode::VE_KEYWORD},
             {"VE_GRAMMAR", ESpeechRecognitionMode::VE_GRAMMAR},
             {"VE_LANGUAGE_MODEL", ESpeechRecognitionMode::VE_LANGUAGE_MODEL})

enum class EPhraseRecognitionTolerance : uint8
{
	// ThresholdText uses these values as indexes into its table, so inserting or reordering
	// enumerators shifts every threshold after that point. VE_1 gives "1e-60/" and VE_10, index 9,
	// gives "1e-3/".
	VE_1 = 0,
	VE_2,
	VE_3,
	VE_4,
	VE_5,
	VE_6,
	VE_7,
	VE_8,
	VE_9,
	VE_10,
};
DECLARE_ENUM(EPhraseRecognitionTolerance, SpeechRecognition, {"VE_1", EPhraseRecognitionTolerance::VE_1},
             {"VE_2", EPhraseRecognitionTolerance::VE_2}, {"VE_3", EPhraseRecognitionTolerance::VE_3},
             {"VE_4", EPhraseRecognitionTolerance::VE_4}, {"VE_5", EPhraseRecognitionTolerance::VE_5},
             {"VE_6", EPhraseRecognitionTolerance::VE_6}, {"VE_7", EPhraseRecognitionTolerance::VE_7},
             {"VE_8", EPhraseRecognitionTolerance::VE_8}, {"VE_9", EPhraseRecognitionTolerance::VE_9},
             {"VE_10", EPhraseRecognitionTolerance::VE_10})

// A keyword phrase and how readily it is spotted.
struct FRecognitionPhrase
{
	FString phrase;
	// A phrase with no tolerance set therefore gets the smallest threshold in the table.
	EPhraseRecognitionTolerance tolerance = EPhraseRecognitionTolerance::VE_1;
};
DECLARE_STRUCT(FRecognitionPhrase, SpeechRecognition)

// The words of one recognised utterance, in time order.
struct FRecognisedPhrases
{
	// An element is not necessarily a single word: in keyword mode a spotted phrase such as "ten
	// meters" is one entry.
	TArray<FString> phrases;
};
DECLARE_STRUCT(FRecognisedPhrases, SpeechRecognition)

DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FWordsSpokenSignature, FRecognisedPhrases, Text);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FUnknownPhraseSignature);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FStartedSpeakingSignature);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FStoppedSpeakingSignature);
