/*
 * Starts speech recognition for the world when play begins, with the language and phrases
 * configured on the game state, and then raises a Blueprint event.
 */
#include "SpeechRecognitionGameStateBase.h"

#include "Engine/World.h"
#include "SpeechRecognitionSubsystem.h"
#include "UObject/FunctionCall.h"

IMPLEMENT_CLASS(ASpeechRecognitionGameStateBase, SpeechRecognition)

void ASpeechRecognitionGameStateBase::RegisterReflection(TClassBuilder<ASpeechRecognitionGameStateBase>& B)
{
	B.Config("Game");
	B.Property("Language", &ASpeechRecognitionGameStateBase::Language, CPF_Edit);
	B.Property("OptionalWorldList", &ASpeechRecognitionGameStateBase::OptionalWorldList, CPF_Edit);
	B.ImplementableEvent<void()>("K2_OnSpeechRecognitionSubsystemInitialized");
}

void ASpeechRecognitionGameStateBase::K2_OnSpeechRecognitionSubsystemInitialized()
{
	CallFunctionByName<void>(this, "K2_OnSpeechRecognitionSubsystemInitialized");
}

void ASpeechRecognitionGameStateBase::BeginPlay()
{
	UWorld* World = GetWorld();
	// A simulated proxy, the copy a client holds of a replicated actor, starts no recognition.
	if (World && GetLocalRole() != ROLE_SimulatedProxy)
	{
		USpeechRecognitionSubsystem* Speech = World->GetSubsystem<USpeechRecognitionSubsystem>();
		if (Speech && Speech->Init(Language, true))
		{
			if (!OptionalWorldList.IsEmpty())
				Speech->EnableKeywordMode(OptionalWorldList);
			// Raised only when Init succeeded, and after keyword mode was requested, whatever that
			// request returned.
			K2_OnSpeechRecognitionSubsystemInitialized();
		}
	}
	Super::BeginPlay();
}
