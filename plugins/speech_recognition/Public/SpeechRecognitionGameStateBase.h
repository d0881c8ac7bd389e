// ASpeechRecognitionGameStateBase: a game state that starts speech recognition when play begins, on the authority
// and in standalone play, enabling its keyword phrases when it has any.
#pragma once

#include "GameFramework/GameStateBase.h"
#include "SpeechRecognitionTypes.h"

class ASpeechRecognitionGameStateBase : public AGameStateBase
{
	DECLARE_CLASS(ASpeechRecognitionGameStateBase, AGameStateBase)
	static void RegisterReflection(TClassBuilder<ASpeechRecognitionGameStateBase>& B);

	void BeginPlay() override;

	ESpeechRecognitionLanguage Language = ESpeechRecognitionLanguage::VE_English;
	TArray<FRecognitionPhrase> OptionalWorldList;

protected:
	// Raised after a successful start; script classes implement it.
	void K2_OnSpeechRecognitionSubsystemInitialized();
};
